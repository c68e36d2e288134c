#include "media/FFmpegConfigurationService.h"
#include "platform/BackgroundWork.h"
#include "platform/ExportDiagnosticLogger.h"
#include "platform/Localization.h"
#include "ui/components/AccessibleTree.h"
#include "ui/components/ControlKeys.h"
#include "ui/components/FocusChain.h"
#include "ui/components/FocusRingStyle.h"
#include "ui/components/Mnemonics.h"
#include "ui/components/TabKeys.h"
#include "TestSoundServer.h"

#include <QApplication>
#include <QCursor>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gmock/gmock.h>

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

// Every test executable runs with a QApplication on the offscreen platform
// and with QStandardPaths in test mode, so no test touches the user's files
// or settings; the build's Tools folder (ffmpeg link and the project's own
// tools) is found also when the runner passes no environment.
//
// Each test process gets a home folder of its own, removed when it ends (or,
// when it ended abruptly, by the next test process that starts): the
// runner starts many test processes at once, and a start-up sweep or a settings
// write in one must never reach the files another is working on. Child processes
// a test starts inherit it, so they see the same folders as their parent.
namespace {

const QString homePrefix = QStringLiteral("tolvane-test-home-");

// Homes of test processes that ended without removing theirs (a crash, an
// abort, a runner's kill on time-out): the process named in the folder's
// name no longer runs.
void removeHomesOfEndedProcesses()
{
    const QDir temp(QDir::tempPath());
    const QStringList names = temp.entryList({homePrefix + QStringLiteral("*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QString rest = name.mid(homePrefix.size());
        bool ok = false;
        const qint64 pid = rest.section(QLatin1Char('-'), 0, 0).toLongLong(&ok);
        if (!ok || pid <= 0 || pid == ::getpid())
            continue;
        if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH)
            continue;
        struct stat info {};
        const QString path = temp.filePath(name);
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || info.st_uid != ::getuid())
            continue;
        QDir(path).removeRecursively();
    }
}

// A process that runs many tests (the binary run by hand) starts the private
// sound server before the first of them: whichever test asks for the audio
// devices first fixes what the process's sound client finds. A process that
// runs one test (as the test runner starts them) leaves it to the tests that
// play.
class SoundServerForManyTests : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (::testing::UnitTest::GetInstance()->test_to_run_count() > 1)
            TestSoundServer::ensure();
    }
};

// What the application sets up once per process, a test sets up for itself,
// and the binary run whole would hand it to every test after it: the
// interface language and its tables (a test registers a short German one, or
// switches the language), the application-wide watchers the start-up
// installs on every window (mnemonics on dialog buttons, the focus chain, the
// control keys, the tab keys), objects still waiting for their deferred deletion, and the
// pointer's place. Each test starts in English with the shipped tables,
// without those watchers or leftovers, the pointer away from every window, as
// it does in a process of its own.
class FreshProcessStateForEachTest : public ::testing::EmptyTestEventListener {
public:
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        // What the test closed goes first: a window deleted while a piece it
        // had replaced (posted for deletion earlier, at another event-loop
        // level) still waits would leave that piece to meet the switch below.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Localization::shared().setLanguage(QStringLiteral("en"));
        Localization::shared().forgetTables();
        // Deleting a watcher removes its event filter; its install() makes a new one.
        const QObjectList children = qApp->children();
        for (QObject* child : children)
            if (qobject_cast<Mnemonics::DialogWatcher*>(child) || qobject_cast<FocusChain::Watcher*>(child)
                || qobject_cast<ControlKeys::Watcher*>(child) || qobject_cast<TabKeys::Watcher*>(child))
                delete child;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The pointer goes where no window will be: left over the spot where
        // the next test's window opens, it would hover what lies there (a help
        // chip then shows its text in place of the one the test reads).
        if (QGuiApplication::platformName() == QLatin1String("offscreen"))
            QCursor::setPos(QPoint(-10000, -10000));
    }
};

} // namespace

int main(int argc, char** argv)
{
    removeHomesOfEndedProcesses();
    QTemporaryDir home(QDir::tempPath() + QLatin1Char('/') + homePrefix + QString::number(::getpid())
                       + QStringLiteral("-XXXXXX"));
    if (home.isValid()) {
        qputenv("HOME", QFile::encodeName(home.path()));
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            qunsetenv(name);
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#ifdef TOLVANE_TOOLS_DIR
    if (qEnvironmentVariableIsEmpty("TOLVANE_TOOLS_DIR"))
        qputenv("TOLVANE_TOOLS_DIR", TOLVANE_TOOLS_DIR);
#endif
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("merrowin"));
    QApplication::setApplicationName(QStringLiteral("TolvaneTests"));
    // As the application does at start.
    ExportDiagnosticLogger::setToolFactsProvider(ffmpegDiagnosticToolFacts);
    FocusRingStyle::install();
    AccessibleTree::install();
    ::testing::InitGoogleMock(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new SoundServerForManyTests);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshProcessStateForEachTest);
    const int result = RUN_ALL_TESTS();
    BackgroundWork::drain();
    return result;
}
