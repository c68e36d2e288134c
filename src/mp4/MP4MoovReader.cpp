/*
 * Walks the top-level boxes of an MP4 file header by header until it meets the moov, then loads
 * that box whole, with its offset and whether it ends the file. An edited buffer goes back through
 * writeBack, which relies on the offset and the last-box flag recorded by the read, so the file
 * must keep its layout in between. Problems found in the layout are thrown as an Error that
 * carries a case, a size and a localized text.
 */
#include "mp4/MP4MoovReader.h"

#include "mp4/MP4BoxIO.h"
#include "mp4/Mp4FileHandle.h"
#include "mp4/Mp4MovieFile.h"
#include "platform/Localization.h"

// The text is built once here because what() returns a pointer into it. description() reads m_case
// and m_size, so both must stay declared before m_what.
MP4MoovReader::Error::Error(Case c, quint64 size)
    : m_case(c)
    , m_size(size)
    , m_what(description().toStdString())
{
}

QString MP4MoovReader::Error::description() const
{
    switch (m_case) {
    case Case::moovTooLarge:
        return Localization::text(QStringLiteral("mp4.moov.tooLarge"),
                                  QStringLiteral("moov box exceeds safety limit: %1 bytes"),
                                  QStringLiteral("Error when an MP4 movie box is too large; %1 is a byte count"))
            .arg(m_size);
    case Case::moovNotFound:
        return Localization::text(QStringLiteral("mp4.moov.notFound"), QStringLiteral("moov box not found in file"),
                                  QStringLiteral("Error when an MP4 file has no movie box"));
    case Case::unsupportedLayout:
        return Localization::text(QStringLiteral("mp4.moov.unsupportedLayout"),
                                  QStringLiteral("moov is not the last box — streaming rewrite required"),
                                  QStringLiteral("Error when the MP4 movie box cannot be rewritten in place"));
    case Case::invalidBoxStructure:
        return Localization::text(QStringLiteral("mp4.moov.invalidStructure"),
                                  QStringLiteral("invalid MP4 box structure"),
                                  QStringLiteral("Error when an MP4 file's boxes are malformed"));
    case Case::readFailed:
        return Localization::text(QStringLiteral("mp4.moov.readFailed"), QStringLiteral("failed to read moov from file"),
                                  QStringLiteral("Error when the MP4 movie box cannot be read"));
    }
    return {};
}

QString MP4MoovReader::Error::caseText() const
{
    switch (m_case) {
    case Case::moovTooLarge: return QStringLiteral("moovTooLarge(%1)").arg(m_size);
    case Case::moovNotFound: return QStringLiteral("moovNotFound");
    case Case::unsupportedLayout: return QStringLiteral("unsupportedLayout");
    case Case::invalidBoxStructure: return QStringLiteral("invalidBoxStructure");
    case Case::readFailed: return QStringLiteral("readFailed");
    }
    return {};
}

MP4MoovReader::MoovBuffer MP4MoovReader::read(const QString& path)
{
    Mp4FileHandle file(path, Mp4FileHandle::Mode::Read);
    const quint64 fileSize = quint64(file.size());
    if (fileSize < 8)
        throw Error(Error::Case::invalidBoxStructure);

    quint64 pos = 0;
    quint64 size = 0;
    for (;;) {
        if (pos >= fileSize)
            throw Error(Error::Case::moovNotFound);
        // Sixteen bytes cover a header with a 64-bit size; eight are enough for the short form
        // near the end of the file.
        const QByteArray head = file.readAt(qint64(pos), 16);
        if (head.size() < 8)
            throw Error(Error::Case::moovNotFound);
        const quint32 s = MP4BoxIO::readUInt32(head, 0);
        if (s == 0) {
            size = fileSize - pos;
        } else if (s == 1) {
            if (head.size() < 16)
                throw Error(Error::Case::moovNotFound);
            size = MP4BoxIO::readUInt64(head, 8);
        } else {
            size = s;
        }
        // Comparing with the bytes left avoids a sum that a huge 64-bit size could wrap around.
        // The lower bound of 8 makes pos advance on each turn, so the loop ends.
        if (size < 8 || size > fileSize - pos)
            throw Error(Error::Case::invalidBoxStructure);
        if (head.mid(4, 4) == "moov")
            break;
        pos += size;
    }
    // Checked only for the moov, after the walk, so a media box of many gigabytes can be stepped
    // over, and before the read, so no oversized buffer is requested.
    if (size > maxMoovSize)
        throw Error(Error::Case::moovTooLarge, size);

    MoovBuffer buffer;
    buffer.data = file.readAt(qint64(pos), qint64(size));
    if (buffer.data.isEmpty() || quint64(buffer.data.size()) != size)
        throw Error(Error::Case::readFailed);
    buffer.fileOffset = pos;
    buffer.originalSize = size;
    buffer.isLastBox = pos + size == fileSize;
    return buffer;
}

void MP4MoovReader::writeBack(const MoovBuffer& buffer, const QString& path)
{
    if (!buffer.isLastBox)
        throw Error(Error::Case::unsupportedLayout);
    // originalSize is not compared here: the data may differ in length from what was read, as no
    // box follows that would have to move.
    Mp4MovieFile::replaceLastMoov(path, qint64(buffer.fileOffset), buffer.data);
}
