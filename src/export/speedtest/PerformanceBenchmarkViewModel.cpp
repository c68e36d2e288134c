/*
 * Runs the export speed test off the main thread and keeps its outcome as one state: idle,
 * running, done or failed. Chosen files and folders are first expanded and measured on a
 * background thread, and the readable ones then go to runSpeedTest, which a caller may also use
 * directly. Background code never touches the model itself: it posts closures to the main thread,
 * and these check that the model still exists. Cancelling works through shared flags that both
 * sides hold, so neither has to wait for the other. The finished report is kept in the settings,
 * restored by the constructor, and feeds the recommendation and the results text.
 */
#include "export/speedtest/PerformanceBenchmarkViewModel.h"

#include "export/HardwareInfo.h"
#include "media/LibavAudioInspector.h"
#include "platform/BackgroundWork.h"
#include "platform/Localization.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFileInfo>
#include <QSet>
#include <QThread>

#include <cmath>

namespace benchmark_model_detail {

// The entries are lower case and without a dot, so a suffix must be lowered before it is looked
// up. The set filters only what is found inside folders.
const QSet<QString>& audioExtensions()
{
    static const QSet<QString> extensions{"mp3", "m4a", "m4b", "aac", "mp4", "flac", "wav", "aif", "aiff",
                                          "aifc", "ogg", "oga", "opus", "wma", "caf", "alac"};
    return extensions;
}

std::optional<double> readDuration(const QString& path)
{
    // Any failure becomes "no duration", so one unreadable file is skipped by the caller instead
    // of ending the whole preparation. The time limit is set per file, as a folder may hold many.
    try {
        LibavAudioInspector inspector;
        inspector.setTimeLimit(std::chrono::seconds(10));
        const double seconds = inspector.inspect(path).duration;
        // Infinite, NaN, zero and negative lengths are all refused, since one NaN would spoil the
        // sum that is later compared with 180.
        return std::isfinite(seconds) && seconds > 0 ? std::optional<double>(seconds) : std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

// Queues the work on the thread of the context object and returns at once. Closures posted from
// one thread to the same object run in the order they were posted, so a test's progress arrives
// before its result. Callers pass the application object as context, because the model may be
// destroyed while the worker still runs.
template <class Work>
void onMain(QObject* context, Work work)
{
    QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
}

} // namespace benchmark_model_detail

PerformanceBenchmarkNotifier& PerformanceBenchmarkNotifier::instance()
{
    // Created on first use and not deleted, so it is still there for models that are destroyed
    // late in the shutdown.
    static auto* notifier = new PerformanceBenchmarkNotifier();
    return *notifier;
}

PerformanceBenchmarkViewModel::PerformanceBenchmarkViewModel(QObject* parent)
    : QObject(parent),
      m_facts(ExportHardwareFacts::hasProvider() ? ExportHardwareFacts::current() : HardwareInfo::machineFacts())
{
    QSettings store;
    const int stored = store.value(QLatin1String(workerCountKey), 0).toInt();
    // Zero and negative values mean automatic, and a larger count is cut to the active cores: a
    // stored 12 on a machine with 8 becomes 8. The stored value itself is left as it is.
    m_workerSetting = stored < 1 ? 0 : std::min(stored, m_facts.activeCores);
    // Assigned directly instead of through setState, as nothing can be connected to the signals
    // yet.
    if (auto report = loadStoredReport(store))
        m_state = Done{*report};
    // A reset during a test leaves the running state alone, so the progress stays visible and the
    // test can still deliver its result.
    connect(&PerformanceBenchmarkNotifier::instance(), &PerformanceBenchmarkNotifier::didReset, this, [this] {
        if (!std::holds_alternative<Running>(m_state))
            setState(Idle{});
    });
}

// Only asks the background work to stop and does not wait for it. The worker holds its own
// references to the flag and the token, so both outlive the model for as long as they are needed.
PerformanceBenchmarkViewModel::~PerformanceBenchmarkViewModel()
{
    if (m_prepareCancelled)
        m_prepareCancelled->store(true);
    if (m_cancelToken)
        m_cancelToken->cancel();
}

void PerformanceBenchmarkViewModel::setState(State state)
{
    m_state = std::move(state);
    emit stateChanged();
}

// The value is written to the settings before the signal goes out, so a listener that reads the
// settings sees the new one.
void PerformanceBenchmarkViewModel::setWorkerSetting(int value)
{
    m_workerSetting = value;
    saveWorkerSetting();
    emit workerSettingChanged();
}

// Progress queued before a cancel can arrive after it. Accepting it only while running keeps it
// from turning an idle or finished state back into a running one.
void PerformanceBenchmarkViewModel::handleProgress(const ExportBenchmarkProgress& progress)
{
    if (std::holds_alternative<Running>(m_state))
        setState(Running{progress});
}

// An empty list leaves the state unchanged. Otherwise the test runs on a background thread and
// ends in Done, Failed or, after a cancel, Idle.
void PerformanceBenchmarkViewModel::runSpeedTest(const QList<BenchmarkSource>& sources)
{
    using namespace benchmark_model_detail;
    if (sources.isEmpty())
        return;
    // Each run gets a token of its own, so a token cancelled earlier cannot stop a new test. The
    // member is for cancel and the destructor, the captured copy for the worker.
    auto token = std::make_shared<FFmpegCancellationToken>();
    m_cancelToken = token;
    // Set before the worker starts, because handleProgress ignores updates that do not find a
    // running state.
    setState(Running{ExportBenchmarkProgress{{ExportBenchmarkPhase::MeasuringDisk{}}, 0.0}});
    auto factory = m_serviceFactory;
    // The pointer is copied on the worker but tested and used only on the main thread, where it
    // becomes null when the model is destroyed.
    QPointer<PerformanceBenchmarkViewModel> self(this);
    QObject* app = QCoreApplication::instance();
    BackgroundWork::detach([self, app, token, factory, sources] {
        std::unique_ptr<ExportBenchmarkService> service
            = factory ? factory() : std::make_unique<ExportBenchmarkService>(std::make_shared<FFmpegWrapper>());
        const auto progress = [self, app](const ExportBenchmarkProgress& p) {
            onMain(app, [self, p] {
                if (self)
                    self->handleProgress(p);
            });
        };
        try {
            const ExportBenchmarkReport report = service->run(sources, *token, progress);
            // Only the state change and the announcement depend on the model. The report is saved
            // even when the model is gone by then, so the next one can restore it.
            onMain(app, [self, report] {
                if (self)
                    self->setState(Done{report});
                QSettings store;
                saveReport(report, store);
                const int workers = report.bestWorkers;
                // A recommended setting of 0 stands for automatic. The count spoken is the best
                // worker count in both cases, as "0 encoders" would tell the listener nothing.
                const QString text = report.recommendedSetting != 0
                    ? Localization::plural("settings.performance.test.a11y.doneRec", workers,
                                           "Speed test complete. %d encoder recommended.",
                                           "Speed test complete. %d encoders recommended.",
                                           "VoiceOver announcement when the test finishes; %d = recommended count")
                    : Localization::plural("settings.performance.test.a11y.doneAuto", workers,
                                           "Speed test complete. Auto (%d encoder) recommended.",
                                           "Speed test complete. Auto (%d encoders) recommended.",
                                           "VoiceOver announcement when the test finishes and Auto wins; %d = count");
                // The number is put in here in its localized form. With 4 workers recommended, the
                // English text becomes "Speed test complete. 4 encoders recommended."
                if (self)
                    emit self->announcement(QString(text).replace(QStringLiteral("%d"), Localization::number(workers)));
            });
        } catch (const ExportBenchmarkError& e) {
            // A cancel is not a failure: the state returns to idle without a message or an
            // announcement.
            if (e.kind() == ExportBenchmarkError::Kind::cancelled) {
                onMain(app, [self] {
                    if (self)
                        self->setState(Idle{});
                });
                return;
            }
            // Copied out now, because the exception no longer exists when the queued closure runs.
            const QString message = e.description();
            onMain(app, [self, message] {
                if (!self)
                    return;
                self->setState(Failed{message});
                emit self->announcement(Localization::text("settings.performance.test.a11y.failed", "Speed test failed",
                                                           "VoiceOver announcement when the test fails"));
            });
        } catch (const std::exception& e) {
            const QString message = QString::fromUtf8(e.what());
            onMain(app, [self, message] {
                if (!self)
                    return;
                self->setState(Failed{message});
                emit self->announcement(Localization::text("settings.performance.test.a11y.failed", "Speed test failed",
                                                           "VoiceOver announcement when the test fails"));
            });
        }
    });
}

// Static, so the worker can call it without touching the model. Directly chosen files are passed
// on whatever their extension, and folders are searched with all their subfolders.
QStringList PerformanceBenchmarkViewModel::expandAudioFiles(const QList<QUrl>& items)
{
    QStringList out;
    for (const QUrl& url : items) {
        const QString path = url.toLocalFile();
        const QFileInfo info(path);
        // A path that does not exist is not a folder either and is passed on too. The duration
        // reader then decides about it.
        if (!info.isDir()) {
            out << path;
            continue;
        }
        QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            // The suffix is the part after the last dot, so "Book.Part1.MP3" is looked up as
            // "mp3".
            if (benchmark_model_detail::audioExtensions().contains(QFileInfo(file).suffix().toLower()))
                out << file;
        }
    }
    return out;
}

// Works in two stages: the worker expands the items and reads the durations, then a closure on the
// main thread checks the total and hands over to runSpeedTest. An empty choice changes nothing.
void PerformanceBenchmarkViewModel::runOnChosenItems(const QList<QUrl>& items)
{
    using namespace benchmark_model_detail;
    if (items.isEmpty())
        return;
    setState(Running{ExportBenchmarkProgress{{ExportBenchmarkPhase::Preparing{}}, 0.0}});
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    m_prepareCancelled = cancelled;
    // The reader is copied on the main thread before the worker starts, so a later
    // setDurationReader does not affect a preparation under way.
    auto reader = m_durationReader ? m_durationReader : std::function<std::optional<double>(const QString&)>(readDuration);
    QPointer<PerformanceBenchmarkViewModel> self(this);
    QObject* app = QCoreApplication::instance();
    BackgroundWork::detach([self, app, items, cancelled, reader] {
        QList<BenchmarkSource> sources;
        for (const QString& file : expandAudioFiles(items)) {
            // Returns without posting anything, since cancel has already set the idle state.
            if (cancelled->load())
                return;
            if (const auto seconds = reader(file))
                sources << BenchmarkSource{QUrl::fromLocalFile(file), *seconds};
        }
        onMain(app, [self, cancelled, sources] {
            // Checked again on the main thread, because a cancel may come after the last file was
            // read but before this closure runs. Without it the test would start after the user
            // stopped it.
            if (!self || cancelled->load())
                return;
            double total = 0;
            for (const auto& s : sources)
                total += s.duration;
            // Files of 100 s and 79 s give 179 s and fail, while 100 s and 80 s just reach the
            // limit and are tested. Files without a readable duration are not in the sum.
            if (!sources.isEmpty() && total >= 180.0)
                self->runSpeedTest(sources);
            else
                self->setState(Failed{Localization::text(
                    "settings.performance.test.choiceTooShort",
                    "That audio is too short for a reliable test. Choose a book with at least a few minutes of audio.",
                    "Speed test error when the chosen audio is too short")});
        });
    });
}

// Covers both stages: the flag stops the preparation, the token the test. The state turns idle at
// once, without waiting for the worker to notice.
void PerformanceBenchmarkViewModel::cancel()
{
    if (m_prepareCancelled) {
        m_prepareCancelled->store(true);
        m_prepareCancelled.reset();
    }
    if (m_cancelToken)
        m_cancelToken->cancel();
    setState(Idle{});
}

void PerformanceBenchmarkViewModel::saveWorkerSetting()
{
    QSettings store;
    // Automatic is kept as a missing key, which the constructor reads back as 0.
    if (m_workerSetting < 1)
        store.remove(QLatin1String(workerCountKey));
    else
        store.setValue(QLatin1String(workerCountKey), m_workerSetting);
}

// Begins with 0 for automatic, followed by each count up to the active cores. Four cores give 0,
// 1, 2, 3, 4, and a core count of 0 still offers 0 and 1.
QList<int> PerformanceBenchmarkViewModel::workerOptions() const
{
    QList<int> out{0};
    for (int i = 1; i <= std::max(m_facts.activeCores, 1); ++i)
        out << i;
    return out;
}

// Without a finished test this does nothing. A recommendation of 0 switches to automatic and so
// removes the stored key.
void PerformanceBenchmarkViewModel::applyRecommendation()
{
    if (const auto* done = std::get_if<Done>(&m_state))
        setWorkerSetting(done->report.recommendedSetting);
}

bool PerformanceBenchmarkViewModel::isRecommendationApplied() const
{
    const auto* done = std::get_if<Done>(&m_state);
    return done && m_workerSetting == done->report.recommendedSetting;
}

int PerformanceBenchmarkViewModel::safeWorkerMaximum() const
{
    int limit = m_facts.performanceCores;
    // A measured result can raise the limit but not lower it: with 4 performance cores, a best
    // count of 6 gives 6 and a best count of 2 still gives 4.
    if (const auto* done = std::get_if<Done>(&m_state))
        limit = std::max(limit, done->report.bestWorkers);
    return limit;
}

// The automatic setting, 0, is never overcommitted. With a limit of 6, a setting of 7 is.
bool PerformanceBenchmarkViewModel::isOvercommitted() const
{
    return m_workerSetting >= 1 && m_workerSetting > safeWorkerMaximum();
}

// Lists each file once, in the order of first appearance. Several chapters may refer to the same
// file, and counting it again would inflate the total length. Without a provider the list is
// empty.
QList<BenchmarkSource> PerformanceBenchmarkViewModel::loadedBookSources() const
{
    if (!m_loadedBook)
        return {};
    QList<BenchmarkSource> out;
    QSet<QUrl> seen;
    for (const Bookmark& chapter : m_loadedBook())
        for (const Track& track : chapter.tracks) {
            if (seen.contains(track.url()))
                continue;
            seen.insert(track.url());
            out << BenchmarkSource{track.url(), track.duration()};
        }
    return out;
}

bool PerformanceBenchmarkViewModel::hasLoadedBookSources() const
{
    const auto sources = loadedBookSources();
    double total = 0;
    for (const auto& s : sources)
        total += s.duration;
    // The same 180 s limit as for chosen files, so both ways into the test demand the same amount
    // of audio.
    return !sources.isEmpty() && total >= 180.0;
}

QString PerformanceBenchmarkViewModel::runButtonTitle() const
{
    if (hasLoadedBookSources())
        return Localization::text("settings.performance.test.runNow", "Run Test",
                                  "Button that starts the speed test on the loaded book");
    return Localization::text("settings.performance.test.chooseAndRun", "Choose Book & Run Test",
                              "Button that opens an audio picker, then runs the speed test on the chosen files");
}

// Without enough loaded audio a rerun needs the file picker too, so the title falls back to the
// one for choosing a book.
QString PerformanceBenchmarkViewModel::rerunButtonTitle() const
{
    if (hasLoadedBookSources())
        return Localization::text("settings.performance.test.rerun", "Rerun Test",
                                  "Button that runs the speed test again on the loaded book");
    return runButtonTitle();
}

std::optional<QString> PerformanceBenchmarkViewModel::resultsText() const
{
    const auto* done = std::get_if<Done>(&m_state);
    if (!done)
        return std::nullopt;
    return makeResultsText(m_facts.chipName, m_facts.hardwareModel, m_facts.performanceCores, m_facts.efficiencyCores,
                           m_facts.activeCores, m_facts.memoryGB, autoWorkers(), done->report);
}

// The steps are tried in order and the first that fails decides the answer. A link maker that was
// not set counts as no link, and an opener that was not set as not opened.
PerformanceBenchmarkViewModel::MailResult PerformanceBenchmarkViewModel::composeResultsEmail() const
{
    const auto text = resultsText();
    if (!text)
        return MailResult::noResults;
    const std::optional<QUrl> url
        = m_mailLinkMaker ? m_mailLinkMaker(QStringLiteral("Speed Test Results"), *text) : std::nullopt;
    if (!url || !url->isValid())
        return MailResult::noLink;
    return m_urlOpener && m_urlOpener(*url) ? MailResult::opened : MailResult::notOpened;
}

// Tests only that the key exists. loadStoredReport can still return nothing when the content does
// not parse.
bool PerformanceBenchmarkViewModel::hasStoredReport(QSettings& store)
{
    return store.contains(QStringLiteral("export.benchmarkReport"));
}

std::optional<ExportBenchmarkReport> PerformanceBenchmarkViewModel::loadStoredReport(QSettings& store)
{
    const QVariant value = store.value(QStringLiteral("export.benchmarkReport"));
    if (!value.isValid())
        return std::nullopt;
    // With the last argument false, malformed text gives a discarded value instead of an
    // exception, so a damaged entry reads as no report.
    const Json j = Json::parse(value.toByteArray().toStdString(), nullptr, false);
    if (j.is_discarded())
        return std::nullopt;
    return ExportBenchmarkReport::fromJson(j);
}

void PerformanceBenchmarkViewModel::saveReport(const ExportBenchmarkReport& report, QSettings& store)
{
    // Saving is best effort. runSpeedTest calls this from a queued closure, where an exception
    // would escape into the event loop, and the result is already shown by then.
    try {
        store.setValue(QStringLiteral("export.benchmarkReport"), QByteArray::fromStdString(report.toJson().dump()));
    } catch (...) {
    }
}

QString PerformanceBenchmarkViewModel::formatThroughput(double mbps)
{
    // Written as a negation so that NaN takes this branch as well as zero and negative values.
    if (!(mbps > 0))
        return QStringLiteral("—");
    // For example 1500 becomes "1.5 GB/s" and 250.4 becomes "250 MB/s".
    if (mbps >= 1000)
        return QString::asprintf("%.1f GB/s", mbps / 1000.0);
    return QString::asprintf("%.0f MB/s", mbps);
}

QString PerformanceBenchmarkViewModel::makeResultsText(const QString& chipName, const QString& hardwareModel,
                                                       int performanceCores, int efficiencyCores, int totalCores,
                                                       int memoryGB, int autoWorkers, const ExportBenchmarkReport& report)
{
    QStringList lines;
    lines << QStringLiteral("Tolvane speed-test results — sharing so defaults can be tuned for this chip.") << QString();
    lines << QStringLiteral("Processor: ") + chipName;
    if (!hardwareModel.isEmpty())
        lines << QStringLiteral("Model: ") + hardwareModel;
    // Without efficiency cores a split would say nothing, so only the total is given. Otherwise
    // the line reads like "8 total — 4 performance + 4 efficiency".
    if (efficiencyCores < 1)
        lines << QStringLiteral("Cores: ") + QString::number(totalCores);
    else
        lines << QStringLiteral("Cores: %1 total — %2 performance + %3 efficiency")
                     .arg(totalCores)
                     .arg(performanceCores)
                     .arg(efficiencyCores);
    if (memoryGB >= 1)
        lines << QStringLiteral("Memory: %1 GB").arg(memoryGB);
    lines << QStringLiteral("Auto encoders: ") + QString::number(autoWorkers) << QString();
    lines << QStringLiteral("Throughput by encoder count (× realtime):");
    // Rounded to a whole factor and converted to an integer so that no decimals are printed: 4
    // workers at 41.6 give "4: ×42".
    for (const BenchmarkPassResult& p : report.passes)
        lines << QStringLiteral("  %1: ×%2").arg(p.workers).arg(qint64(std::round(p.throughput)));
    lines << QString();
    lines << QStringLiteral("Disk — book read: ") + formatThroughput(report.disk.readMBps) + QStringLiteral(", temp write: ")
            + formatThroughput(report.disk.writeMBps);
    // The best count is shown either way. A recommended setting of 0 with a best count of 4 gives
    // "Recommended: Auto (4 encoders)".
    if (report.recommendedSetting != 0)
        lines << QStringLiteral("Recommended: %1 encoders").arg(report.bestWorkers);
    else
        lines << QStringLiteral("Recommended: Auto (%1 encoders)").arg(report.bestWorkers);
    return lines.join(QLatin1Char('\n'));
}
