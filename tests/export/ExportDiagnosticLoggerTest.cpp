/*
 * Checks a process-wide logger through its public calls, reading back its lines in memory, its
 * file, what it feeds a listener and what it sends a window presenter. The logger outlives a
 * single test, so the fixture points it at a temporary folder before the body and ends the session
 * and detaches the callbacks afterwards. Listener and presenter calls may wait in the event loop,
 * so the tests run processEvents before they judge them. The two format tests use static functions
 * and need no session.
 */
#include "platform/ExportDiagnosticLogger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <thread>

namespace {

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override { ExportDiagnosticLogger::setLogFolder(m_dir.path()); }
    // Runs after the test's locals are gone. The callbacks capture such locals by reference, so
    // they have to be cleared before another test logs through the shared logger.
    void TearDown() override
    {
        ExportDiagnosticLogger::setLogFolder(QString());
        auto& logger = ExportDiagnosticLogger::shared();
        logger.endSession();
        logger.setOnLine(nullptr);
        logger.setOnSessionStart(nullptr);
        logger.setWindowPresenter(nullptr);
    }
    static QString fileText()
    {
        QFile f(ExportDiagnosticLogger::logFilePath());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QTemporaryDir m_dir;
};

class RecordingPresenter : public ExportDiagnosticLogWindowPresenter {
public:
    void showWindow(const QStringList& l) override { shown << l.size(); }
    void bringToFront() override { ++fronted; }
    void appendText(const QString& t) override { appended << t; }
    void retitleFinished() override { ++retitled; }
    QList<qsizetype> shown;
    int fronted = 0;
    QStringList appended;
    int retitled = 0;
};

} // namespace

TEST_F(LoggerTest, NothingIsRecordedWithoutASession)
{
    auto& logger = ExportDiagnosticLogger::shared();
    int calls = 0;
    logger.setOnLine([&](const QString&) { ++calls; });
    logger.log("dropped");
    logger.logRaw("dropped too");
    // Delivers whatever might be queued; otherwise the zero below could just mean that a call was
    // still waiting.
    QCoreApplication::processEvents();
    EXPECT_FALSE(logger.isActive());
    EXPECT_TRUE(logger.lines().isEmpty());
    EXPECT_EQ(calls, 0);
}

TEST_F(LoggerTest, SilentSessionRecordsAnonymisedLinesInMemoryFileAndFeed)
{
    auto& logger = ExportDiagnosticLogger::shared();
    QStringList fed;
    int starts = 0;
    logger.setOnLine([&](const QString& line) { fed << line; });
    logger.setOnSessionStart([&] { ++starts; });
    auto presenter = std::make_shared<RecordingPresenter>();
    logger.setWindowPresenter(presenter);

    logger.startSilentSession();
    ASSERT_TRUE(logger.isActive());
    EXPECT_TRUE(logger.isSilentMode());
    const QString home = QDir::homePath();
    // The home folder occurs twice, once followed by a slash and once at the end of the line. Just
    // the first is rewritten, because the match needs the slash.
    logger.log("Reading " + home + "/Books/a.m4a and " + home);
    logger.logRaw("raw line");
    QCoreApplication::processEvents();

    const QStringList lines = logger.lines();
    // The header is one entry although it spans many lines, so header, timed line and raw line
    // make three.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith(QString(40, '=') + "\nTolvane Diagnostic Log (anonymized)\n"));
    EXPECT_TRUE(lines[0].endsWith(QString(40, '=') + "\n"));
    EXPECT_TRUE(lines[0].contains("\nFFmpeg:     "));
    EXPECT_TRUE(lines[0].contains(" — x86_64\n") || lines[0].contains(" — arm64\n")) << lines[0].toStdString();
    EXPECT_FALSE(lines[0].contains("Sandbox:"));
    const QRegularExpression prefix(R"(^\[\+\d+\.\d{3}s\] Reading )");
    EXPECT_TRUE(prefix.match(lines[1]).hasMatch()) << lines[1].toStdString();
    EXPECT_FALSE(lines[1].contains(home + "/"));
    EXPECT_TRUE(lines[1].contains("/~user/Books/a.m4a"));
    EXPECT_TRUE(lines[1].endsWith(" and " + home)); // without its slash the home folder stays
    EXPECT_EQ(lines[2], QStringLiteral("raw line"));

    EXPECT_EQ(starts, 1);
    EXPECT_EQ(fed, lines);
    EXPECT_TRUE(presenter->appended.isEmpty()); // silent: no window
    // The header already ends in a line break and the join adds another, so an empty line follows
    // it in the file.
    EXPECT_EQ(fileText(), lines.join('\n') + "\n");

    logger.startSilentSession(); // already running: nothing changes
    EXPECT_EQ(logger.lines().size(), 3);
}

TEST_F(LoggerTest, MakingASilentSessionVisibleKeepsItsLines)
{
    auto& logger = ExportDiagnosticLogger::shared();
    auto presenter = std::make_shared<RecordingPresenter>();
    logger.setWindowPresenter(presenter);
    int starts = 0;
    logger.setOnSessionStart([&] { ++starts; });

    logger.startSilentSession();
    logger.log("one");
    logger.startSession();
    QCoreApplication::processEvents();
    EXPECT_FALSE(logger.isSilentMode());
    EXPECT_EQ(starts, 1);
    ASSERT_EQ(presenter->shown.size(), 1);
    EXPECT_EQ(presenter->shown[0], 2); // header and "one"
    logger.log("two");
    logger.logExportFinished();
    logger.startSession(); // visible: to the front
    QCoreApplication::processEvents();
    EXPECT_EQ(presenter->fronted, 1);
    EXPECT_EQ(presenter->retitled, 1);
    // Header and "one" went to showWindow, so just "two" and the finish line are appended. A line
    // that took both ways would appear twice in the window.
    ASSERT_EQ(presenter->appended.size(), 2);
    EXPECT_TRUE(presenter->appended[0].endsWith("] two\n"));
    EXPECT_TRUE(presenter->appended[1].contains("========== EXPORT FINISHED (total: "));

    // Closing the window stops recording but keeps the four lines (header, "one", "two", finish),
    // whereas endSession in the next test empties the list.
    logger.windowDidClose();
    EXPECT_FALSE(logger.isActive());
    EXPECT_EQ(logger.lines().size(), 4); // kept until the next start
    logger.log("after close");
    EXPECT_EQ(logger.lines().size(), 4);
}

TEST_F(LoggerTest, ANewSessionStartsWithAFreshFile)
{
    auto& logger = ExportDiagnosticLogger::shared();
    logger.startSilentSession();
    EXPECT_TRUE(ExportDiagnosticLogger::logFilePath().startsWith(m_dir.path()));
    logger.log("first session");
    // Ending clears the lines in memory and leaves the file, which stays readable until the next
    // start overwrites it.
    logger.endSession();
    EXPECT_TRUE(logger.lines().isEmpty());
    EXPECT_TRUE(fileText().contains("first session"));
    logger.startSilentSession();
    EXPECT_FALSE(fileText().contains("first session"));
    EXPECT_TRUE(fileText().startsWith(QString(40, '=')));
}

TEST_F(LoggerTest, ExportStartedLines)
{
    auto& logger = ExportDiagnosticLogger::shared();
    logger.startSilentSession();
    const QString folder = QDir::tempPath();
    logger.logExportStarted(folder);
    const QString all = logger.joinedLines();
    EXPECT_TRUE(all.contains("] ========== EXPORT STARTED =========="));
    EXPECT_TRUE(all.contains("] Export directory: "));
    EXPECT_TRUE(all.contains("] Dir writable: true"));
    EXPECT_TRUE(all.contains("] Free disk: "));
}

namespace {

// Counts the calls posted to the application object, as the logger hands
// its lines to the window's thread.
class PostedCalls : public QObject {
public:
    PostedCalls() { QCoreApplication::instance()->installEventFilter(this); }
    ~PostedCalls() override { QCoreApplication::instance()->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A filter on the application object also sees events bound for other objects of its
        // thread, so the receiver is compared as well. Queued calls arrive as MetaCall events.
        if (watched == QCoreApplication::instance() && event->type() == QEvent::MetaCall)
            ++count;
        // False lets the event go on to its receiver; true would swallow the very lines being
        // counted.
        return false;
    }
    int count = 0;
};

} // namespace

// A build of thousands of chapters lists each of them as it starts: the
// window's thread takes such a burst in one event, every line in order, and
// a session started meanwhile still starts the listener anew before its own
// lines.
TEST_F(LoggerTest, ABurstOfLinesFromAWorkerReachesTheListenerInOneEventAndInOrder)
{
    auto& logger = ExportDiagnosticLogger::shared();
    QStringList fed;
    logger.setOnLine([&](const QString& line) { fed << line; });
    logger.setOnSessionStart([&] { fed << QStringLiteral("<start>"); });
    logger.startSilentSession();
    QCoreApplication::processEvents();
    fed.clear();

    PostedCalls posted;
    constexpr int burst = 5000;
    std::thread worker([&] {
        for (int i = 0; i < burst; ++i)
            logger.logRaw(QString("Chapter[%1]").arg(i));
    });
    // This thread runs no events while it waits in join, so the 5000 lines pile up and the result
    // doesn't depend on timing.
    worker.join();
    QCoreApplication::processEvents();
    EXPECT_LE(posted.count, 1);
    ASSERT_EQ(fed.size(), burst);
    for (int i = 0; i < burst; ++i)
        ASSERT_EQ(fed[i], QString("Chapter[%1]").arg(i));

    // Lines of the session that ends and of the next one, none delivered yet.
    fed.clear();
    logger.logRaw(QStringLiteral("last of the first"));
    // Ending the session must not drop the line still waiting, and the next start must not
    // overtake it.
    logger.endSession();
    logger.startSilentSession();
    logger.logRaw(QStringLiteral("first of the second"));
    QCoreApplication::processEvents();
    ASSERT_EQ(fed.size(), 4);
    EXPECT_EQ(fed[0], QStringLiteral("last of the first"));
    EXPECT_EQ(fed[1], QStringLiteral("<start>"));
    EXPECT_TRUE(fed[2].contains(QStringLiteral("Tolvane Diagnostic Log")));
    EXPECT_EQ(fed[3], QStringLiteral("first of the second"));
}

TEST(ExportDiagnosticLoggerFormatTest, PrefixDurationsAndFreeSpace)
{
    EXPECT_EQ(ExportDiagnosticLogger::prefixedLine(1.25, "x"), QStringLiteral("[+1.250s] x"));
    struct D { double seconds; const char* text; };
    // The unit is chosen before rounding: 59.96 is below a minute and prints as 60.0s. From a
    // minute on fractions are cut, so 61.9 gives 1m 01s, and 3725 = 3600 + 2 * 60 + 5 gives 1h 02m
    // 05s.
    for (const D d : {D{59.96, "60.0s"}, D{61.9, "1m 01s"}, D{3725, "1h 02m 05s"}, D{0, "0.0s"}})
        EXPECT_EQ(ExportDiagnosticLogger::durationText(d.seconds), QString::fromUtf8(d.text)) << d.seconds;
    const qint64 g = qint64(1) << 30;
    struct F { qint64 bytes; const char* bucket; };
    // Lower bounds belong to their bucket: 5 * g falls in 5–20 GB, one byte under 20 * g still
    // does, and 20 * g moves up.
    for (const F f : {F{4 * g, "< 5 GB (LOW)"}, F{5 * g, "5–20 GB"}, F{20 * g - 1, "5–20 GB"}, F{20 * g, "20–100 GB"},
                      F{100 * g, "> 100 GB"}})
        EXPECT_EQ(ExportDiagnosticLogger::freeSpaceBucket(f.bytes), QString::fromUtf8(f.bucket)) << f.bytes;
}

TEST(ExportDiagnosticLoggerFormatTest, AnonymiseReplacesTheHomeFolder)
{
    const QString home = QDir::homePath();
    // Two of the three occurrences are followed by a slash and are replaced. Matching the bare
    // path would also damage the third, a neighbouring folder's name.
    const QString anonymous = ExportDiagnosticLogger::anonymize(home + "/a " + home + "/b " + home + "x/c");
    EXPECT_FALSE(anonymous.contains(home + "/"));
    EXPECT_EQ(anonymous.count("/~user/"), 2);
    EXPECT_TRUE(anonymous.endsWith(home + "x/c")); // another folder that only starts alike
}
