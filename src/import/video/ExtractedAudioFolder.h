#pragma once

// The one folder that holds the soundtracks taken out of videos
// ("ExtractedAudio" in the application's data folder), and its clean-up.
// Nothing records which files are still needed: a clean-up keeps the files
// named by its keep set, the extracted variants of the registered videos and,
// whenever a library exists on disk, every source of every stored book.
//
// Extractions and clean-ups run one at a time on one serial queue, so a
// clean-up never runs while a file is being written; a clean-up takes its
// keep set when it deletes, spares files made after it was asked for, and
// spares files that an extraction has handed out but nobody has recorded yet.

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

// The read side of the library for the clean-up.
class ExtractedAudioLibrary {
public:
    virtual ~ExtractedAudioLibrary() = default;
    // A library exists on disk (whether or not library mode is on).
    virtual bool exists() const = 0;
    // The source paths of every stored book; none when a book's record is
    // there but cannot be read (then nothing may be deleted).
    virtual std::optional<QStringList> sourcePaths() const = 0;
};

namespace ExtractedAudioFolder {

// "<application data folder>/ExtractedAudio"; empty when there is no data
// folder (extraction then fails; nothing falls back to a shared folder).
QString location();

// The serial queue of extractions and clean-ups.
QFuture<void> enqueue(std::function<void()> work);
// Runs `work` on the serial queue, then `then` on the application's thread
// (a caller that may be gone by then checks for itself).
void enqueueThen(std::function<void()> work, std::function<void()> then);
// Runs `work` on the serial queue and waits for it.
void runAndWait(std::function<void()> work);
// Blocks until everything queued so far has run (false on timeout).
bool waitForQueue(int timeoutMs);

// A file an extraction handed out that is not yet recorded in the book or
// the registry; clean-ups spare it until it is released.
void hold(const QUrl& file);
void release(const QUrl& file);

struct CleanRequest {
    QString folder;               // empty: location()
    QSet<QUrl> keep;              // files still in use (standardised paths compared)
    bool includeHidden = false;   // hidden entries are deleted too (the sweep)
    const ExtractedAudioLibrary* library = nullptr; // sources of stored books are kept
    // Asked right before deleting, with the standardised paths kept so far.
    std::function<QSet<QUrl>(const QSet<QString>& kept)> keepAtDeletion;
    QDateTime requestedAt;        // entries changed at or after this are spared (invalid: none)
};

// Deletes the folder's entries that nothing keeps; the number deleted, or
// none when the library could not be read (nothing deleted then). A folder
// that cannot be listed gives 0.
std::optional<int> clean(const CleanRequest& request);

// Removes the whole folder.
void wipe(const QString& folder = {});

// The clean-ups of the application's moments. `library` may be null (no
// library reader); a library that exists on disk is always pruned against,
// never wiped.
// At launch and at quit: wipe without a library, else prune against it.
std::optional<int> cleanAtLaunchOrQuit(bool libraryEnabled, const ExtractedAudioLibrary* library,
                                       const QSet<QUrl>& keep, bool importing, bool queueProcessing,
                                       const QString& folder = {});
// At the end of an import, and when the edit history lets go of files:
// sweep (hidden files too) without a library, else prune. The registry's
// variants are added when the work runs: with `everyVariant` all of them,
// else those of the videos whose soundtrack is still kept (the open book,
// the edit history, a stored book), so a switch of stream can go back.
std::optional<int> cleanAfterImport(bool libraryEnabled, const ExtractedAudioLibrary* library,
                                    const QSet<QUrl>& keep, bool queueProcessing, const QDateTime& requestedAt,
                                    const QString& folder = {}, bool everyVariant = true);

} // namespace ExtractedAudioFolder
