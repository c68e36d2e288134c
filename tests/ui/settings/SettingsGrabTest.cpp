#include "Eventually.h"
#include "SettingsTestSupport.h"

#include "ui/LanguageFit.h"

#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>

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

// Each tab in German and in Japanese at the window's smallest size (its fixed
// width, the height it fits to its content): no text is cut off.
TEST_F(SettingsWindowFixture, EveryTabFitsGermanAndJapaneseAtTheSmallestSize)
{
    LanguageFit::EnglishAtEnd english;
    store->setValue(QStringLiteral("library.enabled"), true);
    SettingsWindowWidget* window = open();
    for (const QString& language : LanguageFit::languages()) {
        LanguageFit::switchTo(language);
        // A language switch leaves the height as it is; a click on a tab, also
        // on the one shown, fits it to the content in the new language.
        for (SettingsTab tab : SettingsTabs::all()) {
            clickTab(window, tab);
            LanguageFit::settle();
            const QString name = QStringLiteral("settings-") + SettingsTabs::englishLabel(tab).toLower();
            const QString clips = LanguageFit::shrinkGrabAndList(window, name, language);
            EXPECT_TRUE(clips.isEmpty()) << (name + QLatin1Char(' ') + language + QLatin1Char('\n') + clips).toStdString();
        }
    }
}

// A live switch re-lays out the open window without a tab click: every
// wrapped text takes its new height, the window grows to fit it and shrinks
// back when the shorter language returns; a refused key's sentence wraps.
TEST_F(SettingsWindowFixture, ALiveSwitchFitsTheGeneralTabInEveryLanguage)
{
    LanguageFit::EnglishAtEnd english;
    SettingsWindowWidget* window = open(SettingsTab::general);
    LanguageFit::settle();
    const int englishHeight = window->height();
    for (const QString& language :
         {QStringLiteral("de"), QStringLiteral("ja"), QStringLiteral("ru"), QStringLiteral("en")}) {
        LanguageFit::switchTo(language);
        ASSERT_EVENTUALLY(window->contentView()->height() >= window->contentView()->fittingHeight());
        const QList<TextFit::Clip> clips = TextFit::clipped(window);
        EXPECT_TRUE(clips.isEmpty()) << language.toStdString() << ":\n" << TextFit::describe(clips).toStdString();
    }
    // Back in English: no empty band where a longer language's lines were.
    ASSERT_EVENTUALLY_EQ(window->height(), englishHeight);

    auto* key = find<QLineEdit>(window, QStringLiteral("settings.tmdb.key"));
    ASSERT_TRUE(key);
    key->setText(QStringLiteral("not-a-key"));
    QTest::keyClick(key, Qt::Key_Return);
    auto* status = find<QLabel>(window, QStringLiteral("settings.tmdb.status"));
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->text().startsWith(QStringLiteral("This is not a TMDB access key")));
    ASSERT_EVENTUALLY(window->contentView()->height() >= window->contentView()->fittingHeight());
    LanguageFit::settle();
    const QList<TextFit::Clip> clips = TextFit::clipped(window);
    EXPECT_TRUE(clips.isEmpty()) << TextFit::describe(clips).toStdString();
}
