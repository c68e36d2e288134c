/*
 * Finds the missing audio files of one library book at a new place and points the book's record at
 * them. The flow first rules out a busy library and a book with nothing missing, then asks for a
 * folder or file, indexes that folder on a worker thread and matches the old paths against the
 * index. Its questions cover a differently named file, a partial match and other books lost by the
 * same folder move, and they come before anything is applied. Text builders turn refusals,
 * questions and the final outcome into localised wording and hold no state. The store is held
 * through a guarded pointer because the flow suspends several times and the store may be destroyed
 * meanwhile.
 */
#include "ui/library/flows/LibraryLocateMissingFiles.h"
#include "ui/library/flows/QueuedEditGuard.h"

#include "import/SupportedMediaTypes.h"
#include "library/LibraryStore.h"
#include "platform/Localization.h"
#include "ui/import/ImportTexts.h"
#include "ui/library/ActiveBookCoordinator.h"

#include <QFileInfo>
#include <QSet>
#include <QtConcurrent>

#include <algorithm>

namespace LibraryBookActions {

namespace {

using LibraryRelink::Candidates;
using LibraryRelink::Plan;

QString fill(const QString& format, const QStringList& values)
{
    return ImportTexts::fill(format, values);
}

QString number(qsizetype value)
{
    return Localization::number(value);
}

// The index already holds this very file (the walk found it).
bool indexes(const Candidates& candidates, const QUrl& file)
{
    // Keying on the full number of components looks up the whole path instead of a shorter tail
    // such as the file name alone.
    const QStringList parts = LibraryRelink::components(file);
    // A URL without path components has no key to look up, so it counts as not indexed.
    if (parts.isEmpty())
        return false;
    const auto found = candidates.bySuffix.constFind(LibraryRelink::suffixKey(parts, parts.size()));
    // One key can hold several URLs, so a hit on the key is not enough: standardised paths are
    // compared to tell this very file from another filed under the same key.
    return found != candidates.bySuffix.constEnd() && std::any_of(found->begin(), found->end(), [&](const QUrl& url) {
               return LibraryPathRemapper::standardizedPath(url) == LibraryPathRemapper::standardizedPath(file);
           });
}

QStringList importableNameFilters()
{
    // A set, because the MIME globs and the plain extension lists can name the same pattern;
    // lower-casing the globs lets such duplicates fall together.
    QSet<QString> patterns;
    for (const QMimeType& type : SupportedVideoTypes::importableTypes())
        if (!type.inherits(QStringLiteral("inode/directory")))
            for (const QString& glob : type.globPatterns())
                patterns.insert(glob.toLower());
    for (const QString& extension : SupportedAudioTypes::extensions())
        patterns.insert(QStringLiteral("*.") + extension);
    for (const QString& extension : SupportedVideoTypes::extensions())
        patterns.insert(QStringLiteral("*.") + extension);
    // A QSet iterates in no fixed order, so sorting keeps the filter string the same from run to
    // run.
    QStringList sorted(patterns.begin(), patterns.end());
    sorted.sort();
    // All patterns go into a single filter entry in Qt's "label (patterns)" form: the patterns *.b
    // and *.a give "Audio and video (*.a *.b)".
    return {Localization::text("open.panel.filter.audio", "Audio and video") + QStringLiteral(" (")
            + sorted.join(QLatin1Char(' ')) + QLatin1Char(')')};
}

// Hands over a function instead of finished texts, so the strings are looked up when the alert
// calls it.
void showRefusal(RelinkRefusal refusal)
{
    LibraryFlowAlert::show([refusal] { return refusalTexts(refusal); });
}

// Reduces the answer to its first part, which the flow reads as consent. The questions below
// therefore put the action on the first button and the cancel or decline choice on the second;
// swapping them would turn a refusal into a go-ahead.
bool confirmed(const std::function<LibraryFlowAlert::Question()>& texts)
{
    return LibraryFlowAlert::ask(texts).first;
}

// Services without a busy callback count as idle, so the flow can run without a coordinator.
bool isBusy(const LocateServices& services)
{
    return services.isBusy && services.isBusy();
}

} // namespace

// What the user chose: the folder to search and the file picked, if a file.
struct LocateChoice {
    QUrl folder;
    std::optional<QUrl> pickedFile;

    // Splits the choice so that the rest of the flow always has a folder to walk: picking
    // /a/b/c.m4b gives the folder /a/b plus the file, while picking /a/b gives just the folder.
    static LocateChoice of(const QUrl& url)
    {
        // A path whose kind cannot be read counts as a file.
        const QFileInfo info(url.toLocalFile());
        if (info.isDir())
            return {url, std::nullopt};
        return {QUrl::fromLocalFile(info.absolutePath()), url};
    }
};

// Builds the services for a live window. Both callbacks keep the getter and ask it for the
// coordinator on each call, so a coordinator that appears or changes later is seen; a missing
// getter or a null result means not busy and no open book to update.
LocateServices LocateServices::over(LibraryStore* store, std::function<ActiveBookCoordinator*()> coordinator)
{
    LocateServices services;
    services.store = store;
    services.isBusy = [coordinator] {
        ActiveBookCoordinator* c = coordinator ? coordinator() : nullptr;
        return c && (c->exclusiveOperation().has_value() || c->isImportInProgress());
    };
    services.openBook = [coordinator]() -> LibraryRelink::ApplyRelinkedState {
        // Guarded, because the function returned below may be called after the coordinator has
        // gone; it then finishes without doing anything.
        QPointer<ActiveBookCoordinator> c = coordinator ? coordinator() : nullptr;
        if (!c)
            return {};
        // Book and moves are taken by value so that they live in the coroutine's own frame. The
        // captured pointer lives in the function object instead, so that object has to stay alive
        // until the task ends.
        return [c](QUuid book, QList<LibraryRelink::Move> moves) -> AsyncTask<> {
            if (c)
                co_await c->applyRelinkedState(book, std::move(moves));
        };
    };
    return services;
}

// ------------------------------------------------------------------ texts

LibraryFlowAlert::Texts refusalTexts(RelinkRefusal refusal)
{
    // There is no default branch, which lets the compiler warn when a new refusal has no text; the
    // empty result after the switch serves only values outside the enum.
    switch (refusal) {
    case RelinkRefusal::nothingToLocate:
        return {false, Localization::text("library.relink.none.title", "Nothing to locate"),
                Localization::text("library.relink.none.message",
                                   "Tolvane can reach all of this book\u2019s audio files.")};
    case RelinkRefusal::noMatch:
        return {false,
                Localization::text("library.relink.nomatch.title", "None of the book\u2019s files are in that folder"),
                Localization::text("library.relink.nomatch.message",
                                   "Nothing was changed. Choose the folder that holds the audio files themselves "
                                   "\u2014 Tolvane looks inside it, including its subfolders.")};
    case RelinkRefusal::folderTooLarge:
        return {false, Localization::text("library.relink.toolarge.title", "That folder is too big to search"),
                Localization::text("library.relink.toolarge.message",
                                   "Nothing was changed. Tolvane stopped after tens of thousands of files, and "
                                   "matching against a partial list could connect this book to the wrong audio. "
                                   "Choose the folder your zedudizoks are in rather than the whole disk.")};
    case RelinkRefusal::busy:
        return {false, Localization::text("library.relink.busy.title", "Tolvane is busy"),
                Localization::text("library.relink.busy.message",
                                   "Nothing was changed. Another library operation is rewriting book records right "
                                   "now. Try again when it finishes.")};
    }
    return {};
}

LibraryFlowAlert::Texts summaryTexts(const LibraryRelink::Outcome& outcome)
{
    LibraryFlowAlert::Texts texts;
    texts.message = Localization::text("library.relink.done.title", "Files reconnected");
    // The body grows sentence by sentence, and parts with a count of zero are left out. With 3
    // files relinked, 1 still missing and 2 other books with 5 files, it reads: 3 reconnected, one
    // still missing, 2 other books reconnected (5 files).
    QString body = outcome.relinkedFiles == 1
        ? Localization::text("library.relink.done.one", "One file was reconnected.")
        : fill(Localization::plural("library.relink.done.format", outcome.relinkedFiles, "%d file was reconnected.",
                                    "%d files were reconnected."),
               {number(outcome.relinkedFiles)});
    if (outcome.stillMissing >= 1) {
        body += QLatin1Char(' ');
        body += outcome.stillMissing == 1
            ? Localization::text("library.relink.done.remaining.one",
                                 "One file of this book is still missing \u2014 run Locate again once you know "
                                 "where it is.")
            : fill(Localization::plural("library.relink.done.remaining.format", outcome.stillMissing,
                                        "%d file of this book is still missing \u2014 run Locate again once you "
                                        "know where it is.",
                                        "%d files of this book are still missing \u2014 run Locate again once you "
                                        "know where they are."),
                   {number(outcome.stillMissing)});
    }
    if (outcome.otherBooksRelinked >= 1) {
        body += QLatin1Char(' ');
        // The two formats take different values: the single-book text has one placeholder, the
        // file count, while the plural text takes the book count first and the file count second.
        body += outcome.otherBooksRelinked == 1
            ? fill(
                Localization::text("library.relink.done.others.one", "One other book was reconnected too (%d files)."),
                {number(outcome.otherFilesRelinked)})
            : fill(Localization::plural("library.relink.done.others.format", outcome.otherBooksRelinked,
                                        "%1$d other book was reconnected too (%2$d files).",
                                        "%1$d other books were reconnected too (%2$d files)."),
                   {number(outcome.otherBooksRelinked), number(outcome.otherFilesRelinked)});
    }
    // A failed save does not replace the counts above; it follows them as a paragraph of its own,
    // since the files may be connected now yet listed at their old places after a restart.
    if (outcome.recordFailed) {
        body += QStringLiteral("\n\n");
        body += Localization::text("library.relink.done.recordFailed",
                                   "Tolvane couldn\u2019t save the change to this book\u2019s record, so it may still "
                                   "list the old locations after a restart. Run Locate again if the book still looks "
                                   "broken.");
    }
    texts.informative = body;
    return texts;
}

LibraryFlowAlert::Question renameQuestion(const QString& missingName, const QString& pickedName)
{
    LibraryFlowAlert::Question q;
    q.warning = true;
    q.message =
        fill(Localization::text("library.relink.rename.title.format", "Use \u201C%@\u201D as the file for this book?"),
             {pickedName});
    // The placeholders are numbered, so a translation may reorder them, but the values must stay
    // in the order missing name, then picked name.
    q.informative =
        fill(Localization::text("library.relink.rename.message.format",
                                "The book\u2019s file was \u201C%1$@\u201D, and the name doesn\u2019t match "
                                "\u2014 Tolvane can\u2019t tell whether this is the same audio. If "
                                "\u201C%2$@\u201D is the renamed file, it becomes this book\u2019s source. "
                                "Nothing on disk is moved or changed."),
             {missingName, pickedName});
    q.firstButton = Localization::text("library.relink.rename.action", "Use This File");
    q.secondButton = LibraryFlowAlert::cancelTitle();
    return q;
}

LibraryFlowAlert::Question partialQuestion(int matched, int unmatched)
{
    LibraryFlowAlert::Question q;
    q.warning = true;
    q.message = Localization::text("library.relink.partial.title", "Some files weren\u2019t in that folder");
    // The text for one match has no first placeholder and starts at %2$d. Both numbers are still
    // passed for either text, so the unmatched count stays in second position: 1 matched and 4
    // unmatched gives "Only 1 … 4 are not".
    const QString format = matched == 1
        ? Localization::text("library.relink.partial.message.one.format",
                             "Only 1 of the book\u2019s files is there; %2$d are not. You can reconnect that one now "
                             "and locate the rest later, or pick a different folder.")
        : Localization::text("library.relink.partial.message.format",
                             "%1$d of the book\u2019s files are there; %2$d are not. You can reconnect the ones that "
                             "were found now and locate the rest later, or pick a different folder.");
    q.informative = fill(format, {number(matched), number(unmatched)});
    q.firstButton = Localization::text("library.relink.partial.confirm", "Reconnect Found Files");
    q.secondButton = LibraryFlowAlert::cancelTitle();
    return q;
}

LibraryFlowAlert::Question massQuestion(int otherBooks, const QString& oldFolderName)
{
    LibraryFlowAlert::Question q;
    q.message = Localization::text("library.relink.mass.title", "Reconnect your other books too?");
    // As in the partial question, the single-book text skips the first placeholder, so the count
    // must still be passed ahead of the folder name.
    const QString format = otherBooks == 1
        ? Localization::text(
            "library.relink.mass.message.one.format",
            "One other book in your library has lost its files the same way, and every one of them "
            "is in the new location too. Tolvane can reconnect it in one go \u2014 otherwise you\u2019d "
            "be locating it separately. (%2$@)")
        : Localization::plural("library.relink.mass.message.format", otherBooks,
                               "%1$d other book in your library has lost its files the same way, and every one of "
                               "those files is in the new location too. Tolvane can reconnect it in one go \u2014 "
                               "otherwise you\u2019d be locating them one at a time. (%2$@)",
                               "%1$d other books in your library have lost their files the same way, and every one of "
                               "those files is in the new location too. Tolvane can reconnect them in one go \u2014 "
                               "otherwise you\u2019d be locating them one at a time. (%2$@)");
    q.informative = fill(format, {number(otherBooks), oldFolderName});
    q.firstButton = Localization::text("library.relink.mass.confirm", "Reconnect All");
    q.secondButton = Localization::text("library.relink.mass.decline", "Just This Book");
    return q;
}

LibraryRelinkPanel::Request panelRequest(const QList<QUrl>& missing, const QString& title)
{
    LibraryRelinkPanel::Request request;
    // The panel's start folder is worked out from the old locations, as the folder the missing
    // files have in common.
    request.startFolder = LibraryRelink::commonParentFolder(missing);
    request.message = fill(Localization::text("library.relink.panel.message.format.v2",
                                              "Choose the folder that now holds the audio files for \u201C%@\u201D "
                                              "\u2014 or the file itself, if the book is a single file."),
                           {title});
    request.prompt = Localization::text("library.relink.panel.prompt.v2", "Use This");
    request.windowTitle = title;
    request.nameFilters = importableNameFilters();
    return request;
}

// ------------------------------------------------------------------ the flow

AsyncTask<bool> locateMissingFiles(QUuid id, std::optional<QString> title, LocateServices services)
{
    QPointer<LibraryStore> store = services.store;
    if (!store)
        co_return false;
    // Checked before any panel opens, so the user isn't led through choices that can't be applied.
    // The same test is repeated just before the change.
    if (isBusy(services)) {
        showRefusal(RelinkRefusal::busy);
        co_return false;
    }

    const QList<QUrl> missing = co_await LibraryRelink::missingPaths(id, *store);
    if (!store)
        co_return false;
    if (missing.isEmpty()) {
        showRefusal(RelinkRefusal::nothingToLocate);
        co_return false;
    }

    const LibraryRelinkPanel::Request request = panelRequest(missing, QueuedEditGuard::displayTitle(title));
    LibraryFlowAlert::bringApplicationForward();
    // A panel supplied by the services replaces the real one, which lets a caller drive the flow
    // without a dialog.
    const std::optional<QUrl> chosen = services.panel ? services.panel(request) : LibraryRelinkPanel::choose(request);
    if (!chosen || chosen->isEmpty() || !store)
        co_return false;
    const LocateChoice item = LocateChoice::of(*chosen);

    // The limit and folder are copied into locals so that the worker captures plain values and
    // touches neither the services nor the store.
    const int limit = services.scanLimit;
    const QUrl folder = item.folder;
    QFuture<Candidates> walk = QtConcurrent::run([folder, limit] { return Candidates(folder, limit); });
    Candidates candidates = co_await awaitFuture(walk, store.data());
    if (!store)
        co_return false;
    // The picked file counts even when the walk passed it over (hidden, a
    // link); a file the walk found already is not filed a second time, which
    // would make it look ambiguous and match nothing.
    if (item.pickedFile && !indexes(candidates, *item.pickedFile))
        candidates.add(*item.pickedFile);

    Plan plan = LibraryRelink::plan(missing, candidates);

    // A rename is offered only when one file is missing and one file was picked, since only then
    // is it clear which old path the picked file would replace.
    if (plan.matched.isEmpty() && item.pickedFile && missing.size() == 1) {
        const QString missingName = QFileInfo(missing.front().toLocalFile()).fileName();
        const QString pickedName = QFileInfo(item.pickedFile->toLocalFile()).fileName();
        // Asked once in the language of the moment.
        const LibraryFlowAlert::Question question = renameQuestion(missingName, pickedName);
        // The hand-made plan has one move, nothing unmatched and no folder move, so the partial
        // and other-books questions below are both skipped.
        if (confirmed([question] { return question; }))
            plan = Plan {{LibraryRelink::Move {missing.front(), *item.pickedFile}}, {}, std::nullopt};
    }

    if (plan.matched.isEmpty()) {
        // The size test only decides which refusal is shown; with nothing matched, the book stays
        // unchanged either way.
        const bool tooLarge = co_await LibraryRelink::folderExceedsScanLimit(folder, store.data(), limit);
        showRefusal(tooLarge ? RelinkRefusal::folderTooLarge : RelinkRefusal::noMatch);
        co_return false;
    }

    // With five files missing and three found, the user is asked about 3 and 2. Declining ends the
    // flow before anything is written.
    if (!plan.unmatched.isEmpty()) {
        const int matched = int(plan.matched.size());
        const int unmatched = int(plan.unmatched.size());
        if (!confirmed([matched, unmatched] { return partialQuestion(matched, unmatched); }))
            co_return false;
    }

    if (plan.folderMove) {
        const QList<QUuid> others = co_await LibraryRelink::otherBooksFixedByMove(*plan.folderMove, id, *store);
        if (!store)
            co_return false;
        if (!others.isEmpty()) {
            const int count = int(others.size());
            const QString oldFolder =
                QFileInfo(LibraryPathRemapper::standardizedPath(plan.folderMove->from)).fileName();
            // Declining here doesn't cancel the flow: dropping the folder move leaves this book's
            // own matches in the plan, so they are still applied.
            if (!confirmed([count, oldFolder] { return massQuestion(count, oldFolder); }))
                plan.folderMove.reset();
        }
    }

    // Time has passed in the panel, the walk and the questions, and another operation may have
    // started since the first test. This one has to stay directly before the apply step.
    if (isBusy(services)) {
        showRefusal(RelinkRefusal::busy);
        co_return false;
    }

    // The open-book callback goes along so that a book in use can take over the same moves as its
    // record.
    const LibraryRelink::Outcome outcome = co_await LibraryRelink::apply(plan, id, *store, services.openBook);
    LibraryFlowAlert::show([outcome] { return summaryTexts(outcome); });
    // Reports success for this book alone: files relinked for other books don't count, so 0 here
    // and 5 elsewhere still returns false.
    co_return outcome.relinkedFiles > 0;
}

} // namespace LibraryBookActions
