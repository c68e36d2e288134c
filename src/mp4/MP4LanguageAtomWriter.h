#pragma once

#include "mp4/MP4BoxIO.h"
#include "mp4/MP4MoovReader.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

// Writes a book's language into an MP4: the `©lan` item, the freeform
// "com.apple.iTunes" / "LANGUAGE" item (ISO 639-2 code) and the language field
// of the first track's `mdhd`. Edits only the moov when it is the last box,
// writes a fragmented file's moov as the MP4 tools do (Mp4MovieFile), else
// rewrites the whole file through a temporary copy.
namespace MP4LanguageAtomWriter {

using BoxRef = ::BoxRef;

inline constexpr qint64 fullFileLimit = 2'147'483'648; // 2048 MiB

// Throws file errors of the full-file path (read, temporary write, replace).
void writeLanguage(const QString& language, const std::optional<QString>& code, const QString& path);

// The three edits on a moov buffer held by the caller; true when any happened.
bool writeLanguageInBuffer(const QString& language, const std::optional<QString>& code, QByteArray& moov);

bool writeLanInBuffer(const QString& text, QByteArray& moov);
bool writeLanInFile(const QString& text, QByteArray& file);
bool writeFreeformInBuffer(const QString& code, QByteArray& moov);
bool writeFreeformInFile(const QString& code, QByteArray& file);
bool writeMdhdLanguage(const QString& code, QByteArray& bytes);

QByteArray makeFreeformLanguageAtom(const QString& value);
// (offset, size) of every `----` box in [start, end) whose `name` child is `name`.
QList<std::pair<qint64, qint64>> findFreeformAtoms(const QString& name, const QByteArray& bytes, qint64 start,
                                                   qint64 end);

} // namespace MP4LanguageAtomWriter
