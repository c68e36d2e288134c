#pragma once

// Copies of an MP4 audio file whose packets are stored out of decoding order,
// as some muxers and editors leave them: every packet of the audio track its
// own chunk, the chunks laid out in the file in another order than they play.

#include <QList>
#include <QString>

namespace ReorderedMp4 {

// How the packets are laid out in the copy's media data, as the packet
// numbers in file order.
enum class Order {
    reversed,    // the last packet first
    halves,      // the even packets, then the odd ones
    blocks,      // runs of 16 packets in order, the runs last to first
};

// Writes `output`: `source` (an MP4 file of one audio track) with its packets
// laid out in `order` and its sample table saying where each one is, so a
// reader that follows the table plays the same packets in the same order.
// The number of packets; 0 when the source cannot be read or written.
qsizetype write(const QString& source, const QString& output, Order order);

// The packet numbers in file order for `count` packets.
QList<qsizetype> layout(qsizetype count, Order order);

} // namespace ReorderedMp4
