/*
 * Supplies the fakes and the wired-up bench on which import tests run a real ImportCoordinator.
 * The coordinator asks FakeTrackLoader for tracks and gets futures that finish at once or when the
 * test says so, while RecordingAlerts keeps the alert texts. ImportBench owns the book's stores,
 * temporary settings and a log that callbacks append to. A test calls start, lets queued work run
 * with spin or a wait, and then reads the stores and the recorded calls.
 */
#pragma once

#include "book/BookFixtures.h"
#include "book/BookMetadataStore.h"
#include "book/BookmarksStore.h"
#include "book/BookmarksUndoManager.h"
#include "book/ChapterViewModel.h"
#include "platform/CancellationToken.h"
#include "model/AppSettingsService.h"
#include "ui/import/ImportCoordinator.h"

#include <QCoreApplication>
#include <QPromise>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>

// A loader whose futures the test completes, one per call.
class FakeTrackLoader : public ImportTrackLoader {
public:
    struct Batch {
        QList<QUrl> urls;
        std::shared_ptr<const CancellationToken> token;
        // Held by shared pointer because QPromise can be moved but not copied, while entries of a
        // QList have to be copyable here.
        std::shared_ptr<QPromise<TrackLoadOutcome>> promise;
        bool completed = false;
    };
    struct Caching {
        QList<Track> tracks;
        // The fake does not call this itself; a test can call it through cachings to report
        // progress.
        Progress progress;
        std::shared_ptr<const CancellationToken> token;
        std::shared_ptr<QPromise<QList<Track>>> promise;
        bool completed = false;
    };

    bool autoLoad = true;     // complete each batch at once
    bool autoCache = true;    // complete each caching pass at once (tracks unchanged)
    QSet<QUrl> unreadable;    // files the automatic load reports as unreadable
    QSet<QUrl> repaired;      // files the automatic load reports as repaired
    QSet<QUrl> xheFiles;
    std::function<void()> onLoad; // runs at every load call
    QList<Batch> batches;
    QList<Caching> cachings;

    static Track trackFor(const QUrl& url) { return track(url.toLocalFile(), 2.0); }

    // Unreadable wins over repaired: a URL in both sets gives an unreadable entry and no track. A
    // file that is just repaired is listed as such and still gives its track.
    TrackLoadOutcome outcomeFor(const QList<QUrl>& urls) const
    {
        TrackLoadOutcome o;
        for (const QUrl& url : urls) {
            if (unreadable.contains(url)) {
                o.unreadableFiles << TrackLoadOutcome::UnreadableFile{url, TrackLoadOutcome::FailureReason::other};
                continue;
            }
            if (repaired.contains(url))
                o.repairedOriginalURLs << url;
            o.tracks << trackFor(url);
        }
        return o;
    }

    QFuture<TrackLoadOutcome> loadBatch(const QList<QUrl>& urls, std::shared_ptr<const CancellationToken> token) override
    {
        // Runs before the batch is recorded, so a hook that looks at batches sees the earlier
        // calls alone.
        if (onLoad)
            onLoad();
        auto promise = std::make_shared<QPromise<TrackLoadOutcome>>();
        promise->start();
        // Recorded before the automatic completion, which finds the batch by its index in the
        // list.
        batches << Batch{urls, token, promise};
        QFuture<TrackLoadOutcome> future = promise->future();
        if (autoLoad)
            completeBatch(batches.size() - 1);
        return future;
    }
    // The outcome is worked out at completion, so changes to unreadable or repaired made after the
    // load call still count.
    void completeBatch(qsizetype i) { completeBatch(i, outcomeFor(batches[i].urls)); }
    void completeBatch(qsizetype i, const TrackLoadOutcome& outcome)
    {
        Batch& b = batches[i];
        b.promise->addResult(outcome);
        b.promise->finish();
        b.completed = true;
    }

    QFuture<QList<Track>> cacheFormatInfo(const QList<Track>& tracks, Progress progress,
                                          std::shared_ptr<const CancellationToken> token) override
    {
        auto promise = std::make_shared<QPromise<QList<Track>>>();
        promise->start();
        cachings << Caching{tracks, progress, token, promise};
        QFuture<QList<Track>> future = promise->future();
        if (autoCache)
            completeCaching(cachings.size() - 1, tracks);
        return future;
    }
    void completeCaching(qsizetype i, const QList<Track>& result)
    {
        Caching& c = cachings[i];
        c.promise->addResult(result);
        c.promise->finish();
        c.completed = true;
    }
    bool isXHEAACFile(const QUrl& url) override { return xheFiles.contains(url); }
};

// Records the alerts instead of showing them.
class RecordingAlerts : public ImportAlertPresenter {
public:
    QList<ImportAlertText> shown;
    std::function<void()> whileOpen; // runs while the "alert" is open
    void showAlert(const std::function<ImportAlertText()>& text) override
    {
        // The text is built once, before the hook runs, so a language change made in whileOpen
        // does not alter the recorded alert.
        shown << text();
        // The hook is taken out of the member before it is called. It therefore runs for one
        // alert, and it may set a new hook for the next.
        if (whileOpen)
            std::exchange(whileOpen, {})();
    }
};

// The open book's stores and a coordinator over fakes.
struct ImportBench {
    // Member order matters: the paths of prefs and settings come from dir, and the coordinator,
    // declared last, is destroyed first, while what its callbacks use still exists.
    QTemporaryDir dir;
    std::shared_ptr<QSettings> prefs =
        std::make_shared<QSettings>(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
    AppSettingsService settings{prefs, dir.filePath(QStringLiteral("support"))};
    std::shared_ptr<FakeTrackLoader> loader = std::make_shared<FakeTrackLoader>();
    std::shared_ptr<RecordingAlerts> alerts = std::make_shared<RecordingAlerts>();
    std::shared_ptr<ChapterViewModel> chapters = std::make_shared<ChapterViewModel>();
    std::shared_ptr<BookMetadataStore> metadata = std::make_shared<BookMetadataStore>();
    std::shared_ptr<BookmarksStore> bookmarks = std::make_shared<BookmarksStore>();
    std::shared_ptr<BookmarksUndoManager> undo = std::make_shared<BookmarksUndoManager>();
    QStringList logLines;
    bool logActive = false;
    double clockNow = 100.0;
    std::unique_ptr<ImportCoordinator> coordinator;

    ImportBench()
    {
        prefs->setValue(QStringLiteral("playSoundOnImportCompletion"), false);
        ImportCoordinator::Services services;
        services.loader = loader;
        services.alerts = alerts;
        services.settings = &settings;
        // The callbacks keep a pointer to this bench, so it must stay where it was built. The
        // clock stands still until a test changes clockNow.
        services.clock = [this] { return clockNow; };
        ImportLogSink sink;
        sink.isActive = [this] { return logActive; };
        // The prefix tells ordinary log lines from raw text in the shared list, and tag reports
        // appear there as a count, such as "TAGS 2".
        sink.log = [this](const QString& line) { logLines << QStringLiteral("LOG ") + line; };
        sink.logRaw = [this](const QString& text) { logLines << text; };
        sink.logDetectedTags = [this](const QList<Track>& tracks) {
            logLines << QStringLiteral("TAGS %1").arg(tracks.size());
        };
        services.log = sink;
        coordinator = std::make_unique<ImportCoordinator>(services);
        bookmarks->setAutoSortProvider([] { return true; });
    }

    void start(const QList<QUrl>& urls) { coordinator->startImport(urls, chapters, metadata, bookmarks, undo); }
    // Lets queued continuations run.
    void spin(int rounds = 20)
    {
        for (int i = 0; i < rounds; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // Builds paths without creating files: files("part", 2) gives "part 1.mp3" and "part 2.mp3" in
    // the temporary folder.
    QList<QUrl> files(const QString& stem, int count) const
    {
        QList<QUrl> out;
        for (int i = 1; i <= count; ++i)
            out << QUrl::fromLocalFile(dir.filePath(QStringLiteral("%1 %2.mp3").arg(stem).arg(i)));
        return out;
    }
    QList<QUrl> trackURLs() const
    {
        QList<QUrl> out;
        for (const Track& t : chapters->tracks())
            out << t.url();
        return out;
    }
};
