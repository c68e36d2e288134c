#pragma once

#include "mp4/MP4BoxIO.h"
#include "mp4/Mp4MovieFile.h"
#include "mp4/Mp4TrackSamples.h"

#include <QFileInfo>
#include <QString>
#include <QTextStream>

#include <exception>
#include <optional>
#include <utility>

// What the three MP4 tools share: the usage failure, the atom code of a key,
// opening the file named on the command line and the failure-to-exit-status
// wrapper. Kept apart so that mp4tags and mp4chaps link without the image
// code that only mp4art needs.
namespace Mp4ToolCommands {

// A failure with the message for standard error.
struct UsageError {
    QString message;
};

inline QByteArray code(const char* key)
{
    return MP4BoxIO::atomCode(QString::fromUtf8(key));
}

// The type of the first sample entry of each sound track that is not one of
// the audio formats an MP4 file holds, with its track's ID; none when all
// are. A damaged type (a few flipped bits of "mp4a") may still be played by
// a reader that goes by the entry's contents, but not by every reader.
inline std::optional<std::pair<quint32, QByteArray>> unknownAudioEntry(const Mp4Box& moov)
{
    static const QList<QByteArray> audioFormats{"mp4a", "alac", "ac-3", "ec-3", "ac-4", "Opus", "fLaC",
                                                ".mp3", "samr", "sawb", "lpcm", "ipcm", "fpcm", "sowt",
                                                "twos", "mha1", "mhm1", "dtsc", "enca"};
    for (const Mp4Box& trak : moov.children) {
        if (trak.type != "trak" || Mp4TrackSamples::handlerType(trak) != "soun")
            continue;
        const Mp4Box* stsd = trak.path({"mdia", "minf", "stbl", "stsd"});
        QByteArray type;
        if (stsd && stsd->container && !stsd->children.empty())
            type = stsd->children.front().type;
        else if (stsd && !stsd->container && stsd->payload.size() >= 16)
            type = stsd->payload.mid(12, 4);
        if (!audioFormats.contains(type))
            return std::pair{Mp4TrackSamples::trackId(trak), type};
    }
    return std::nullopt;
}

// A box type for a message: its characters, or its bytes in hex when one is not printable.
inline QString printableType(const QByteArray& type)
{
    for (const char c : type)
        if (c < 0x20 || c > 0x7E)
            return QStringLiteral("0x") + QString::fromLatin1(type.toHex());
    return QString::fromLatin1(type);
}

// The MP4 file named by the last argument, opened (layout and moov read)
// after an edit of it that was cut short has been finished or undone.
// A file whose sample tables disagree with each other or with its boxes is
// refused even when the edit would change nothing: its audio is not what
// every player reads, and saying so is better than a silent success. So is
// a file whose audio sample entry is of no audio format. A write is refused
// when its audio would not be kept, or does not decode at its start, its end
// and around what the write moved (see Mp4MovieFile::requireKeptAudio).
inline Mp4MovieFile openMovie(const QString& path)
{
    if (path.isEmpty())
        throw UsageError{QStringLiteral("no MP4 file given")};
    const QFileInfo info(path);
    if (!info.exists())
        throw UsageError{QStringLiteral("'%1' does not exist").arg(path)};
    if (!info.isFile())
        throw UsageError{QStringLiteral("'%1' is not a file").arg(path)};
    Mp4MovieFile movie = Mp4MovieFile::openForEdit(path);
    if (const auto problem = movie.sampleDataProblem())
        throw UsageError{QStringLiteral("'%1' was left unchanged: %2").arg(info.fileName(), *problem)};
    if (const auto entry = unknownAudioEntry(movie.moov()))
        throw UsageError{QStringLiteral("'%1' was left unchanged: the sample entry of its audio track %2 is of the "
                                        "type '%3', which is no audio format")
                             .arg(info.fileName())
                             .arg(entry->first)
                             .arg(printableType(entry->second))};
    // What the write leaves must hold the audio the file holds now, and it
    // must decode (through the media library), or the file is left as it was.
    movie.requireKeptAudio();
    return movie;
}

// Runs `body`, turning every failure into a message and exit status 1.
template <typename Body>
int guarded(QTextStream& err, const char* tool, Body&& body)
{
    try {
        return body();
    } catch (const UsageError& e) {
        err << tool << ": " << e.message << Qt::endl;
    } catch (const std::exception& e) {
        err << tool << ": " << QString::fromUtf8(e.what()) << Qt::endl;
    }
    return 1;
}

} // namespace Mp4ToolCommands
