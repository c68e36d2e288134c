#pragma once

// The model behind the Speed settings: the machine's facts, the "Parallel
// encoders" preference and the export speed test with its progress, result,
// recommendation, stored report and shareable results text. Lives on the main
// thread; the test runs on a background thread.

#include "export/speedtest/ExportBenchmarkService.h"
#include "platform/ExportHardwareFacts.h"
#include "model/Bookmark.h"

#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

// Carries "PerformanceBenchmark.didReset": the settings window's reset posts
// it after it removed the stored report.
class PerformanceBenchmarkNotifier : public QObject {
    Q_OBJECT
public:
    static PerformanceBenchmarkNotifier& instance();
    void postDidReset() { emit didReset(); }
signals:
    void didReset();
};

class PerformanceBenchmarkViewModel : public QObject {
    Q_OBJECT
public:
    struct Idle {
        bool operator==(const Idle&) const = default;
    };
    struct Running {
        ExportBenchmarkProgress progress;
        bool operator==(const Running&) const = default;
    };
    struct Done {
        ExportBenchmarkReport report;
        bool operator==(const Done&) const = default;
    };
    struct Failed {
        QString message;
        bool operator==(const Failed&) const = default;
    };
    using State = std::variant<Idle, Running, Done, Failed>;

    // The preference of the parallel encoders (below 1 or absent: automatic).
    static constexpr const char* workerCountKey = "export.workerCount";

    // Makes the service of one test (default: a fresh ffmpeg runner that finds ffmpeg itself).
    using ServiceFactory = std::function<std::unique_ptr<ExportBenchmarkService>()>;

    explicit PerformanceBenchmarkViewModel(QObject* parent = nullptr);
    ~PerformanceBenchmarkViewModel() override;

    const State& state() const { return m_state; }
    int workerSetting() const { return m_workerSetting; }
    void setWorkerSetting(int value);

    int performanceCores() const { return m_facts.performanceCores; }
    int efficiencyCores() const { return m_facts.efficiencyCores; }
    int totalCores() const { return m_facts.activeCores; }
    const QString& chipName() const { return m_facts.chipName; }
    const QString& hardwareModel() const { return m_facts.hardwareModel; }
    int memoryGB() const { return m_facts.memoryGB; }
    int autoWorkers() const { return ExportHardwareFacts::automaticWorkerCount(m_facts.performanceCores); }

    void runSpeedTest(const QList<BenchmarkSource>& sources);
    // The files and folders the user chose: expanded, examined, then tested
    // when they hold at least 180 s of audio.
    void runOnChosenItems(const QList<QUrl>& items);
    void cancel();
    void saveWorkerSetting();
    QList<int> workerOptions() const;
    void applyRecommendation();
    bool isRecommendationApplied() const;
    bool isOvercommitted() const;
    QList<BenchmarkSource> loadedBookSources() const;
    bool hasLoadedBookSources() const;
    QString runButtonTitle() const;
    QString rerunButtonTitle() const;
    std::optional<QString> resultsText() const;
    // The bound of isOvercommitted: the performance cores, or the finished
    // test's best count when that is larger.
    int safeWorkerMaximum() const;

    enum class MailResult { opened, noResults, noLink, notOpened };
    // A new mail message to support with the results text as its body,
    // handed to the mail program.
    MailResult composeResultsEmail() const;

    static bool hasStoredReport(QSettings& store);
    static std::optional<ExportBenchmarkReport> loadStoredReport(QSettings& store);
    static void saveReport(const ExportBenchmarkReport& report, QSettings& store);
    static QStringList expandAudioFiles(const QList<QUrl>& items);
    static QString makeResultsText(const QString& chipName, const QString& hardwareModel, int performanceCores,
                                   int efficiencyCores, int totalCores, int memoryGB, int autoWorkers,
                                   const ExportBenchmarkReport& report);
    static QString formatThroughput(double mbps);

    // Seams to the rest of the application.
    void setServiceFactory(ServiceFactory factory) { m_serviceFactory = std::move(factory); }
    // The chapters of the book open in the main window (none: no book).
    void setLoadedBookProvider(std::function<QList<Bookmark>()> provider) { m_loadedBook = std::move(provider); }
    // Makes the support mail link for a subject suffix and body (none: no link).
    void setMailLinkMaker(std::function<std::optional<QUrl>(const QString& subjectSuffix, const QString& body)> maker)
    {
        m_mailLinkMaker = std::move(maker);
    }
    // Hands a link to the desktop; false when nothing took it.
    void setUrlOpener(std::function<bool(const QUrl&)> opener) { m_urlOpener = std::move(opener); }
    // Reads a file's duration in seconds (none when it cannot be read).
    void setDurationReader(std::function<std::optional<double>(const QString&)> reader)
    {
        m_durationReader = std::move(reader);
    }
    // Overrides the machine facts (tests).
    void setHardwareFacts(const ExportHardwareFacts& facts) { m_facts = facts; }

signals:
    void stateChanged();
    void workerSettingChanged();
    // A text for screen readers.
    void announcement(const QString& text);

private:
    void setState(State state);
    void handleProgress(const ExportBenchmarkProgress& progress);

    State m_state = Idle{};
    int m_workerSetting = 0;
    std::shared_ptr<FFmpegCancellationToken> m_cancelToken;
    std::shared_ptr<std::atomic<bool>> m_prepareCancelled;
    ExportHardwareFacts m_facts;
    ServiceFactory m_serviceFactory;
    std::function<QList<Bookmark>()> m_loadedBook;
    std::function<std::optional<QUrl>(const QString&, const QString&)> m_mailLinkMaker;
    std::function<bool(const QUrl&)> m_urlOpener;
    std::function<std::optional<double>(const QString&)> m_durationReader;
};
