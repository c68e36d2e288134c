#pragma once

#include "media/MediaAsset.h"
#include "platform/BackgroundWork.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// Holds the value a bridged operation hands back: the default until the
// operation finished. Shared by the waiting caller and the worker, so a late
// worker never writes into freed memory.
template <class T>
class SyncBridgeBox {
public:
    explicit SyncBridgeBox(T initial) : value(std::move(initial)) {}
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    T value;
};

// Runs `operation` on a worker thread and blocks the caller until it returned
// or `deadline` passed; at the deadline the default is returned. The operation
// is not stopped: it runs on and its late result is dropped. Loads from the
// media library take their deadline themselves (MediaAsset) and so really stop.
template <class T>
T syncBridge(T defaultValue, std::chrono::steady_clock::time_point deadline, std::function<T()> operation)
{
    auto box = std::make_shared<SyncBridgeBox<T>>(std::move(defaultValue));
    BackgroundWork::detach([box, operation = std::move(operation)] {
        T result = operation();
        std::lock_guard guard(box->lock);
        box->value = std::move(result);
        box->finished = true;
        box->done.notify_all();
    });
    std::unique_lock guard(box->lock);
    box->done.wait_until(guard, deadline, [&] { return box->finished; });
    return box->value;
}

// Blocking loaders for synchronous code, each bounded by a deadline of now
// plus 10 seconds per load. Every failure gives the empty value.
namespace BlockingAssetLoaders {

// Whether the file's first audio track is xHE-AAC (MPEG-D USAC); false on every failure.
bool isXHEAACFile(const QString& path);
// The same for a file already opened.
bool isXHEAAC(const MediaAsset& asset);
// The bytes of a metadata item (a picture); none for text items.
std::optional<QByteArray> loadItemDataBlocking(const MediaAsset::MetadataItem& item);
// The file's metadata items (container tags, then attached pictures as "covr").
QList<MediaAsset::MetadataItem> loadMetadataBlocking(const QString& path);
// Duration in seconds; none when it cannot be read (the invalid time).
std::optional<double> loadDurationBlocking(const QString& path);
// Whether the media library can read the file.
bool loadIsReadableBlocking(const QString& path);
// The tracks of one kind.
QList<MediaAsset::Track> loadTracksBlocking(const QString& path, MediaAsset::TrackKind kind);
// The file's chapters.
QList<MediaAsset::Chapter> loadChaptersBlocking(const QString& path);

} // namespace BlockingAssetLoaders
