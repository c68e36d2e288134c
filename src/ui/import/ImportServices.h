#pragma once

// What the import coordinator needs from below, as small interfaces the
// tests can replace: loading files into tracks and caching their format
// facts (futures the coordinator continues on the GUI thread), and the modal
// alerts it shows.

#include "import/AudioMetadataService.h"
#include "import/TrackLoadOutcome.h"
#include "model/Track.h"
#include "ui/import/ImportTexts.h"

#include <QFuture>
#include <QList>
#include <QThreadPool>
#include <QUrl>

#include <functional>
#include <memory>

class CancellationToken;

class ImportTrackLoader {
public:
    virtual ~ImportTrackLoader() = default;
    // Loads files into tracks, repairing where it can; never fails.
    virtual QFuture<TrackLoadOutcome> loadBatch(const QList<QUrl>& urls,
                                                std::shared_ptr<const CancellationToken> token) = 0;
    // Called from any thread: the tracks so far, files done, files in all.
    using Progress = std::function<void(const QList<Track>& tracks, int done, int total)>;
    // The tracks with their format facts cached; the input unchanged when cancelled.
    virtual QFuture<QList<Track>> cacheFormatInfo(const QList<Track>& tracks, Progress progress,
                                                  std::shared_ptr<const CancellationToken> token) = 0;
    // Whether a file's audio is xHE-AAC; blocks (called off the GUI thread).
    virtual bool isXHEAACFile(const QUrl& url) = 0;
};

// Over the audio metadata service, on a thread pool of its own.
class DefaultImportTrackLoader : public ImportTrackLoader {
public:
    explicit DefaultImportTrackLoader(std::shared_ptr<const AudioMetadataService> service = nullptr);
    QFuture<TrackLoadOutcome> loadBatch(const QList<QUrl>& urls, std::shared_ptr<const CancellationToken> token) override;
    QFuture<QList<Track>> cacheFormatInfo(const QList<Track>& tracks, Progress progress,
                                          std::shared_ptr<const CancellationToken> token) override;
    bool isXHEAACFile(const QUrl& url) override;

private:
    std::shared_ptr<const AudioMetadataService> m_service;
    std::shared_ptr<QThreadPool> m_pool;
};

// The import's modal alerts. `text` is asked again when the interface
// language changes while the alert is open.
class ImportAlertPresenter {
public:
    virtual ~ImportAlertPresenter() = default;
    virtual void showAlert(const std::function<ImportAlertText()>& text) = 0;
};

// A QMessageBox run modally, refilled on a language change.
class MessageBoxImportAlertPresenter : public ImportAlertPresenter {
public:
    void showAlert(const std::function<ImportAlertText()>& text) override;
};
