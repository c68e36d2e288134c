/*
 * Runs the import's slow file work on a small thread pool and hands back futures, and shows a
 * modal alert that follows the interface language. The pool tasks capture the service, their
 * inputs and the cancellation token by value, so those stay alive however long a task runs. The
 * xHE-AAC check is the exception to the futures: it blocks the thread that calls it.
 */
#include "ui/import/ImportServices.h"

#include "platform/CancellationToken.h"
#include "media/BlockingBridge.h"
#include "platform/Localization.h"
#include "ui/components/WindowOwner.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QtConcurrent>

DefaultImportTrackLoader::DefaultImportTrackLoader(std::shared_ptr<const AudioMetadataService> service)
    : m_service(service ? std::move(service) : std::make_shared<AudioMetadataService>()),
      m_pool(std::make_shared<QThreadPool>())
{
    // At most two tasks run at once; further ones wait in the pool's queue.
    m_pool->setMaxThreadCount(2);
}

QFuture<TrackLoadOutcome> DefaultImportTrackLoader::loadBatch(const QList<QUrl>& urls,
                                                              std::shared_ptr<const CancellationToken> token)
{
    return QtConcurrent::run(m_pool.get(), [service = m_service, urls, token] {
        return service->loadBatch(urls, true, token.get());
    });
}

QFuture<QList<Track>> DefaultImportTrackLoader::cacheFormatInfo(const QList<Track>& tracks, Progress progress,
                                                                std::shared_ptr<const CancellationToken> token)
{
    return QtConcurrent::run(m_pool.get(), [service = m_service, tracks, progress, token] {
        if (tracks.isEmpty() || (token && token->isCancelled()))
            return tracks;
        QList<Track> result = service->refreshCachedFormats(tracks, progress, token.get());
        // A cancel during the pass drops whatever was refreshed, so the future never delivers a
        // half-done list.
        if (token && token->isCancelled())
            return tracks;
        // The from-video mark is cleared only when the pass ran to its end; a cancelled one
        // returns the tracks with the mark as it was.
        for (Track& t : result)
            if (t.fromVideo())
                t = t.withFromVideo(false);
        return result;
    });
}

bool DefaultImportTrackLoader::isXHEAACFile(const QUrl& url)
{
    return BlockingAssetLoaders::isXHEAACFile(url.toLocalFile());
}

void MessageBoxImportAlertPresenter::showAlert(const std::function<ImportAlertText()>& text)
{
    const ImportAlertText first = text();
    QMessageBox box(first.warning ? QMessageBox::Warning : QMessageBox::Information, first.title, first.title,
                    QMessageBox::NoButton, QApplication::activeWindow());
    QPushButton* ok = box.addButton(QString(), QMessageBox::AcceptRole);
    // Calls text() anew each time, so the callback must stay usable until the box closes.
    const auto fill = [&box, ok, text] {
        const ImportAlertText t = text();
        box.setWindowTitle(t.title);
        box.setText(t.title);
        box.setInformativeText(t.message);
        ok->setText(ImportTexts::okButton());
    };
    fill();
    // The box is the connection's context: the connection ends with it, and fill can't run on
    // references to a destroyed box.
    QObject::connect(&Localization::shared(), &Localization::languageChanged, &box, [fill] { fill(); });
    box.setWindowModality(Qt::ApplicationModal);
    WindowOwner::attach(&box);
    box.exec();
}
