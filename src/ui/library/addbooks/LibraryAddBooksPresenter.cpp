/*
 * Takes a drop from the request to the final alert, with the busy flag as the claim that keeps a
 * second request out. prepare() scans the drop and then goes one of three ways: an alert when no
 * book was found, a direct add for one obvious book, or a pending preparation for the sheet.
 * finish() ends the pending state with the sheet's outcome. Both adding ways give back access to
 * the dropped items, reveal the new books and report only what went wrong or was left out.
 */
#include "ui/library/addbooks/LibraryAddBooksPresenter.h"

#include "library/LibraryBus.h"
#include "library/LibraryStore.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "ui/import/ImportTexts.h"
#include "ui/library/addbooks/LibraryAddBooksSheetModel.h"

#include <QApplication>
#include <QSet>
#include <QTimer>
#include <QVariant>

namespace add_books_presenter_detail {

// The direct add shows no progress and is never cancelled.
LibraryAddBooksService::Progress noProgress()
{
    return [](double, const QString&) {};
}

std::function<bool()> neverCancelled()
{
    return [] { return false; };
}

} // namespace add_books_presenter_detail


LibraryAddBooksPresenter::LibraryAddBooksPresenter(QObject* parent) : QObject(parent) { }

LibraryAddBooksPresenter& LibraryAddBooksPresenter::shared()
{
    // The application object is the parent, so it must exist before the first call.
    static LibraryAddBooksPresenter* presenter = new LibraryAddBooksPresenter(qApp);
    return *presenter;
}

void LibraryAddBooksPresenter::setHooks(Hooks hooks)
{
    m_hooks = std::move(hooks);
}

// The flag changes before the signal goes out, so listeners read the new state; setting the same
// value again emits nothing.
void LibraryAddBooksPresenter::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    emit busyChanged();
}

void LibraryAddBooksPresenter::setPending(std::optional<Preparation> preparation)
{
    m_pending = std::move(preparation);
    emit pendingChanged();
}

void LibraryAddBooksPresenter::release(const QList<QUrl>& roots)
{
    if (m_hooks.releaseAccess) {
        m_hooks.releaseAccess(roots);
        return;
    }
    // Dropped items are reached by path: ending the access is only noted.
    if (!roots.isEmpty())
        Log::info(QStringLiteral("Library"), QStringLiteral("Released access to %1 dropped item(s)").arg(roots.size()));
}

// With `alreadyClaimed` the caller has set the busy flag itself, and the idle check is skipped
// because it concerns the caller's own claim. Past the claim, each return clears the flag, except
// where the presenter itself is gone.
AsyncTask<> LibraryAddBooksPresenter::prepare(QList<QUrl> urls, bool alreadyClaimed)
{
    if (!alreadyClaimed) {
        // No suspension between the check and the claim: two requests cannot both claim.
        if (!isIdle())
            co_return;
        setBusy(true);
    }
    if (urls.isEmpty()) {
        setBusy(false);
        if (m_hooks.beep)
            m_hooks.beep();
        else
            QApplication::beep();
        co_return;
    }
    // Without an operations hook all three functions are empty, so the request ends here and gives
    // up its claim without an alert.
    const LibraryAddBooksOperations ops = m_hooks.operations ? m_hooks.operations() : LibraryAddBooksOperations {};
    if (!ops.isValid()) {
        setBusy(false);
        co_return;
    }

    // The presenter may be deleted while the coroutine is suspended, so members are touched after
    // each co_await only once this pointer has been checked.
    QPointer<LibraryAddBooksPresenter> self(this);
    const Preparation preparation = co_await ops.prepare(urls, LibraryAddPlan::Mode::separateBooks);
    if (!self)
        co_return;

    // The claim is given back before the alert, because the modal box returns only when the user
    // closes it and would keep the presenter busy until then.
    if (preparation.plan.rows.isEmpty()) {
        release(preparation.scopedRoots);
        setBusy(false);
        const int videos = preparation.videoFilesFound;
        alert([videos] { return emptyDropAlertText(videos); });
        co_return;
    }

    if (!preparation.plan.isAmbiguous && preparation.plan.willCreate == 1) {
        // One obvious book: added without the sheet, the claim held meanwhile.
        const Outcome outcome = co_await ops.run(preparation.plan, add_books_presenter_detail::noProgress(),
                                                 add_books_presenter_detail::neverCancelled(), nullptr);
        if (!self)
            co_return;
        // Access ends only after the run, since the imports read the dropped files.
        release(preparation.scopedRoots);
        setBusy(false);
        revealAdded(outcome.created);
        report(outcome);
        co_return;
    }

    // Pending is set while the busy flag is still on, so there is no moment between scan and sheet
    // in which neither state holds.
    setPending(preparation);
    setBusy(false);
}

// Without a pending preparation this does nothing, so a second call for the same sheet has no
// effect. No outcome means that no add is to be reported: the pending state and the access end,
// and nothing is revealed or shown.
void LibraryAddBooksPresenter::finish(std::optional<Outcome> outcome)
{
    if (!m_pending)
        return;
    // Copied first, because clearing the pending preparation destroys the list it holds.
    const QList<QUrl> roots = m_pending->scopedRoots;
    setPending(std::nullopt);
    release(roots);
    if (!outcome)
        return;
    QPointer<LibraryAddBooksPresenter> self(this);
    // Runs on a later turn of the event loop, after the caller has returned; the outcome is
    // captured by value because the argument is gone by then.
    QTimer::singleShot(0, this, [self, outcome = *outcome] {
        if (!self)
            return;
        self->revealAdded(outcome.created);
        self->report(outcome);
    });
}

void LibraryAddBooksPresenter::revealAdded(const QList<QUuid>& created)
{
    if (created.isEmpty())
        return;
    LibraryStore* store = m_hooks.libraryStore ? m_hooks.libraryStore() : nullptr;
    if (!store)
        return;
    // Walking the store's summaries puts the ids in library order instead of row order and drops
    // those the store does not list.
    const QSet<QUuid> made(created.cbegin(), created.cend());
    QList<QUuid> inLibraryOrder;
    for (const LibraryBookSummary& summary : store->summaries())
        if (made.contains(summary.id))
            inLibraryOrder.append(summary.id);
    LibraryBus::shared().postRevealAdded(QVariant::fromValue(inLibraryOrder));
}

// A run in which everything worked stays silent; one failed row, unreadable file or skipped video
// is enough for an alert.
bool LibraryAddBooksPresenter::needsReport(const Outcome& outcome)
{
    return !outcome.failed.isEmpty() || outcome.unreadableFiles > 0 || outcome.videoFilesLeftOut > 0
        || outcome.cancelled || outcome.indexWriteFailed;
}

void LibraryAddBooksPresenter::report(const Outcome& outcome)
{
    if (!needsReport(outcome))
        return;
    // On a later turn of the event loop, not inside the caller.
    QPointer<LibraryAddBooksPresenter> self(this);
    QTimer::singleShot(0, this, [self, outcome] {
        if (self)
            self->alert([outcome] { return resultAlertText(outcome); });
    });
}

// Without a hook this blocks until the user closes the box.
void LibraryAddBooksPresenter::alert(std::function<AlertText()> texts)
{
    if (m_hooks.showAlert)
        m_hooks.showAlert(std::move(texts));
    else
        LibraryFlowAlert::show(texts);
}

LibraryAddBooksPresenter::AlertText LibraryAddBooksPresenter::resultAlertText(const Outcome& outcome)
{
    AlertText text;
    // Warns only when no book at all was made; a partly failed add stays a plain notice.
    text.warning = outcome.created.isEmpty();
    text.message = Localization::text("library.add.title", "Add to Library");
    QStringList blocks;
    // The planned count picks the singular or plural: 2 created of 3 planned gives "Added 2 of 3
    // books."
    blocks << ImportTexts::fill(Localization::plural("library.add.result.format", outcome.planned,
                                                     "Added %1$d of %2$d book.", "Added %1$d of %2$d books."),
                                {Localization::number(outcome.created.size()), Localization::number(outcome.planned)});
    if (!outcome.failed.isEmpty()) {
        QStringList lines;
        lines << ImportTexts::fill(Localization::plural("library.add.result.failed.format", outcome.failed.size(),
                                                        "%d could not be added:", "%d could not be added:"),
                                   {Localization::number(outcome.failed.size())});
        // At most five failures are listed, while the line above gives the full count: with 8
        // failures it says 8 and five rows follow.
        for (qsizetype i = 0; i < outcome.failed.size() && i < 5; ++i) {
            const LibraryAddBooksService::RowFailure& failure = outcome.failed[i];
            const QString description = failure.message();
            lines << (failure.title.isEmpty() ? description : failure.title + QStringLiteral(" — ") + description);
        }
        blocks << lines.join(u'\n');
    }
    if (outcome.unreadableFiles > 0)
        blocks << ImportTexts::fill(Localization::text("library.add.result.unreadable.format",
                                                       "Some files could not be read and were left out (%d)."),
                                    {QString::number(outcome.unreadableFiles)});
    if (outcome.videoFilesLeftOut > 0)
        blocks << LibraryAddBooksSheetModel::videoFilesLeftOutText(outcome.videoFilesLeftOut);
    if (outcome.indexWriteFailed)
        blocks << Localization::text(
            "library.add.result.indexFailed",
            "Your library list could not be saved, so these books may be missing the next time you open Tolvane. "
            "Check that the disk isn’t full and add them again if they disappear.");
    if (outcome.cancelled)
        blocks << Localization::text("library.add.result.cancelled", "You stopped before the rest were added.");
    // A blank line separates the blocks; the rows of the failure block are joined by single line
    // breaks.
    text.informative = blocks.join(QStringLiteral("\n\n"));
    return text;
}

// The text depends on whether the drop held at least one video: then it points to the editor,
// otherwise it says what can be dropped. `warning` stays false, so the box shows the information
// icon.
LibraryAddBooksPresenter::AlertText LibraryAddBooksPresenter::emptyDropAlertText(int videoFilesFound)
{
    AlertText text;
    text.message = Localization::text("library.add.empty.title", "No audio files found");
    text.informative = videoFilesFound >= 1
        ? Localization::text("library.add.empty.video",
                             "Only video files were found. Open a video in the editor to extract its audio.")
        : Localization::text("library.add.empty.body",
                             "Drop a folder that contains audio files, or files in a supported audio format.");
    return text;
}
