#pragma once

// The plan of a build: the encode units of the book's chapters, the distinct
// source files, whether the audio could be copied without re-encoding and why
// not, and which chapter each unit belongs to.

#include "export/encoding/ChapterInput.h"
#include "model/Bookmark.h"
#include "model/ExportSettings.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>

struct ExportPlanBuilder {
    struct Plan {
        QList<ChapterInput> chapters;
        QList<QUrl> uniqueURLs;
        bool canPassthrough = true;
        QStringList reasons;
        QList<int> chapterToBookmarkMap;
    };

    // The two source checks of the passthrough decision, asked only for a
    // file whose track has no cached codec, sample rate and channel count.
    // Each waits at most 10 seconds per file.
    struct SourceChecks {
        // True when the file's first audio stream is AAC.
        std::function<bool(const QUrl&)> isAACSource;
        // True when the file's audio stream and its format can be read.
        std::function<bool(const QUrl&)> formatReadable;
        // Both read with the in-process media library, one open per file.
        static SourceChecks standard();
    };

    static Plan build(const QList<Bookmark>& bookmarks, const ExportSettings& settings,
                      const SourceChecks& checks = SourceChecks::standard());
};

// File operations of the export service and the strategies.
struct ExportFileSystem {
    // Deletes the file or folder when something is there; errors are ignored.
    void removeIfExists(const QUrl& url) const;
};
