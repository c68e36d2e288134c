/*
 * Tests the settings window as a whole: its tabs and toolbar items, its title, its height and its
 * lifetime. A tab change retitles the window and refits its height to the content plus the
 * toolbar, either animated or at once, while width and top edge stay put. The window is kept
 * between shows, so tests that need a new first build discard it. Language and speed test changes
 * reach an open window through the callbacks and the model, and the tests check that title, items
 * and height follow.
 */
#include "Eventually.h"
#include "SettingsTestSupport.h"

#include "app/LocalizationManager.h"
#include "export/speedtest/PerformanceBenchmarkViewModel.h"
#include "ui/settings/LanguageSettingsRow.h"

#include <QPropertyAnimation>
#include <QSignalSpy>
#include <QToolBar>
#include <QToolButton>

using namespace settings_test;

namespace settings_window_test {

// Lists the labels in toolbar order. The result of fromIdentifier() is dereferenced unchecked, so
// each identifier the window reports has to be a known one.
QStringList itemTexts(SettingsWindowWidget* window)
{
    QStringList texts;
    for (const QString& id : window->itemIdentifiers())
        texts << window->toolbarDelegate().item(*SettingsTabs::fromIdentifier(id))->text();
    return texts;
}

} // namespace settings_window_test

using settings_window_test::itemTexts;

TEST(SettingsTabs, IdentifiersLabelsAndRawValues)
{
    // One tab with its number, its toolbar identifier, the translation key of its label and the
    // English label.
    struct Case {
        SettingsTab tab;
        int raw;
        const char* identifier;
        const char* labelKey;
        const char* english;
    };
    // The performance tab has the identifier "settings.tab.performance" but the label key
    // "settings.tab.speed", so neither can be derived from the other.
    const Case cases[] = {
        {SettingsTab::general, 0, "settings.tab.general", "settings.tab.general", "General"},
        {SettingsTab::imports, 1, "settings.tab.import", "settings.tab.import", "Import"},
        {SettingsTab::export_, 2, "settings.tab.export", "settings.tab.export", "Export"},
        {SettingsTab::performance, 3, "settings.tab.performance", "settings.tab.speed", "Speed"},
        {SettingsTab::library, 4, "settings.tab.library", "settings.tab.library", "Library"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SettingsTabs::rawValue(c.tab), c.raw);
        EXPECT_EQ(SettingsTabs::fromRawValue(c.raw), c.tab);
        EXPECT_EQ(SettingsTabs::identifier(c.tab), QLatin1String(c.identifier));
        EXPECT_EQ(SettingsTabs::fromIdentifier(QLatin1String(c.identifier)), c.tab);
        EXPECT_EQ(SettingsTabs::labelKey(c.tab), QLatin1String(c.labelKey));
        // The title is the application name followed by the translated label, so these
        // expectations hold while the language is English.
        EXPECT_EQ(SettingsWindow::windowTitle(c.tab), QStringLiteral("Tolvane ") + QLatin1String(c.english));
    }
    // The values run from 0 to 4; the first number on either side gives an empty result.
    EXPECT_FALSE(SettingsTabs::fromRawValue(-1));
    EXPECT_FALSE(SettingsTabs::fromRawValue(5));
    // This is the label key of the performance tab, and it must not be accepted as an identifier.
    EXPECT_FALSE(SettingsTabs::fromIdentifier(QStringLiteral("settings.tab.speed")));
}

TEST_F(SettingsWindowFixture, EachTabRetitlesTheWindowAndRefitsOnlyItsHeight)
{
    // The fixture starts with reduce motion on, which would skip the animation this test watches.
    appearance.setReduceMotion(false);
    SettingsWindowWidget* window = open();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->objectName(), QStringLiteral("SettingsWindow"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Tolvane General"));
    EXPECT_EQ(window->width(), 460);
    EXPECT_EQ(window->toolbar()->objectName(), QStringLiteral("SettingsToolbar"));
    EXPECT_EQ(window->toolbar()->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    EXPECT_EQ(window->selectedItemIdentifier(), QStringLiteral("settings.tab.general"));
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMinimizeButtonHint);

    // Kept to show that the window grows and shrinks at its bottom edge.
    const int top = window->geometry().top();
    const std::pair<SettingsTab, const char*> steps[] = {{SettingsTab::imports, "Tolvane Import"},
                                                         {SettingsTab::export_, "Tolvane Export"},
                                                         {SettingsTab::performance, "Tolvane Speed"},
                                                         {SettingsTab::general, "Tolvane General"}};
    for (const auto& [tab, title] : steps) {
        // On a busy machine the 0.2 s animation may be over before the click
        // returns: what it began with is read from the refit's own signal.
        QSignalSpy refits(window, &SettingsWindowWidget::heightRefitStarted);
        clickTab(window, tab);
        EXPECT_EQ(window->windowTitle(), QLatin1String(title));
        EXPECT_EQ(window->selectedItemIdentifier(), SettingsTabs::identifier(tab));
        // The height animates over 0.2 s.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !refits.isEmpty(); }, workBoundMs)) << title;
        // The signal's first argument is the duration in milliseconds. The size is checked only
        // after heightAnimation() is null again, since during the animation the height lies in
        // between.
        EXPECT_EQ(refits.first().at(0).toInt(), 200) << title;
        EXPECT_TRUE(QTest::qWaitFor([&] { return window->heightAnimation() == nullptr; }, workBoundMs));
        const int fitting = window->contentView()->fittingHeight();
        // A fitting height of 50 or less is replaced by 260: 51 stays 51, while 50 gives 260. The
        // toolbar's height is added on top.
        const int content = fitting > 50 ? fitting : 260;
        EXPECT_EQ(window->height(), content + window->toolbar()->sizeHint().height()) << title;
        EXPECT_EQ(window->geometry().top(), top) << title;
        EXPECT_EQ(window->width(), 460) << title;
    }
    // The Speed tab's rows are fitted like any other tab's.
    clickTab(window, SettingsTab::performance);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->heightAnimation() == nullptr; }, workBoundMs));
    // Above 50 the 260 fallback is out of play, so the next line compares with the real height of
    // the rows.
    EXPECT_GT(window->contentView()->fittingHeight(), 50);
    EXPECT_EQ(window->height(), window->contentView()->fittingHeight() + window->toolbar()->sizeHint().height());
}

TEST_F(SettingsWindowFixture, ReduceMotionMakesEveryRefitImmediate)
{
    SettingsWindowWidget* window = open();
    const int top = window->geometry().top();
    clickTab(window, SettingsTab::export_);
    // Checked right after the click without waiting: reduce motion is on by default here, so no
    // animation may be left running.
    EXPECT_EQ(window->heightAnimation(), nullptr);
    const int exportHeight = window->height();
    EXPECT_EQ(exportHeight, window->contentView()->fittingHeight() + window->toolbar()->sizeHint().height());
    clickTab(window, SettingsTab::imports);
    EXPECT_EQ(window->heightAnimation(), nullptr);
    // The two tabs need different heights, so an equal value would mean that the second refit did
    // not happen.
    EXPECT_NE(window->height(), exportHeight);
    EXPECT_EQ(window->geometry().top(), top);

    // Clicking the shown tab again re-fits once more.
    window->setGeometry(window->geometry().adjusted(0, 0, 0, 40));
    // The window is now 40 pixels too tall with its top unmoved. Getting the fitting height back
    // shows that a click on the current tab still refits.
    clickTab(window, SettingsTab::imports);
    EXPECT_EQ(window->height(), window->contentView()->fittingHeight() + window->toolbar()->sizeHint().height());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Tolvane Import"));
}

TEST_F(SettingsWindowFixture, ASecondShowBringsBackTheSameWindowWithItsTabAndPlace)
{
    SettingsWindowWidget* window = open();
    clickTab(window, SettingsTab::export_);
    window->move(window->pos() + QPoint(30, 20));
    const QRect place = window->geometry();
    window->close();
    drain();
    // Closing only hides the window. The pointer stays valid after drain(), which would have
    // deleted a window marked for deletion.
    EXPECT_FALSE(window->isVisible());

    // The tab argument does not apply to an existing window.
    SettingsWindowWidget* again = open(SettingsTab::general);
    // The same object comes back, and with it the Export tab and the moved position; the General
    // argument above is ignored.
    EXPECT_EQ(again, window);
    EXPECT_TRUE(again->isVisible());
    EXPECT_EQ(again->tabState().selectedTab(), SettingsTab::export_);
    EXPECT_EQ(again->windowTitle(), QStringLiteral("Tolvane Export"));
    EXPECT_EQ(again->geometry().topLeft(), place.topLeft());
    // topLevelWidgets() lists hidden windows too, so a second window left behind unseen would also
    // be counted.
    int windows = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        windows += w->objectName() == QLatin1String("SettingsWindow");
    EXPECT_EQ(windows, 1);
}

TEST_F(SettingsWindowFixture, TheLibraryItemFollowsLibraryModeAtTheFirstBuildOnly)
{
    for (const bool enabled : {false, true}) {
        // Without this the second pass would get the window of the first, whose items are already
        // settled.
        SettingsWindow::discard();
        store->setValue(QStringLiteral("library.enabled"), enabled);
        SettingsWindowWidget* window = open();
        QStringList expected {QStringLiteral("settings.tab.general"), QStringLiteral("settings.tab.import"),
                              QStringLiteral("settings.tab.export"), QStringLiteral("settings.tab.performance")};
        if (enabled)
            expected << QStringLiteral("settings.tab.library");
        EXPECT_EQ(window->itemIdentifiers(), expected) << enabled;
        EXPECT_EQ(itemTexts(window).size(), expected.size());

        // Switching library mode later changes nothing while the window lives.
        store->setValue(QStringLiteral("library.enabled"), !enabled);
        window->close();
        // close() keeps the window, so this open() shows the one built before the switch, with its
        // items unchanged. A new set of items takes a discard() first.
        EXPECT_EQ(open()->itemIdentifiers(), expected) << enabled;
    }
}

TEST_F(SettingsWindowFixture, TheLibraryTabOpensWithLibraryModeOffWithoutAnItem)
{
    SettingsWindowWidget* window = open(SettingsTab::library);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Tolvane Library"));
    // The tab is shown although the toolbar has no item for it, so no identifier can be reported
    // as selected.
    EXPECT_TRUE(window->selectedItemIdentifier().isEmpty());
    EXPECT_NE(find<QWidget>(window, QStringLiteral("settings.row.library.startWithLastBook")), nullptr);
    EXPECT_NE(find<QWidget>(window, QStringLiteral("settings.row.libraryDataFolder")), nullptr);
}

TEST_F(SettingsWindowFixture, ChoosingDeutschRelabelsTitleAndItemsAtOnceAndFitsTheNewTexts)
{
    QTemporaryDir prefs;
    // The language choice gets a file of its own, apart from the fixture's store.
    auto languageStore = std::make_shared<QSettings>(prefs.filePath(QStringLiteral("lang.ini")), QSettings::IniFormat);
    // The system languages are supplied as "en-US", so "System Default" means English whatever the
    // machine is set to.
    LocalizationManager manager(languageStore, [] { return QStringList {QStringLiteral("en-US")}; });
    // Both callbacks have to be in place before open() passes the environment on. The row reads
    // the current choice through the first and hands a new one to the second.
    environment.userSelectedLanguage = [&manager] { return manager.userSelectedLanguage(); };
    environment.setLanguage = [&manager](const std::optional<QString>& code) { manager.setLanguage(code); };

    SettingsWindowWidget* window = open();
    const QSize size = window->size();
    auto* picker = find<MinimalistDropdownBase>(window, QStringLiteral("languagePicker"));
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->faceText(), QStringLiteral("System Default"));
    // The list is taken before the choice is triggered, so it is still in English with "System
    // Default" marked. The languages stand under their own names, which do not depend on the
    // current language.
    const QStringList menu = openDropdown(picker, QStringLiteral("Deutsch"));
    EXPECT_EQ(menu,
              (QStringList {"System Default [x]", "---", "English", "Deutsch", "Español", "Français", "Italiano",
                            "Português", "Türkçe", "Русский", "Українська", "日本語", "한국어", "简体中文"}));
    drain();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Tolvane Allgemein"));
    EXPECT_EQ(itemTexts(window), (QStringList {"Allgemein", "Import", "Export", "Tempo"}));
    // The width stays; the height follows the German texts' wrapping.
    EXPECT_EQ(window->width(), size.width());
    // The refit may come after drain() returns, so this waits for it. The content must be at least
    // as tall as the German texts need.
    ASSERT_EVENTUALLY(window->contentView()->height() >= window->contentView()->fittingHeight());
    EXPECT_EQ(languageStore->value(QStringLiteral("UserSelectedLanguage")).toString(), QStringLiteral("de"));
    // The rebuilt row shows the choice; its own texts are German now.
    picker = find<MinimalistDropdownBase>(window, QStringLiteral("languagePicker"));
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->faceText(), QStringLiteral("Deutsch"));
    // Without a second argument the dropdown is only listed and nothing is chosen, so the language
    // stays German.
    EXPECT_EQ(openDropdown(picker).first(), QStringLiteral("Systemstandard"));

    // Back to the system language: "System Default" again, the choice forgotten.
    openDropdown(picker, QStringLiteral("Systemstandard"));
    drain();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Tolvane General"));
    picker = find<MinimalistDropdownBase>(window, QStringLiteral("languagePicker"));
    EXPECT_EQ(picker->faceText(), QStringLiteral("System Default"));
    // Returning to the system language removes the key; no "system" value is written in its place.
    EXPECT_FALSE(languageStore->contains(QStringLiteral("UserSelectedLanguage")));
}

TEST(LanguageSettingsRow, NamesOptionsInTheirOwnLanguage)
{
    // These are the 12 languages that follow "System Default" and the divider in the picker's
    // menu.
    EXPECT_EQ(LanguageSettingsRow::languages().size(), 12);
    EXPECT_EQ(LanguageSettingsRow::displayName(QStringLiteral("system")), QStringLiteral("System Default"));
    EXPECT_EQ(LanguageSettingsRow::displayName(QStringLiteral("zh-Hans")), QStringLiteral("简体中文"));
    // A stored code outside the table shows as it is.
    EXPECT_EQ(LanguageSettingsRow::displayName(QStringLiteral("xx")), QStringLiteral("xx"));
    // The row gets its choice from the first callback. The second, which would store a new choice,
    // stays empty because nothing is chosen here.
    LanguageSettingsRow unknown([] { return std::optional<QString>(QStringLiteral("xx")); }, {});
    EXPECT_EQ(unknown.dropdown()->faceText(), QStringLiteral("xx"));
    LanguageSettingsRow turkish([] { return std::optional<QString>(QStringLiteral("tr")); }, {});
    EXPECT_EQ(turkish.dropdown()->faceText(), QStringLiteral("Türkçe"));
}

TEST_F(SettingsWindowFixture, SpeedTabHostsTheSpeedTestModelAndRefitsOnItsChanges)
{
    SettingsWindowWidget* window = open(SettingsTab::performance);
    PerformanceBenchmarkViewModel* model = window->contentView()->performanceModel();
    ASSERT_NE(model, nullptr);
    const int fitted = window->height();
    // Makes the window 50 pixels too tall, so that a refit shows as a return to the fitted height.
    window->setGeometry(window->geometry().adjusted(0, 0, 0, 50));
    // Picks a value that differs from the current one, 2 if it is 1 and otherwise 1, so the call
    // is a real change.
    model->setWorkerSetting(model->workerSetting() == 1 ? 2 : 1);
    drain();
    EXPECT_EQ(window->height(), fitted);

    // Elsewhere the model's changes leave the height alone.
    clickTab(window, SettingsTab::imports);
    const int importHeight = window->height();
    // The setting was left at 1 or 2 above, so 0 is again a real change, and an unchanged height
    // means that it was ignored.
    model->setWorkerSetting(0);
    drain();
    EXPECT_EQ(window->height(), importHeight);
    // Going back to 0 leaves no stored worker count, although another value was set earlier in the
    // test.
    EXPECT_FALSE(store->contains(QStringLiteral("export.workerCount")));
}
