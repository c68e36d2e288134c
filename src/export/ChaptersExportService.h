#pragma once

#include "model/Bookmark.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

struct ChaptersExportError {
    QString description;
};

// Writes a book's chapter list as plain text: one line per chapter, its start
// time, a space and its title.
class ChaptersExportService {
public:
    // The text of the file: lines joined by LF, no line break after the last.
    QString chaptersText(const QList<Bookmark>& chapters) const;
    // Writes the text atomically in UTF-8; none on success, else the write's error.
    std::optional<ChaptersExportError> exportChapters(const QList<Bookmark>& chapters, const QUrl& destination) const;

    // "m:ss", "m:ss.mmm", "h:mm:ss" or "h:mm:ss.mmm" (milliseconds rounded half away from zero).
    static QString formatTimestamp(double seconds);
};
