#pragma once

#include "import/TrackLoadOutcome.h"

#include <QList>
#include <QString>
#include <QUrl>

class CancellationToken;
class QMimeData;

// One group of importable files under a folder: a folder the user dropped, or
// the parent folder of files dropped one by one (a synthesized root).
struct SourceFileGroup {
    QUrl root;
    bool isSynthesizedRoot = false;
    QList<QUrl> files;  // natural file order; never empty in a result of groupSources

    // The path of the root.
    QString id() const { return root.toLocalFile(); }
    bool operator==(const SourceFileGroup&) const = default;
};

// Turns what the user drops or picks into the media files an import loads.
// Nothing here fails: a file or folder that cannot be read contributes
// nothing. The calls block; run them away from the main thread for big drops.
class FileImporting {
public:
    virtual ~FileImporting() = default;
    // The file URLs a drop carries, in the order of the drop; other items are skipped.
    virtual QList<QUrl> loadDroppedItems(const QMimeData* mime) const = 0;
    // The importable audio and video files the URLs stand for, in natural file order.
    virtual QList<QUrl> collectAudioFiles(const QList<QUrl>& urls, const CancellationToken* token = nullptr) const = 0;
    // The same, grouped by dropped folder (or by the folder of loose files), one group per book.
    virtual QList<SourceFileGroup> groupSources(const QList<QUrl>& urls, bool includeVideo,
                                                const CancellationToken* token = nullptr) const = 0;
};

class FileImportService : public FileImporting {
public:
    QList<QUrl> loadDroppedItems(const QMimeData* mime) const override;
    QList<QUrl> collectAudioFiles(const QList<QUrl>& urls, const CancellationToken* token = nullptr) const override;
    QList<SourceFileGroup> groupSources(const QList<QUrl>& urls, bool includeVideo,
                                        const CancellationToken* token = nullptr) const override;

    // The importable files one URL stands for, in the order found: a folder is
    // walked at any depth without following symbolic links or listing hidden
    // files; a symbolic link dropped by itself gives nothing.
    static QList<QUrl> expandSource(const QUrl& url, bool includeVideo, const CancellationToken* token = nullptr);
    // Without duplicates (by cleaned path) and in natural file order.
    static QList<QUrl> orderFiles(const QList<QUrl>& urls);
    // Natural file order only: folders by path, then files by name without extension.
    static QList<QUrl> naturalFileOrder(const QList<QUrl>& urls);
    // Whether a URL is listed: an importable audio file, or (with video) a video type.
    static bool passesListingRule(const QUrl& url, bool includeVideo);
    // What a walk of `folder` cannot take, to be named in the import's
    // summary: audio files (and folders) whose names are not valid text in
    // the system's encoding, and the folders below which the paths grow
    // longer than the system's limit (the walk goes no deeper there).
    // Hidden entries and symbolic links are passed over, as by the walk.
    static QList<TrackLoadOutcome::UnreadableFile> unreachableFiles(const QUrl& folder);
};
