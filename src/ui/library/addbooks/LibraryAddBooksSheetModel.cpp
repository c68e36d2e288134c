/*
 * Holds the plan under review and carries it from the user's choices to the finished add,
 * announcing each step with `changed`. Ticks edit the plan in place, while a new mode has it
 * planned again by a coroutine that puts the ticks back. `startRun` hands the plan to the add
 * operation, and `cancel` asks a run to stop or ends the review if none is going. Both ways end in
 * `finishWith`, which calls the owner back once. Coroutines may outlast the model, so they check
 * the shared `m_alive` flag after waiting.
 */
#include "ui/library/addbooks/LibraryAddBooksSheetModel.h"

#include "platform/Localization.h"
#include "ui/import/ImportTexts.h"

namespace add_books_sheet_detail {

// A negative count means the text has no number to fill in; 0 is a real count and is filled. With
// 3, the format "Add %d" gives "Add 3".
QString sheetNote(const char* key, const char* english, qsizetype count = -1)
{
    const QString format = Localization::text(key, english);
    return count < 0 ? format : ImportTexts::fill(format, {Localization::number(count)});
}

} // namespace add_books_sheet_detail

using add_books_sheet_detail::sheetNote;

// The mode and plan are read from `m_preparation`, as the parameter has been moved from by then.
// This needs `m_preparation` to be declared before both of them in the class.
LibraryAddBooksSheetModel::LibraryAddBooksSheetModel(Preparation preparation, LibraryAddBooksOperations operations,
                                                     OnFinish onFinish, QObject* parent)
    : QObject(parent), m_preparation(std::move(preparation)), m_operations(std::move(operations)),
      m_onFinish(std::move(onFinish)), m_mode(m_preparation.plan.mode), m_plan(m_preparation.plan)
{
}

// Coroutines and callbacks hold their own reference to the flag, so they can still read it after
// the model is gone and then leave its members alone.
LibraryAddBooksSheetModel::~LibraryAddBooksSheetModel()
{
    *m_alive = false;
    // A run still going on stops before its next book.
    if (m_runTask)
        m_runTask->cancel();
}

// Counts the groups of the scan, not the rows of the current plan, so the title of the separate
// mode stays the same while the single mode is chosen. Two candidates with 2 and 3 groups give 5.
int LibraryAddBooksSheetModel::totalGroupCount() const
{
    int count = 0;
    for (const LibraryAddPlan::Candidate& candidate : m_preparation.candidates)
        count += int(candidate.scan.groups.size());
    return count;
}

QString LibraryAddBooksSheetModel::title()
{
    return Localization::text("library.add.title", "Add to Library");
}

QString LibraryAddBooksSheetModel::subtitle()
{
    return Localization::text("library.add.subtitle",
                              "Tolvane doesn’t copy or move your audio files — the library just remembers where they "
                              "are.");
}

QString LibraryAddBooksSheetModel::separateModeTitle() const
{
    return ImportTexts::fillPlural("library.add.mode.separate.format", totalGroupCount(), "Add as %d book", "Add as %d books");
}

QString LibraryAddBooksSheetModel::singleModeTitle()
{
    return Localization::text("library.add.mode.single", "Add as 1 book");
}

std::optional<QString> LibraryAddBooksSheetModel::videoNote() const
{
    if (m_preparation.videoFilesFound < 1)
        return std::nullopt;
    return videoFilesLeftOutText(m_preparation.videoFilesFound);
}

QString LibraryAddBooksSheetModel::videoFilesLeftOutText(int count)
{
    return sheetNote("library.add.video.format",
                     "Video files were left out (%d). Open a video in the editor to extract its audio.", count);
}

std::optional<QString> LibraryAddBooksSheetModel::truncatedNote() const
{
    // Asks the current plan, not the first preparation, so the note follows a replan.
    if (!m_plan.wasTruncated)
        return std::nullopt;
    return sheetNote("library.add.truncated",
                "That folder holds more files than one drop can scan — only part of it is listed.");
}

std::optional<QString> LibraryAddBooksSheetModel::duplicatesUnknownNote() const
{
    if (!m_plan.duplicatesUnknown)
        return std::nullopt;
    return sheetNote("library.add.duplicatesUnknown",
                "Your library couldn’t be read just now, so duplicates weren’t checked.");
}

QString LibraryAddBooksSheetModel::emptyListText()
{
    return Localization::text("library.add.nothing", "No audio files found");
}

// An index without a name gives no text. The name "Saga" with index 2 gives "Saga · book 2", and
// without an index just "Saga".
QString LibraryAddBooksSheetModel::seriesText(const LibraryAddPlan::Row& row)
{
    if (!row.series.name)
        return {};
    if (row.series.index)
        return ImportTexts::fill(Localization::text("library.add.series.format", "%1$@ · book %2$d"),
                                 {*row.series.name, QString::number(*row.series.index)});
    return *row.series.name;
}

bool LibraryAddBooksSheetModel::isDuplicate(const LibraryAddPlan::Row& row)
{
    return row.duplicate.isDuplicate();
}

// A duplicate verdict takes the place of the file counts. An unknown verdict is shown like none,
// as `duplicatesUnknownNote` tells about it for the whole plan. A row of 12 files in 2 parts reads
// "12 files · 2 discs"; with 1 part it reads "12 files".
QString LibraryAddBooksSheetModel::detailText(const LibraryAddPlan::Row& row)
{
    using Kind = LibraryDuplicateCheck::Verdict::Kind;
    switch (row.duplicate.kind) {
    case Kind::exact:
    case Kind::contained:
        return Localization::text("library.add.duplicate.exact", "Already in your library");
    case Kind::probable:
        return Localization::text("library.add.duplicate.probable", "Looks like a book you already have");
    case Kind::none:
    case Kind::unknown:
        break;
    }
    QString text = ImportTexts::fillPlural("library.add.files.format", row.files.size(), "%d file", "%d files");
    if (row.partCount >= 2)
        text += QStringLiteral(" · ") + ImportTexts::fillPlural("library.add.parts.format", row.partCount, "%d disc", "%d discs");
    return text;
}

// The number to be added is shown even when it is 0, the others from 1 up: 3 to add, 1 excluded
// and 40 files give "3 will be added · 1 skipped · 40 files".
QString LibraryAddBooksSheetModel::summaryText() const
{
    QStringList parts;
    parts << ImportTexts::fillPlural("library.add.summary.create.format", m_plan.willCreate, "%d will be added",
                         "%d will be added");
    if (m_plan.excluded >= 1)
        parts << ImportTexts::fillPlural("library.add.summary.skipped.format", m_plan.excluded, "%d skipped", "%d skipped");
    if (m_plan.totalFiles >= 1)
        parts << ImportTexts::fillPlural("library.add.summary.files.format", m_plan.totalFiles, "%d file", "%d files");
    return parts.join(QStringLiteral(" · "));
}

QString LibraryAddBooksSheetModel::cancelTitle() const
{
    if (m_cancelled && m_running)
        return Localization::text("library.add.cancelling", "Stopping…");
    return Localization::text("alert.button.cancel", "Cancel");
}

QString LibraryAddBooksSheetModel::addTitle() const
{
    return sheetNote("library.add.confirm.format", "Add %d", m_plan.willCreate);
}

void LibraryAddBooksSheetModel::setIncluded(const QString& rowID, bool included)
{
    // The plan is frozen once a run has started, so the sheet keeps showing what was handed over.
    if (m_running || m_finished)
        return;
    bool found = false;
    for (LibraryAddPlan::Row& row : m_plan.rows)
        if (row.id == rowID) {
            row.isIncluded = included;
            found = true;
        }
    if (!found)
        return;
    // The choice is also kept outside the plan, by row id, because a replan replaces the rows.
    // `recomputed` then brings the plan's totals in line with the ticks.
    m_inclusions.insert(rowID, included);
    m_plan = m_plan.recomputed();
    emit changed();
}

void LibraryAddBooksSheetModel::setMode(LibraryAddPlan::Mode mode)
{
    if (mode == m_mode || !isModePickerEnabled() || m_finished || !m_operations.plan)
        return;
    m_mode = mode;
    replan(mode);
}

// Works out the plan for `mode` without blocking; until it arrives the old plan stays in place and
// `m_replanning` is set.
AsyncTask<> LibraryAddBooksSheetModel::replan(LibraryAddPlan::Mode mode)
{
    m_replanning = true;
    emit changed();
    // This copy lives in the coroutine, so it can be read when `this` no longer exists. After the
    // wait it has to be tested before any member, `m_finished` included.
    const std::shared_ptr<bool> alive = m_alive;
    LibraryAddPlan::Plan fresh =
        co_await m_operations.plan(m_preparation.candidates, m_preparation.snapshot, mode);
    // A sheet closed meanwhile drops the late plan.
    if (!*alive || m_finished)
        co_return;
    // Puts the user's ticks back on rows with the same id; other rows keep what the planner chose.
    // The ticks are looked up after the wait, so later ones count too.
    for (LibraryAddPlan::Row& row : fresh.rows) {
        const auto tick = m_inclusions.constFind(row.id);
        if (tick != m_inclusions.cend())
            row.isIncluded = *tick;
    }
    m_plan = fresh.recomputed();
    m_replanning = false;
    emit changed();
}

void LibraryAddBooksSheetModel::startRun()
{
    if (!isAddEnabled() || m_finished || !m_operations.run)
        return;
    m_running = true;
    m_progressFraction = 0;
    // Each run gets a new token, made before `runAdd` copies it.
    m_runTask = std::make_shared<ManualCancellationToken>();
    emit changed();
    runAdd();
}

AsyncTask<> LibraryAddBooksSheetModel::runAdd()
{
    const std::shared_ptr<bool> alive = m_alive;
    const std::shared_ptr<ManualCancellationToken> task = m_runTask;
    const LibraryAddBooksService::Progress progress = [this, alive](double fraction, const QString& bookTitle) {
        if (*alive)
            reportProgress(fraction, bookTitle);
    };
    // `alive` is tested first, so `m_cancelled` is not read from a deleted model. The token passed
    // beside it carries the same request to work that is waiting.
    const std::function<bool()> isCancelled = [this, alive] { return !*alive || m_cancelled; };
    const Outcome outcome = co_await m_operations.run(m_plan, progress, isCancelled, task);
    if (!*alive)
        co_return;
    m_running = false;
    m_runTask.reset();
    emit changed();
    // The outcome is handed on after a cancelled run as well, so the owner learns what was done
    // before it stopped.
    finishWith(outcome);
}

void LibraryAddBooksSheetModel::reportProgress(double fraction, const QString& bookTitle)
{
    m_progressFraction = fraction;
    // An empty title marks the stretch in which no book is being read.
    m_progressText = bookTitle.isEmpty()
        ? Localization::text("library.add.progress.finishing", "Finishing…")
        : ImportTexts::fill(Localization::text("library.add.progress.format", "Reading %@"), {bookTitle});
    emit changed();
}

// During a run this just asks for a stop: the sheet stays until `runAdd` gets its outcome and
// finishes. Without a run it finishes at once with no outcome.
void LibraryAddBooksSheetModel::cancel()
{
    if (m_finished)
        return;
    m_cancelled = true;
    if (m_runTask)
        m_runTask->cancel();
    emit changed();
    if (!m_running)
        finishWith(std::nullopt);
}

void LibraryAddBooksSheetModel::finishWith(std::optional<Outcome> outcome)
{
    if (m_finished)
        return;
    // Set before the callback, so that a call coming back into the model from there cannot finish
    // it twice.
    m_finished = true;
    if (m_onFinish)
        m_onFinish(std::move(outcome));
}
