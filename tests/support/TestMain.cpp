#include <QApplication>
#include <QStandardPaths>
#include <gmock/gmock.h>

// Every test executable runs with a QApplication on the offscreen platform
// and with QStandardPaths in test mode, so no test touches the user's files
// or settings.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("merrowin"));
    QApplication::setApplicationName(QStringLiteral("TolvaneTests"));
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
