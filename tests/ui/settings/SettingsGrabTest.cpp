#include "SettingsTestSupport.h"

#include <QFileInfo>

using namespace settings_test;

// Each tab as the user sees it, in English and in German.
TEST_F(SettingsWindowFixture, GrabsOfEveryTab)
{
    store->setValue(QStringLiteral("library.enabled"), true);
    SettingsWindowWidget* window = open();
    for (const bool german : {false, true}) {
        if (german) {
            Localization::shared().setLanguage(QStringLiteral("de"));
            drain();
        }
        for (SettingsTab tab : SettingsTabs::all()) {
            clickTab(window, tab);
            const QString name = QStringLiteral("settings-") + SettingsTabs::englishLabel(tab).toLower()
                + (german ? QStringLiteral("-de") : QString());
            const QString path = ComponentTest::grabToPng(window, name);
            ASSERT_FALSE(path.isEmpty()) << name.toStdString();
            EXPECT_TRUE(QFileInfo(path).size() > 0);
            // Nothing of the column is cut off by the window.
            EXPECT_GE(window->contentView()->height(), window->contentView()->fittingHeight()) << name.toStdString();
        }
    }
}
