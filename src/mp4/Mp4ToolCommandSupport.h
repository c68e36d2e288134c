#pragma once

#include "mp4/MP4BoxIO.h"
#include "mp4/Mp4MovieFile.h"

#include <QFileInfo>
#include <QString>
#include <QTextStream>

#include <exception>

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

// The MP4 file named by the last argument, opened (layout and moov read).
// A file whose sample tables disagree with each other or with its boxes is
// refused even when the edit would change nothing: its audio is not what
// every player reads, and saying so is better than a silent success.
inline Mp4MovieFile openMovie(const QString& path)
{
    if (path.isEmpty())
        throw UsageError{QStringLiteral("no MP4 file given")};
    const QFileInfo info(path);
    if (!info.exists())
        throw UsageError{QStringLiteral("'%1' does not exist").arg(path)};
    if (!info.isFile())
        throw UsageError{QStringLiteral("'%1' is not a file").arg(path)};
    Mp4MovieFile movie = Mp4MovieFile::open(path);
    if (const auto problem = movie.sampleDataProblem())
        throw UsageError{QStringLiteral("'%1' was left unchanged: %2").arg(info.fileName(), *problem)};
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
