/*
 * Both functions run ChapterArtworkThumbnailCache::makeThumbnail through QtConcurrent and bring
 * the result back with a QFutureWatcher parented to `context`. That parent also receives the
 * finished signal, so destroying it removes watcher and callback together. The worker holds its
 * own copies of the bytes.
 */
#include "ui/editor/covers/CoverDecode.h"

#include "book/ChapterArtworkThumbnailCache.h"

#include <QFutureWatcher>
#include <QObject>
#include <QtConcurrent>

namespace CoverDecode {

void thumbnail(QObject* context, const QByteArray& bytes, int maxPixelSize,
               std::function<void(std::optional<QImage>)> done)
{
    auto* watcher = new QFutureWatcher<std::optional<QImage>>(context);
    // Connected before setFuture, so even a very quick task cannot finish unnoticed. The result is
    // read before the watcher is scheduled for deletion.
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, done = std::move(done)] {
        const std::optional<QImage> image = watcher->result();
        watcher->deleteLater();
        done(image);
    });
    watcher->setFuture(QtConcurrent::run([bytes, maxPixelSize] {
        return ChapterArtworkThumbnailCache::makeThumbnail(bytes, maxPixelSize, QSize());
    }));
}

void thumbnails(QObject* context, const QList<QByteArray>& covers, int maxPixelSize,
                std::function<void(QList<QImage>)> done)
{
    auto* watcher = new QFutureWatcher<QList<QImage>>(context);
    // Unlike thumbnail, this calls `done` once for the whole list, which is empty when nothing
    // decodes.
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, done = std::move(done)] {
        const QList<QImage> images = watcher->result();
        watcher->deleteLater();
        done(images);
    });
    watcher->setFuture(QtConcurrent::run([covers, maxPixelSize] {
        QList<QImage> images;
        for (const QByteArray& bytes : covers)
            if (const auto image = ChapterArtworkThumbnailCache::makeThumbnail(bytes, maxPixelSize, QSize()))
                images.append(*image);
        return images;
    }));
}

} // namespace CoverDecode
