/*
 * Takes a drop on a library row from raw URLs to a running import, as one coroutine that suspends
 * for the folder search and, when needed, for the library switch. Between those waits it filters
 * the files against the book's known sources, asks the user and clears the queue. Whatever was
 * true before a wait or a question may have changed after it, so the object pointers, the busy
 * states and the open book are tested again before use. One shared flag, held by a claim object in
 * the coroutine frame, keeps a second drop out. The notices are built from functions instead of
 * finished strings, so that their texts can be read again.
 */
#include "ui/library/flows/LibraryRowDrop.h"

#include "import/FileImportService.h"
#include "library/BookmarkVault.h"
#include "library/LibraryPathRemapper.h"
#include "library/LibraryStore.h"
#include "platform/Localization.h"
#include "ui/import/ImportCoordinator.h"
#include "ui/import/ImportTexts.h"
#include "ui/library/ActiveBookCoordinator.h"
#include "ui/library/LibraryFlowAlert.h"
#include "ui/library/addbooks/LibraryAddBooksPresenter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent>

namespace LibraryRowDrop {

// Named, not anonymous: the flow's coroutine frame holds some of these.
namespace detail {

// The one copy of the flag, read by `inFlight()` and `addFilesToBook` and written through the
// returned reference by `InFlightClaim`. It is a plain bool without a lock, so its users have to
// stay on the GUI thread.
bool& inFlightFlag()
{
    static bool flag = false;
    return flag;
}

// Holds the one-drop-at-a-time flag; every way out of the flow clears it.
class InFlightClaim {
public:
    // Sets the flag without looking at it. The caller must have found it false first: a second
    // claim would clear the flag on its own way out while the first drop is still running.
    InFlightClaim() { inFlightFlag() = true; }
    ~InFlightClaim() { inFlightFlag() = false; }
    // Not copyable, because the destructor of a copy would clear the flag while the first claim
    // still stands.
    InFlightClaim(const InFlightClaim&) = delete;
    InFlightClaim& operator=(const InFlightClaim&) = delete;
};

enum class Notice { attention, busy, duplicates, noAudio };

// `count` and `displayTitle` matter to `duplicates` alone; the other notices leave them at their
// defaults. That case captures them by value, because its text may be built again after this call
// has returned.
void showRowDropNotice(Notice notice, int count = 0, const QString& displayTitle = {})
{
    switch (notice) {
    case Notice::attention:
        showNotice([] { return Localization::text("library.rowdrop.attention.title", "Couldn\u2019t open this book"); },
                   [] {
                       return Localization::text("library.rowdrop.attention.message",
                                                 "This book\u2019s library record couldn\u2019t be read, so nothing was added.");
                   });
        return;
    case Notice::busy:
        showNotice([] { return Localization::text("library.rowdrop.busy.title", "Tolvane is busy"); },
                   [] {
                       return Localization::text(
                           "library.rowdrop.busy.message",
                           "Nothing was added. Another operation is running right now \u2014 try again when it finishes.");
                   });
        return;
    case Notice::duplicates:
        showNotice(
            [] { return Localization::text("library.rowdrop.duplicates.title", "Already in this book"); },
            [count, displayTitle] {
                // The placeholders are numbered, so the title has to stay second in the list even
                // though the singular text leaves the count out. With a count of 3 the English
                // text reads "All 3 dropped files are already in" and then the title.
                return ImportTexts::fill(
                    Localization::plural("library.rowdrop.duplicates.message", count,
                                         "The dropped file is already in \u201C%2$@\u201D. Nothing was added.",
                                         "All %1$d dropped files are already in \u201C%2$@\u201D. Nothing was added."),
                    {Localization::number(count), displayTitle});
            });
        return;
    case Notice::noAudio:
        showNotice([] { return Localization::text("library.rowdrop.noaudio.title", "No audio files found"); },
                   [] {
                       return Localization::text("library.rowdrop.noaudio.message",
                                                 "Nothing in the drop could be added. Tolvane looked for audio and video "
                                                 "files, including inside folders.");
                   });
        return;
    }
}

// Builds the question from the outcome of the filtering. Five files of which two are already in
// the book give "Add 3 files to" with the title, followed by the sentence that 2 of the dropped
// files are skipped. `newFiles` must not be empty; the flow returns before asking in that case.
LibraryFlowAlert::Question confirmationTexts(const QString& displayTitle, const QList<QUrl>& newFiles,
                                             int duplicateCount, bool switches, bool dequeues)
{
    LibraryFlowAlert::Question question;
    // A single new file is asked about by name, several by their number.
    if (newFiles.size() == 1)
        question.message = ImportTexts::fill(
            Localization::text("library.rowdrop.confirm.title.one", "Add \u201C%1$@\u201D to \u201C%2$@\u201D?"),
            {QFileInfo(newFiles.first().toLocalFile()).fileName(), displayTitle});
    else
        question.message = ImportTexts::fill(Localization::plural("library.rowdrop.confirm.title", newFiles.size(),
                                                                  "Add %1$d file to \u201C%2$@\u201D?",
                                                                  "Add %1$d files to \u201C%2$@\u201D?"),
                                             {Localization::number(newFiles.size()), displayTitle});
    // Each entry is a complete sentence, since the list is joined with single spaces into one
    // paragraph below.
    QStringList body{Localization::text("library.rowdrop.confirm.body",
                                        "They are added to this book\u2019s chapters. The files themselves are not "
                                        "moved or changed.")};
    if (duplicateCount >= 1)
        body << ImportTexts::fill(
            Localization::plural("library.rowdrop.confirm.duplicates", duplicateCount,
                                 "%d of the dropped files is already in this book and is skipped.",
                                 "%d of the dropped files are already in this book and are skipped."),
            {Localization::number(duplicateCount)});
    if (switches)
        body << Localization::text("library.rowdrop.confirm.switches", "Tolvane switches to this book to add them.");
    if (dequeues)
        body << Localization::text("library.rowdrop.confirm.dequeues",
                                   "This book is waiting to be built, so Tolvane takes it out of the queue first "
                                   "\u2014 you can queue it again when you\u2019re done.");
    question.informative = body.join(QLatin1Char(' '));
    // When the book's waiting job has to go, the button names that as well, so that one click
    // agrees to both. The flow asks no second question about the queue.
    question.firstButton = dequeues
        ? Localization::text("library.queuedEdit.offer.action", "Remove from Queue and Add Files")
        : Localization::text("library.rowdrop.confirm.action", "Add");
    question.secondButton = LibraryFlowAlert::cancelTitle();
    return question;
}

// Asked twice by the flow, before the folder search and again after the confirmation, because an
// Add Books run can begin in between.
bool addBooksIdle(const Services& services)
{
    return services.addBooksIdle ? services.addBooksIdle() : LibraryAddBooksPresenter::shared().isIdle();
}

} // namespace detail

bool inFlight()
{
    return detail::inFlightFlag();
}

// Both sources of paths pass through `standardizedPath`, the same conversion the flow applies to
// the dropped files. The comparison there is plain string equality, so a path converted
// differently would not be recognised as a duplicate.
QSet<QString> existingSourcePaths(const ActiveBookCoordinator& coordinator, const LibraryStore* store,
                                  const QUuid& bookID)
{
    QSet<QString> paths;
    // Comes before the test for the open book, so without a store even the open book yields an
    // empty set and no dropped file counts as a duplicate.
    if (!store)
        return paths;
    if (coordinator.currentBookID() == bookID) {
        for (const QUrl& url : coordinator.currentSourceURLs())
            paths.insert(LibraryPathRemapper::standardizedPath(url));
        return paths;
    }
    // `QUuid` writes lower-case hex digits, while the folder is looked up in upper case: an ID
    // beginning 1a2b leads to a folder beginning 1A2B. On a case-sensitive file system the
    // lower-case form would name another folder.
    const QString folder = QDir(store->backend().booksURL()).filePath(bookID.toString(QUuid::WithoutBraces).toUpper());
    const BookmarkVault vault(QDir(folder).filePath(QStringLiteral("bookmarks.plist")), store->backend().useSecurityScope());
    // The vault gives plain path strings; they become file URLs first so that they take the same
    // conversion as the open book's URLs.
    for (const QString& path : vault.storedOriginalPaths())
        paths.insert(LibraryPathRemapper::standardizedPath(QUrl::fromLocalFile(path)));
    return paths;
}

bool confirmAdd(const QString& displayTitle, const QList<QUrl>& newFiles, int duplicateCount, bool switches,
                bool dequeues)
{
    // The texts are made by a function holding its own copies of the values, so they can be built
    // again while the question is open. The first button is the one that adds, hence `.first` on
    // the answer.
    return LibraryFlowAlert::ask([displayTitle, newFiles, duplicateCount, switches, dequeues] {
               return detail::confirmationTexts(displayTitle, newFiles, duplicateCount, switches, dequeues);
           })
        .first;
}

// Both functions must be set: calling an empty `std::function` throws when the texts are built.
void showNotice(const std::function<QString()>& title, const std::function<QString()>& message)
{
    LibraryFlowAlert::show([title, message] {
        LibraryFlowAlert::Texts texts;
        texts.message = title();
        texts.informative = message();
        return texts;
    });
}

void presentRefusal(LibraryRowDropRefusal refusal, const std::optional<QString>& title)
{
    // Resolved now and captured by value further down, since the reference to `title` may no
    // longer be valid when the timer fires.
    const QString shown = QueuedEditGuard::displayTitle(title);
    switch (refusal) {
    case LibraryRowDropRefusal::busy:
    case LibraryRowDropRefusal::importing:
        LibraryFlowAlert::beep();
        return;
    case LibraryRowDropRefusal::needsAttention:
        QTimer::singleShot(0, QCoreApplication::instance(), [] { detail::showRowDropNotice(detail::Notice::attention); });
        return;
    case LibraryRowDropRefusal::building:
        QTimer::singleShot(0, QCoreApplication::instance(), [shown] { QueuedEditGuard::showBuildingRefusal(shown); });
        return;
    }
}

// The parameters are taken by value because the coroutine frame has to own them across its waits;
// references to the caller's objects could dangle after the first suspension.
AsyncTask<> addFilesToBook(Services services, QUuid bookID, std::optional<QString> title, QList<QUrl> urls)
{
    if (!services.coordinator || !services.importer || !services.chapters || !services.book || !services.bookmarks)
        co_return;
    // Must stay ahead of the claim below, which sets the flag without testing it.
    if (detail::inFlightFlag()) {
        LibraryFlowAlert::beep();
        co_return;
    }
    // Lives in the coroutine frame until the flow ends, so each `co_return` from here on releases
    // the flag, including those after a wait.
    const detail::InFlightClaim claim;
    // From here the flow uses these guarded pointers instead of the raw ones in `services`. They
    // turn null when the object is destroyed, which can happen during a wait.
    const QPointer<ActiveBookCoordinator> coordinator(services.coordinator);
    const QPointer<ImportCoordinator> importer(services.importer);
    const QPointer<LibraryStore> store(services.store);
    if (coordinator->exclusiveOperation() || importer->isImporting() || !detail::addBooksIdle(services)) {
        LibraryFlowAlert::beep();
        co_return;
    }
    const QString shown = QueuedEditGuard::displayTitle(title);

    // Files are reached by path here: there is no access to start on the
    // dropped items. Folders are searched off the GUI thread.
    std::shared_ptr<const FileImporting> files = services.fileImporter;
    if (!files)
        files = std::make_shared<FileImportService>();
    // The worker captures its own share of the importer and a copy of the URLs, so both stay alive
    // until the search ends, whatever becomes of the coroutine.
    QFuture<QList<QUrl>> expansion = QtConcurrent::run([files, urls] { return files->collectAudioFiles(urls); });
    const QList<QUrl> expanded = co_await awaitFuture(expansion, QCoreApplication::instance());
    // The application went on running during the search. With either object gone there is nothing
    // left to add to, and the flow ends silently.
    if (!coordinator || !importer)
        co_return;
    if (expanded.isEmpty()) {
        detail::showRowDropNotice(detail::Notice::noAudio);
        co_return;
    }

    // Only files the book does not have yet go on; a file that came twice in
    // the drop goes on once.
    const QSet<QString> existing = existingSourcePaths(*coordinator, store.data(), bookID);
    // Keeps the order of the expanded drop. If the book has a.mp3 and the drop expands to a.mp3,
    // b.mp3, b.mp3 and c.mp3, then `newFiles` is b.mp3 and c.mp3 and `duplicateCount` is 1; the
    // second b.mp3 is dropped without being counted.
    QList<QUrl> newFiles;
    QSet<QString> taken;
    int duplicateCount = 0;
    for (const QUrl& url : expanded) {
        const QString path = LibraryPathRemapper::standardizedPath(url);
        if (existing.contains(path))
            ++duplicateCount;
        else if (!taken.contains(path)) {
            taken.insert(path);
            newFiles.append(url);
        }
    }
    // An empty list here means that each expanded file was found in the book, so the size of
    // `expanded` equals `duplicateCount`.
    if (newFiles.isEmpty()) {
        detail::showRowDropNotice(detail::Notice::duplicates, int(expanded.size()), shown);
        co_return;
    }

    // Worked out before the question because its wording depends on both. `dequeues` also goes to
    // the queue guard afterwards, as the sign that the user has already agreed to the removal.
    const bool dequeues = QueuedEditGuard::isQueued(services.guard, bookID);
    // With no book open the current ID is an empty optional, which differs from `bookID` and so
    // counts as a switch.
    const bool switches = coordinator->currentBookID() != std::optional<QUuid>(bookID);
    if (!confirmAdd(shown, newFiles, duplicateCount, switches, dequeues))
        co_return;
    // A build that started meanwhile is refused here; a waiting job leaves the
    // queue without a second question.
    if (QueuedEditGuard::blocksEdit(services.guard, bookID, title, dequeues))
        co_return;
    if (!coordinator || !importer)
        co_return;
    // Repeats the earlier test because an operation may have begun during the search or the
    // question. The user has confirmed by now, so a notice explains the refusal where the first
    // test just beeps.
    if (coordinator->exclusiveOperation() || importer->isImporting() || coordinator->isSingleExportActive()
        || !detail::addBooksIdle(services)) {
        detail::showRowDropNotice(detail::Notice::busy);
        co_return;
    }

    // Compares afresh instead of relying on `switches`, which dates from before the question.
    if (coordinator->currentBookID() != std::optional<QUuid>(bookID)) {
        using Kind = ActiveBookCoordinator::SwitchResult::Kind;
        AsyncTask<ActiveBookCoordinator::SwitchResult> switching = coordinator->switchTo(bookID);
        const ActiveBookCoordinator::SwitchResult switched = co_await switching;
        if (!coordinator || !importer)
            co_return;
        switch (switched.kind) {
        case Kind::busy:
        case Kind::busyImporting:
        case Kind::busyExporting:
            detail::showRowDropNotice(detail::Notice::busy);
            co_return;
        case Kind::loadFailed:
            detail::showRowDropNotice(detail::Notice::attention);
            co_return;
        case Kind::switched:
        case Kind::alreadyActive:
            // Even a successful switch is verified, since another switch or an import may have
            // begun before the flow resumed. `startImport` is given no book ID, so with another
            // book open the files would go to the wrong one.
            if (coordinator->currentBookID() != std::optional<QUuid>(bookID) || importer->isImporting()) {
                detail::showRowDropNotice(detail::Notice::busy);
                co_return;
            }
            break;
        }
    }

    // The import is handed the new files only, so that what the confirmation
    // said was skipped is not added again.
    importer->startImport(newFiles, services.chapters, services.book, services.bookmarks, services.undoManager);
}

} // namespace LibraryRowDrop
