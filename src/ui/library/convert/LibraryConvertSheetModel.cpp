/*
 * Holds the choices for a bulk conversion, turns them into a plan of the library's books and hands
 * the ticked ones to the build queue. A setter that changes what is built calls replan(), which
 * makes new rows, restores the user's unticked books, emits `changed` and starts a free-space
 * check on a worker. enqueueAll() passes the plan's ids to a coroutine that asks the queue book by
 * book. The run, the reachability refresh and the space check can all outlast the model, so each
 * holds copies, a weak pointer or a shared flag. The rest turns the plan into display text.
 */
#include "ui/library/convert/LibraryConvertSheetModel.h"

#include "library/LibraryPreferences.h"
#include "library/LibraryStore.h"
#include "model/AppSettingsService.h"
#include "model/UnitText.h"
#include "platform/BackgroundWork.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "ui/export/settings/CustomView.h"
#include "ui/import/ImportTexts.h"
#include "ui/queue/QueueDestinationPanel.h"

#include <QDir>
#include <QCoreApplication>
#include <QThreadPool>
#include <QtConcurrent>

namespace convert_sheet_model_detail {

QString convertText(const char* key, const char* english)
{
    return Localization::text(key, english);
}

QString convertFilled(const char* key, const char* english, const QStringList& values)
{
    return ImportTexts::fill(Localization::text(key, english), values);
}

// A pool apart from the global one, so a drive that is slow to answer does not hold up other work
// there.
QThreadPool& capacityPool()
{
    static BackgroundWork::Pool pool;
    return pool;
}

std::optional<QUrl> defaultChooseDestination(QWidget* parent)
{
    return QueueDestinationPanel::choose(parent);
}

// One enqueue run. It outlives the sheet when Cancel closes it early, so it
// holds only what it was given.
AsyncTask<> runEnqueue(LibraryConvertQueue::EnqueueBook enqueue, QList<QUuid> ids,
                       LibraryConvertQueue::EnqueueRequest shape, std::shared_ptr<const bool> cancelled,
                       std::function<void()> finished,
                       std::function<void(int queued, int total, int failed, int refused)> report)
{
    using Outcome = LibraryConvertQueue::EnqueueOutcome;
    int queued = 0;
    int failed = 0;
    int refused = 0; // the queue could not take them
    bool stoppedEarly = false;
    for (const QUuid& id : ids) {
        // Looked at between books: a book already handed to the queue is waited for, and the
        // cancel takes effect before the next one.
        if (*cancelled) {
            stoppedEarly = true;
            break;
        }
        // All requests of a run are the same but for the book id.
        LibraryConvertQueue::EnqueueRequest request = shape;
        request.bookID = id;
        const Outcome outcome = co_await enqueue(request);
        // A book already in the queue counts as queued. Of five books with three added, one
        // already there and one unreadable, `queued` ends at 4 and `failed` at 1.
        if (outcome == Outcome::queued || outcome == Outcome::alreadyQueued) {
            ++queued;
        } else if (outcome == Outcome::failed) {
            ++failed;
        } else if (outcome == Outcome::queueUnavailable) {
            ++refused;
        } else {
            // The outcome left is `cancelled`, no folder to write into. It ends the whole run,
            // whereas an unreadable or refused book is counted and passed over.
            stoppedEarly = true;
            break;
        }
    }
    Log::info(QStringLiteral("Library"),
              QStringLiteral("Convert Library queued %1 of %2 books (%3 could not be read, %4 refused by the queue)")
                  .arg(queued)
                  .arg(ids.size())
                  .arg(failed)
                  .arg(refused));
    // Comes before the report, so the sheet is dismissed before the alert is shown.
    finished();
    // A run in which every book was queued ends without an alert. A cancel that arrives during the
    // last book does not count as stopping early, since no book was left out.
    if (stoppedEarly || failed > 0 || refused > 0)
        report(queued, int(ids.size()), failed, refused);
}

} // namespace convert_sheet_model_detail

using convert_sheet_model_detail::convertFilled;
using convert_sheet_model_detail::convertText;

// Fills in the services a caller left empty, because calling an empty std::function throws. The
// queue functions get no substitute and are tested where they are used.
LibraryConvertSheetModel::LibraryConvertSheetModel(Services services, std::function<void()> onDismiss,
                                                   QObject* parent)
    : QObject(parent), m_services(std::move(services)), m_onDismiss(std::move(onDismiss))
{
    if (!m_services.chooseDestination)
        m_services.chooseDestination = convert_sheet_model_detail::defaultChooseDestination;
    if (!m_services.availableCapacity)
        m_services.availableCapacity = LibraryConvertPreflight::availableCapacity;
    // The export location comes first and the queue's output folder second. With neither, the
    // destination stays empty.
    m_destination = settings().resolveExportSaveLocation();
    if (!m_destination)
        m_destination = settings().resolveQueueOutputFolder();
}

// start() holds a copy of this flag and reads it after its wait, when the model may be gone.
LibraryConvertSheetModel::~LibraryConvertSheetModel()
{
    *m_alive = false;
}

AppSettingsService& LibraryConvertSheetModel::settings() const
{
    return m_services.settings ? *m_services.settings : AppSettingsService::shared();
}

LibrarySortOrder LibraryConvertSheetModel::sortOrder() const
{
    return LibraryPreferences::sortOrder(settings().defaults());
}

// Plans twice: at once with the reachability known so far, so the sheet has rows to show, and
// again when the files have been checked.
AsyncTask<> LibraryConvertSheetModel::start()
{
    replan();
    QPointer<LibraryStore> store = m_services.store;
    if (!store)
        co_return;
    // Copied into the coroutine's own frame, because reading m_alive after the wait would touch a
    // deleted object if the sheet had closed.
    const std::shared_ptr<bool> alive = m_alive;
    co_await store->refreshAllReachability();
    if (*alive)
        replan();
}

// The bitrate used for size estimates. When books keep their own settings the balanced preset
// stands in for them, and a preset without a constant bitrate counts as 96 kbps.
int LibraryConvertSheetModel::estimatingBitrateKbps() const
{
    const ExportSettings::Preset preset = m_applyPresetToAll ? m_preset : ExportSettings::Preset::balanced;
    const std::optional<std::int64_t> kbps = ExportSettings::forPreset(preset).cbrBitrateKbps;
    return kbps ? int(*kbps) : 96;
}

// Makes the plan anew from the current choices. Every setter that affects the rows ends here, and
// so does start().
void LibraryConvertSheetModel::replan()
{
    // The new plan knows nothing of the user's ticks, so the unticked books are collected first.
    // Rows that cannot be acted on are left out: otherwise a skipped book that becomes actionable
    // would be forced off although nobody unticked it.
    QSet<QUuid> unticked;
    for (const LibraryConvertPreflight::Row& row : m_plan.rows)
        if (row.action.isActionable() && !row.isIncluded)
            unticked.insert(row.id);

    const QSet<QUuid> queued = m_services.queuedBookIDs ? m_services.queuedBookIDs() : QSet<QUuid>();
    if (m_services.store)
        m_plan = LibraryConvertPreflight::plan(m_services.store->summaries(), m_services.store->reachability(), queued,
                                               m_target, estimatingBitrateKbps(), m_copyBooksAlreadyInTarget,
                                               m_applyPresetToAll, sortOrder());
    else
        m_plan = {};
    if (!unticked.isEmpty()) {
        for (LibraryConvertPreflight::Row& row : m_plan.rows)
            if (unticked.contains(row.id))
                row.isIncluded = false;
        // The totals were worked out with those books included and have to be made again.
        m_plan = m_plan.recomputed();
    }
    // Announced before the space check, so the rows appear without waiting for the drive.
    emit changed();
    refreshSpaceWarning();
}

void LibraryConvertSheetModel::refreshSpaceWarning()
{
    // Without a folder or an estimate there is nothing to compare. An existing warning is
    // withdrawn, and `changed` is emitted just in that case.
    if (!m_destination || m_plan.estimatedBytes <= 0) {
        if (m_spaceWarningText) {
            m_spaceWarningText.reset();
            emit changed();
        }
        return;
    }
    // The worker gets copies, as it must not read members that the GUI thread may change or
    // destroy meanwhile.
    const QUrl folder = *m_destination;
    const std::int64_t needed = m_plan.estimatedBytes;
    const auto capacity = m_services.availableCapacity;
    QPointer<LibraryConvertSheetModel> self(this);
    // Checks are neither cancelled nor ordered: each writes its verdict when it
    // ends. The verdict is posted to the GUI thread, where it is dropped once
    // the model is gone or the destination it was asked for is no longer the
    // chosen one (a late check must not warn about a folder left behind).
    QObject* gui = QCoreApplication::instance();
    (void)QtConcurrent::run(&convert_sheet_model_detail::capacityPool(), [capacity, folder, self, needed, gui] {
        // Runs on the worker, so the capacity function has to be callable off the GUI thread.
        const std::optional<std::int64_t> available = capacity(folder);
        if (!gui)
            return;
        // The application object is the context because it lives on the GUI thread and does not go
        // away with the sheet. The weak pointer is tested there and not on the worker.
        QMetaObject::invokeMethod(
            gui,
            [self, folder, needed, available] {
                if (!self || self->m_destination != folder)
                    return;
                self->m_spaceWarningText = spaceWarning(spaceVerdict(available, needed), available);
                emit self->changed();
            },
            Qt::QueuedConnection);
    });
}

// Like the three setters after it, this returns when the value is unchanged, which spares a new
// plan and a redraw.
void LibraryConvertSheetModel::setTarget(OutputFormat target)
{
    if (target == m_target)
        return;
    m_target = target;
    replan();
}

void LibraryConvertSheetModel::setApplyPresetToAll(bool on)
{
    if (on == m_applyPresetToAll)
        return;
    m_applyPresetToAll = on;
    replan();
}

void LibraryConvertSheetModel::setPreset(ExportSettings::Preset preset)
{
    if (preset == m_preset)
        return;
    m_preset = preset;
    replan();
}

void LibraryConvertSheetModel::setCopyBooksAlreadyInTarget(bool on)
{
    if (on == m_copyBooksAlreadyInTarget)
        return;
    m_copyBooksAlreadyInTarget = on;
    replan();
}

// Changes one row and the totals without making a new plan. An unknown id, a row that cannot be
// acted on or a tick that is already right changes nothing and emits nothing.
void LibraryConvertSheetModel::setIncluded(const QUuid& book, bool included)
{
    bool changedRow = false;
    for (LibraryConvertPreflight::Row& row : m_plan.rows)
        if (row.id == book && row.action.isActionable() && row.isIncluded != included) {
            row.isIncluded = included;
            changedRow = true;
        }
    if (!changedRow)
        return;
    m_plan = m_plan.recomputed();
    emit changed();
}

void LibraryConvertSheetModel::setDestination(std::optional<QUrl> folder)
{
    m_destination = std::move(folder);
    emit changed();
    refreshSpaceWarning();
}

// Dismissing the chooser keeps the present folder. A chosen one is also saved as the queue's
// output folder, the second place the constructor looks.
void LibraryConvertSheetModel::chooseDestination(QWidget* parent)
{
    const std::optional<QUrl> chosen = m_services.chooseDestination(parent);
    if (!chosen)
        return;
    settings().saveQueueOutputFolder(*chosen);
    setDestination(*chosen);
}

void LibraryConvertSheetModel::cancel()
{
    // Kept in the model as well, so a run started after the cancel begins as cancelled and queues
    // nothing.
    m_cancelled = true;
    if (m_run)
        m_run->cancelled = true;
    // Called last, since the dismiss action may schedule this model's deletion.
    if (m_onDismiss)
        m_onDismiss();
}

AsyncTask<> LibraryConvertSheetModel::enqueueAll()
{
    if (!m_services.enqueueBook || !isPrimaryEnabled())
        co_return;
    m_enqueueing = true;
    emit changed();

    // Carries either full settings or just a forced format, never both, depending on whether one
    // preset applies to all.
    LibraryConvertQueue::EnqueueRequest shape;
    if (m_applyPresetToAll) {
        ExportSettings settings = ExportSettings::forPreset(m_preset);
        // The preset's own format gives way to the chosen target.
        settings.outputFormat = m_target;
        shape.settings = settings;
    } else {
        shape.forcedFormat = m_target;
    }
    shape.destination = m_destination;
    m_run = std::make_shared<RunState>();
    m_run->cancelled = m_cancelled;
    // Points at the flag but shares ownership of the whole RunState, so the run can still read it
    // after the model is deleted.
    const auto cancelled = std::shared_ptr<const bool>(m_run, &m_run->cancelled);

    QPointer<LibraryConvertSheetModel> self(this);
    // Copied because `finished` may run after the model is gone; the model itself is reached
    // through the weak pointer.
    const std::function<void()> dismiss = m_onDismiss;
    const std::function<void()> finished = [self, dismiss] {
        if (self) {
            self->m_enqueueing = false;
            emit self->changed();
        }
        // The sheet closes at the end of every run, also when it was closed already.
        if (dismiss)
            dismiss();
    };
    auto alert = m_services.showAlert;
    const std::function<void(int, int, int, int)> report = [alert](int queued, int total, int failed, int refused) {
        // Passed as a function, so the texts are made when the alert calls it. It captures just
        // the four counts and needs no model.
        auto texts = [queued, total, failed, refused] { return resultAlertText(queued, total, failed, refused); };
        if (alert)
            alert(texts);
        else
            LibraryFlowAlert::show(texts);
    };
    // The ids are taken once here, so ticks changed later do not affect this run.
    co_await convert_sheet_model_detail::runEnqueue(m_services.enqueueBook, m_plan.includedBookIDs(), shape, cancelled, finished, report);
}

// ------------------------------------------------------------------- texts

QString LibraryConvertSheetModel::title()
{
    return convertText("library.convert.title", "Convert Library");
}

QString LibraryConvertSheetModel::subtitle()
{
    return convertText("library.convert.subtitle",
                "Books are added to the build queue. Your original files are never changed.");
}

QString LibraryConvertSheetModel::formatTitle(OutputFormat format)
{
    return LibraryConvertPreflight::extension(format).toUpper();
}

// A book to build reads like "MP3 → M4B", and one to copy just says so. Skipped books and those
// needing attention leave the first switch and are described by their reason in the second.
QString LibraryConvertSheetModel::rowDetailText(const LibraryConvertPreflight::Row& row, OutputFormat target)
{
    switch (row.action.kind) {
    case LibraryConvertPreflight::Action::Kind::build:
        return (row.sourceFormat ? row.sourceFormat->toUpper() : convertText("library.convert.source.unknown", "Source"))
            + QStringLiteral(" → ") + formatTitle(target);
    case LibraryConvertPreflight::Action::Kind::copy:
        return convertText("library.convert.action.copy", "Copy");
    case LibraryConvertPreflight::Action::Kind::skip:
    case LibraryConvertPreflight::Action::Kind::attention:
        break;
    }
    switch (row.action.reason) {
    case LibraryConvertPreflight::Reason::needsAttention: return convertText("library.convert.reason.attention", "Needs attention");
    case LibraryConvertPreflight::Reason::sourcesUnavailable: return convertText("library.convert.reason.unavailable", "Files unavailable");
    case LibraryConvertPreflight::Reason::alreadyQueued: return convertText("library.convert.reason.queued", "Already in the queue");
    case LibraryConvertPreflight::Reason::alreadyInTargetFormat:
        return convertFilled("library.convert.reason.sameFormat.format", "Already %@", {formatTitle(target)});
    case LibraryConvertPreflight::Reason::noAudioFiles: return convertText("library.convert.reason.noAudio", "No audio files");
    }
    return {};
}

// Units are decimal: 1,500,000,000 bytes are passed on as 1.5 gigabytes, while 999,999,999 bytes
// still count in megabytes.
QString LibraryConvertSheetModel::sizeText(std::int64_t bytes)
{
    if (bytes > 999'999'999)
        return UnitText::of(double(bytes) / 1'000'000'000.0, 1, UnitText::Unit::gigabytes);
    return UnitText::of(double(bytes) / 1'000'000.0, 0, UnitText::Unit::megabytes);
}

// The build count is present even at 0, the other parts when they are above 0. An English result
// could begin "3 will build · 2 skipped".
QString LibraryConvertSheetModel::summaryText() const
{
    QStringList parts;
    parts << ImportTexts::fillPlural("library.convert.summary.build.format", m_plan.willBuild, "%d will build", "%d will build");
    if (m_plan.skipped > 0)
        parts << ImportTexts::fillPlural("library.convert.summary.skipped.format", m_plan.skipped, "%d skipped", "%d skipped");
    if (m_plan.needsAttention > 0)
        parts << ImportTexts::fillPlural("library.convert.summary.attention.format", m_plan.needsAttention, "%d needs attention",
                               "%d need attention");
    if (m_plan.estimatedBytes > 0) {
        const QString size = sizeText(m_plan.estimatedBytes);
        // Books of unknown length make the estimate a lower bound, and the wording says so.
        parts << (m_plan.hasUnknownDurations
                      ? convertFilled("library.convert.summary.sizeAtLeast.format", "at least ~%@", {size})
                      : QStringLiteral("~") + size);
    }
    return parts.join(QStringLiteral(" · "));
}

QString LibraryConvertSheetModel::copyCheckboxTitle() const
{
    return convertFilled("library.convert.copyExisting.format", "Also copy books already in %@", {formatTitle(m_target)});
}

// Shows the last folder of the path. cleanPath() drops a trailing slash, so "/Media/Books/" gives
// "Books" and not an empty name; the root "/" has no last part and is shown whole.
QString LibraryConvertSheetModel::destinationText() const
{
    if (!m_destination)
        return convertText("library.convert.destination.none", "Choose a folder…");
    const QString path = QDir::cleanPath(m_destination->toLocalFile());
    const QString name = path.section(u'/', -1);
    return name.isEmpty() ? path : name;
}

QString LibraryConvertSheetModel::primaryTitle() const
{
    return convertFilled("library.convert.addToQueue.format", "Add %d to Queue", {QString::number(m_plan.willBuild)});
}

QString LibraryConvertSheetModel::emptyLibraryText()
{
    return convertText("library.sidebar.empty.title", "Your library is empty");
}

QString LibraryConvertSheetModel::presetDisplayName(ExportSettings::Preset preset)
{
    return CustomTabTexts::presetDisplayName(preset);
}

// With 5,000,000,000 bytes needed, 4,900,000,000 free is insufficient, 5,000,000,000 up to
// 6,999,999,999 is tight, and from 7,000,000,000 it fits. No capacity or nothing needed gives
// `unknown`.
LibraryConvertSheetModel::SpaceVerdict LibraryConvertSheetModel::spaceVerdict(std::optional<std::int64_t> capacity,
                                                                              std::int64_t needed)
{
    if (!capacity || needed < 1)
        return SpaceVerdict::unknown;
    if (*capacity < needed)
        return SpaceVerdict::insufficient;
    if (*capacity < needed + 2'000'000'000)
        return SpaceVerdict::tight;
    return SpaceVerdict::fits;
}

std::optional<QString> LibraryConvertSheetModel::spaceWarning(SpaceVerdict verdict,
                                                              std::optional<std::int64_t> capacity)
{
    // The fallback to 0 does not reach the user by way of spaceVerdict(): a missing capacity gives
    // `unknown`, which has no text.
    const QString free = sizeText(capacity.value_or(0));
    switch (verdict) {
    case SpaceVerdict::tight:
        return convertFilled("library.convert.space.tight.format", "Only %@ free on that drive — this will fit, but barely.",
                      {free});
    case SpaceVerdict::insufficient:
        return convertFilled("library.convert.space.insufficient.format",
                      "Not enough room: %@ free. Some books will fail partway.", {free});
    case SpaceVerdict::fits:
    case SpaceVerdict::unknown:
        break;
    }
    return std::nullopt;
}

// The first sentence is always there and takes its plural form from the total; its numbered
// placeholders let a translation swap the two counts. A run the user cancels after two of five
// books reads "Queued 2 of 5 books." and gains a sentence for unreadable or refused books if there
// were some.
LibraryFlowAlert::Texts LibraryConvertSheetModel::resultAlertText(int queued, int total, int failed, int refused)
{
    LibraryFlowAlert::Texts texts;
    texts.message = title();
    texts.informative =
        ImportTexts::fill(Localization::plural("library.convert.result.format", total, "Queued %1$d of %2$d book.",
                                               "Queued %1$d of %2$d books."),
                          {Localization::number(queued), Localization::number(total)});
    if (failed > 0)
        texts.informative += QLatin1Char(' ')
            + ImportTexts::fillPlural("library.convert.result.failed.format", failed, "%d could not be read.",
                            "%d could not be read.");
    if (refused > 0)
        texts.informative += QLatin1Char(' ')
            + ImportTexts::fillPlural("library.convert.result.queueUnavailable.format", refused,
                                      "%d could not be queued: the build queue is not available.",
                                      "%d could not be queued: the build queue is not available.");
    return texts;
}
