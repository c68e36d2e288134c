#include <QApplication>
#include <QStandardPaths>
#include <gmock/gmock.h>

// Every test executable runs with a QApplication on the offscreen platform
// and with QStandardPaths in test mode, so no test touches the user's files
// or settings; the build's Tools folder (ffmpeg link and the project's own
// tools) is found also when the runner passes no environment.
int main(int argc, char** argv)
{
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
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
