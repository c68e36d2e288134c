#pragma once

// Writes an M4A file of one AAC track from packets handed to it one after
// another: their bytes go straight into the mdat, their sizes into one table
// that is sized once, and the moov (sample tables, the edit list that hides
// the priming and the last packet's padding) is made at the end. Every
// packet lasts the same number of samples. The movie counts in the audio's
// own samples, so the edit list ends the audio where it ends, to the sample.
//
// Layout: [ftyp][free][mdat][moov], or with a room asked for
// [ftyp][moov][free …][free][mdat], the room's remainder a zero-filled free box.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <vector>

class Mp4AudioWriter {
public:
    struct Format {
        int sampleRate = 0;
        QByteArray audioSpecificConfig;
        // The bit rate the source declares; the written maximum is at least this.
        std::int64_t declaredBitRate = 0;
        int frameSamples = 1024;
        // Samples hidden at the start by the edit list.
        std::int64_t primingSamples = 0;
        // Samples the edit list plays after the priming, so that the last
        // packet's padding is not heard; 0: every sample of the packets.
        std::int64_t presentedSamples = 0;
    };

    // `moovRoom` bytes (above 0) are kept for the moov at the front;
    // `expectedPackets` sizes the sample table.
    Mp4AudioWriter(const QString& path, qint64 moovRoom = 0, std::int64_t expectedPackets = 0);

    // Creates (or empties) the file and writes what comes before the media;
    // false with `error()` set when it cannot.
    bool open();
    // One packet's bytes (an empty packet holds no audio and is left out);
    // false with `error()` set when they cannot be written.
    bool append(const uint8_t* data, int size, bool keyFrame = true);
    // Writes the moov. False with `error()` set when it fails;
    // `roomTooSmall()` then tells whether the moov did not fit its room (nothing is written then).
    bool finish(const Format& format);

    bool isOpen() const { return m_file.isOpen(); }
    // Closes the file, finished or not.
    void close() { m_file.close(); }
    std::int64_t packets() const { return std::int64_t(m_sizes.size()); }
    QString error() const { return m_error; }
    // The system's code for a failed write of the file (ENOSPC for a full
    // disk, EDQUOT, EFBIG, EIO, …); 0 when the failure was none of the file's.
    // The error's text is in the user's language: the code tells the cause.
    int errorCode() const { return m_errorCode; }
    bool roomTooSmall() const { return m_roomTooSmall; }

    // The moov for packets of `sizes` stored one after another from `dataOffset` (exposed for tests).
    static QByteArray moov(const Format& format, const std::vector<std::uint32_t>& sizes,
                           const std::vector<std::uint32_t>& nonKeyPackets, qint64 dataOffset);

private:
    bool write(const char* data, qint64 size);
    bool writeAt(qint64 offset, const QByteArray& bytes);
    bool flush();
    bool fail(const QString& what);
    // A failure of the file itself: `code` is the errno the call left.
    bool failFile(const QString& what, int code);

    QFile m_file;
    qint64 m_room = 0;
    qint64 m_mdatOffset = 0; // the mdat's header (its free box 8 bytes before)
    qint64 m_written = 0;    // media bytes so far
    QByteArray m_buffer;
    std::vector<std::uint32_t> m_sizes;
    std::vector<std::uint32_t> m_nonKey; // packet numbers not marked key (rare in audio)
    QString m_error;
    int m_errorCode = 0;
    bool m_roomTooSmall = false;
};
