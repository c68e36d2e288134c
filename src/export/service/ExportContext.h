#pragma once

// What carries one export from its caller through the export service into a
// strategy: the cancellable task handle, the progress value, the bundle of
// inputs every strategy works from, the strategy interface, and the source
// files an export must never overwrite.

#include "platform/CancellationToken.h"
#include "platform/FileContentIdentity.h"
#include "export/encoding/BaseExportStrategy.h"
#include "export/encoding/ExportPlanBuilder.h"
#include "import/tags/MetadataItem.h"
#include "model/BookMetadata.h"
#include "model/Bookmark.h"
#include "model/ExportSettings.h"
#include "model/Track.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QSettings>
#include <QString>
#include <QUrl>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

struct ExportProgress {
    double fraction = 0;
    QString phase;
};

// The outcome of an export: the output's location, or the error.
struct ExportOutcome {
    std::optional<QUrl> url;
    std::exception_ptr error;

    static ExportOutcome success(const QUrl& output) { return {output, nullptr}; }
    static ExportOutcome failure(std::exception_ptr error) { return {std::nullopt, std::move(error)}; }
    bool succeeded() const { return url.has_value(); }
};

// A running export that can be cancelled.
class ExportTask {
public:
    virtual ~ExportTask() = default;
    virtual void cancel() = 0;
};

// The handle returned by the export service. Cancelling is one-way and safe
// from any thread; `onCancel` runs on the cancelling thread after the flag is set.
class ExportOperationTask : public ExportTask, public CancellableTask {
public:
    void cancel() override;
    bool isCancelled() const override;
    void setOnCancel(std::function<void()> onCancel);

private:
    mutable std::mutex m_lock;
    bool m_cancelled = false;
    std::function<void()> m_onCancel;
};

// Everything a strategy needs for one export. The base part (output, all
// tracks, cancellation token, progress handler taking fraction and phase on
// the main thread) is what the shared strategy code reads.
struct ExportContext : ExportStrategyContext {
    QList<Bookmark> bookmarks;
    BookMetadata metadata;
    ExportSettings settings; // effective: after the service's normalisation
    ExportPlanBuilder::Plan plan;
    QSet<QString> protectedSourceIdentities;
    // Called on the main thread, once per export.
    std::function<void(const ExportOutcome&)> completion;
    // Called when a re-encode takes the chapter road, with the decoded
    // chapters' rate and channel count, before they are decoded; throws the
    // build's refusal when they do not fit.
    std::function<void(int rate, int channels)> beforeChapterDecode;
    // What the output held when the build was asked for: the file under its
    // name, or for a folder the file under each name in it. The build gives
    // up only these files, as they were then.
    struct HeldAtStart {
        QString path; // absolute
        std::optional<FileContentIdentity> file;
        QHash<QString, FileContentIdentity> inFolder; // by file name
        bool wasFolder = false; // the output was a folder then
        // What `finalPath` held then, when it is the output or in its folder.
        std::optional<FileContentIdentity> of(const QString& finalPath) const;
        static HeldAtStart record(const QUrl& output);
    };
    std::optional<HeldAtStart> heldAtStart;

    bool isCancelled() const { return cancelToken && cancelToken->isCancelled(); }
};

// One way of building the output. `run` builds on the calling thread, posts
// the context's completion with success to the main thread, and throws on
// failure without calling it.
class ExportStrategy {
public:
    virtual ~ExportStrategy() = default;
    virtual void run(const ExportContext& context) = 0;
};

namespace ExportInputs {

// The identity of a path: symbolic links resolved, cleaned, lower-cased where
// its file system ignores letter case.
QString identity(const QString& path);
QSet<QString> pathKeySet(const QList<QUrl>& urls);

// Every file the book's chapters play, including the files that the tracks'
// cross-file segment lists name.
QSet<QString> protectedSourceIdentities(const QList<Bookmark>& bookmarks);

// The sources of every library book when the library is switched on
// ("library.enabled" in `store`); empty otherwise. `libraryRoot` absent: the
// default library folder.
QSet<QString> libraryProtectedSourceIdentities(const QSettings& store,
                                               const std::optional<QString>& libraryRoot = std::nullopt);
// The same for a library known to be on: reads every stored book, so it is
// meant for a worker thread.
QSet<QString> librarySourceIdentities(const std::optional<QString>& libraryRoot);

// The source file that writing `outputPath` would replace, when it is one:
// its identity is protected, or it is another name of one of the book's
// files (a hard link: same device and inode). Empty when the path is free.
QString sourceReplacedBy(const QString& outputPath, const QList<Bookmark>& bookmarks,
                         const QSet<QString>& protectedIdentities);

}
