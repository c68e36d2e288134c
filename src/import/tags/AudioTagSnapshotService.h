#pragma once

#include "model/BookSnapshot.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// A quick second look at the first files of an import: title, author, year
// and cover read from each file at the same time and condensed into one
// snapshot (only those four fields set).
class AudioTagSnapshotService {
public:
    AudioTagSnapshotService() = delete;

    struct FileMetadata {
        std::optional<QString> title;
        std::optional<QString> album;
        std::optional<QString> artist;
        std::optional<QString> albumArtist;
        std::optional<QString> composer;
        std::optional<QString> year;
        std::optional<QByteArray> artworkData;
    };

    using CancellationCheck = std::function<bool()>;

    // Reads the first `limit` files concurrently; nothing when there are none,
    // when nothing was found or when the work was cancelled.
    static std::optional<BookSnapshot> fallbackSnapshot(const QList<QUrl>& urls, int limit,
                                                        const CancellationCheck& isCancelled = {});
    // What one file says; nothing when cancelled.
    static std::optional<FileMetadata> readFileMetadata(const QUrl& url, const CancellationCheck& isCancelled = {});
    // Condenses records (in collection order) into a snapshot; nothing when every field is missing.
    static std::optional<BookSnapshot> condense(const QList<FileMetadata>& records);
};
