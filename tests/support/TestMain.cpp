#include "media/FFmpegConfigurationService.h"
#include "platform/ExportDiagnosticLogger.h"

#include <QApplication>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gmock/gmock.h>

// Every test executable runs with a QApplication on the offscreen platform
// and with QStandardPaths in test mode, so no test touches the user's files
// or settings; the build's Tools folder (ffmpeg link and the project's own
// tools) is found also when the runner passes no environment.
//
// Each test process gets a home folder of its own, removed when it ends: the
// runner starts many test processes at once, and a start-up sweep or a settings
// write in one must never reach the files another is working on. Child processes
// a test starts inherit it, so they see the same folders as their parent.
int main(int argc, char** argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/tolvane-test-home-XXXXXX"));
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
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
