/*
 * Drives the rows of the settings tabs as a user would and checks both sides of each action: what
 * the widget shows and what lands in the preference store. Most tests open the window through the
 * fixture, find a control by its object name, click it and read the store back. Rows are looked up
 * again after a tab or window is rebuilt, since the earlier pointers belong to the previous
 * widgets. Cases for the home folder abbreviation and for the reset condition call the underlying
 * functions directly.
 */
#include "SettingsTestSupport.h"

#include "export/speedtest/PerformanceBenchmarkViewModel.h"
#include "model/SuppressibleAlert.h"
#include "ui/settings/ExportLocationRow.h"
#include "ui/settings/PreferenceRows.h"
#include "ui/settings/WarningsSettingsRow.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>

using namespace settings_test;

namespace settings_rows_test {

// A missing dropdown yields a text that names it, so the caller's comparison fails with the
// control's name instead of crashing on null.
QString face(SettingsWindowWidget* window, const char* name)
{
    auto* dropdown = window->findChild<MinimalistDropdownBase*>(QLatin1String(name));
    return dropdown ? dropdown->faceText() : QStringLiteral("<missing %1>").arg(QLatin1String(name));
}

// Returns false for a missing checkbox, which would satisfy an EXPECT_FALSE around it; the
// EXPECT_NE inside still fails the test in that case.
bool checked(SettingsWindowWidget* window, const QString& name)
{
    auto* toggle = window->findChild<QCheckBox*>(name);
    EXPECT_NE(toggle, nullptr) << name.toStdString();
    return toggle && toggle->isChecked();
}

} // namespace settings_rows_test

using settings_rows_test::checked;
using settings_rows_test::face;

TEST_F(SettingsWindowFixture, AFreshProfileShowsTheDefaultsAndVisitingWritesNothing)
{
    SettingsWindowWidget* window = open();
    EXPECT_EQ(face(window, "languagePicker"), QStringLiteral("System Default"));
    EXPECT_EQ(face(window, "settings.sound.import.choice"), QStringLiteral("Bottle"));
    EXPECT_EQ(face(window, "settings.sound.export.choice"), QStringLiteral("Frog"));
    EXPECT_TRUE(checked(window, QStringLiteral("settings.sound.import.enabled")));
    EXPECT_TRUE(checked(window, QStringLiteral("settings.sound.export.enabled")));
    EXPECT_FALSE(checked(window, QStringLiteral("library.enabled")));
    // Nothing is silenced and no report is stored in an empty store, so there is nothing to reset.
    EXPECT_FALSE(find<QPushButton>(window, QStringLiteral("settings.warnings.reset"))->isEnabled());

    clickTab(window, SettingsTab::imports);
    EXPECT_EQ(face(window, "settings.import.onAdd"), QStringLiteral("Re-sort entire list"));
    EXPECT_EQ(face(window, "settings.import.sortBy"), QStringLiteral("Auto (Smart)"));
    EXPECT_TRUE(checked(window, QStringLiteral("filenamePeekEnabled")));

    clickTab(window, SettingsTab::export_);
    EXPECT_EQ(face(window, "settings.export.filenameFormat"), QStringLiteral("Author - Book Title"));
    for (const char* key : {"preventSystemSleepDuringExport", "clearBookAfterExport", "clearBookAfterMetadataUpdate"})
        EXPECT_FALSE(checked(window, QLatin1String(key))) << key;
    auto* location = find<ExportLocationRow>(window, QStringLiteral("settings.row.exportLocation"));
    ASSERT_NE(location, nullptr);
    EXPECT_EQ(location->label()->text(), QStringLiteral("Default Export Location:"));
    EXPECT_EQ(location->viewModel()->displayText(), QStringLiteral("Always ask"));
    EXPECT_EQ(location->pathField()->accessibleName(), QStringLiteral("No export location selected"));
    EXPECT_TRUE(location->pathField()->accessibleDescription().isEmpty());
    // isVisibleTo() asks about the button's own hidden state up to the window, so the answer does
    // not depend on the window being on screen.
    EXPECT_FALSE(location->clearButton()->isVisibleTo(window));
    // The button text may carry a mnemonic "&". text() returns a copy, so removing it here leaves
    // the button alone.
    EXPECT_EQ(location->chooseButton()->text().remove(QLatin1Char('&')), QStringLiteral("Choose…"));

    clickTab(window, SettingsTab::performance);
    // Set through the tab state because library mode is off in a fresh profile: the toolbar has no
    // Library item for clickTab() to click.
    window->tabState().setSelectedTab(SettingsTab::library);
    drain();
    EXPECT_FALSE(checked(window, QStringLiteral("library.startWithLastBook")));

    // Closing comes before the check so that anything written on close would be caught as well. An
    // empty key list proves that showing the defaults did not store them.
    window->close();
    store->sync();
    EXPECT_EQ(store->allKeys(), QStringList {});
}

TEST_F(SettingsWindowFixture, EverySwitchWritesItsKeyAtOnce)
{
    // One switch: the tab it sits on, its object name, its store key and the state it shows while
    // the key is absent. Object name and key can differ, as they do for the sound switches.
    struct Case {
        SettingsTab tab;
        const char* control;
        const char* key;
        bool startsOn;
    };
    const Case cases[] = {
        {SettingsTab::general, "settings.sound.import.enabled", "playSoundOnImportCompletion", true},
        {SettingsTab::general, "settings.sound.export.enabled", "playSoundOnExportCompletion", true},
        {SettingsTab::general, "library.enabled", "library.enabled", false},
        {SettingsTab::imports, "filenamePeekEnabled", "filenamePeekEnabled", true},
        {SettingsTab::export_, "preventSystemSleepDuringExport", "preventSystemSleepDuringExport", false},
        {SettingsTab::export_, "clearBookAfterExport", "clearBookAfterExport", false},
        {SettingsTab::export_, "clearBookAfterMetadataUpdate", "clearBookAfterMetadataUpdate", false},
        {SettingsTab::library, "library.startWithLastBook", "library.startWithLastBook", false},
    };
    SettingsWindowWidget* window = open();
    for (const Case& c : cases) {
        window->tabState().setSelectedTab(c.tab);
        drain();
        auto* toggle = find<QCheckBox>(window, QLatin1String(c.control));
        ASSERT_NE(toggle, nullptr) << c.control;
        EXPECT_EQ(toggle->isChecked(), c.startsOn) << c.control;
        // The key has to be absent before the first click, which shows that startsOn is a built-in
        // default and not a stored value.
        EXPECT_FALSE(store->contains(QLatin1String(c.key))) << c.key;
        QTest::mouseClick(toggle, Qt::LeftButton);
        EXPECT_EQ(store->value(QLatin1String(c.key)).toBool(), !c.startsOn) << c.key;
        // The second click returns to the default, yet the key must remain: the switch stores the
        // default explicitly and does not remove the key.
        QTest::mouseClick(toggle, Qt::LeftButton);
        EXPECT_TRUE(store->contains(QLatin1String(c.key))) << c.key;
        EXPECT_EQ(store->value(QLatin1String(c.key)).toBool(), c.startsOn) << c.key;
        // A rebuilt tab reads the stored value back.
        QTest::mouseClick(toggle, Qt::LeftButton);
        window->tabState().setSelectedTab(c.tab);
        drain();
        // Three clicks leave the switch opposite to its start: for a switch that starts on, off,
        // on, off. The checkbox is looked up anew because the old one may be gone.
        EXPECT_EQ(find<QCheckBox>(window, QLatin1String(c.control))->isChecked(), !c.startsOn) << c.control;
    }
    // Switching a sound off hides its dropdown and preview button.
    window->tabState().setSelectedTab(SettingsTab::general);
    // The loop left the import sound switched off, so General now comes up with that sound
    // disabled.
    drain();
    EXPECT_FALSE(find<QWidget>(window, QStringLiteral("settings.sound.import.choice"))->isVisible());
    EXPECT_FALSE(find<QWidget>(window, QStringLiteral("settings.sound.import.preview"))->isVisible());
    EXPECT_TRUE(find<QWidget>(window, QStringLiteral("settings.sound.import.enabled"))->isVisible());
}

TEST_F(SettingsWindowFixture, ImportDropdownsWriteTheirChoices)
{
    SettingsWindowWidget* window = open(SettingsTab::imports);
    auto* onAdd = find<MinimalistDropdownBase>(window, QStringLiteral("settings.import.onAdd"));
    // The menu is listed before the choice is triggered, so the mark is still on the old row.
    EXPECT_EQ(openDropdown(onAdd, QStringLiteral("Append new files at end")),
              (QStringList {"Re-sort entire list [x]", "Append new files at end"}));
    EXPECT_EQ(store->value(QStringLiteral("autoSortImportedFiles")).toBool(), false);
    // Choosing the default row again writes true and keeps the key, just as the switches do.
    openDropdown(onAdd, QStringLiteral("Re-sort entire list"));
    EXPECT_TRUE(store->contains(QStringLiteral("autoSortImportedFiles")));
    EXPECT_EQ(store->value(QStringLiteral("autoSortImportedFiles")).toBool(), true);

    // A stored mode that names nothing shows the default and is left alone.
    store->setValue(QStringLiteral("trackSortMode"), QStringLiteral("byMood"));
    window->tabState().setSelectedTab(SettingsTab::imports);
    drain();
    // The value went straight into the store, so the tab was selected again and the dropdown is
    // fetched afresh before its face is read.
    auto* sortBy = find<MinimalistDropdownBase>(window, QStringLiteral("settings.import.sortBy"));
    EXPECT_EQ(sortBy->faceText(), QStringLiteral("Auto (Smart)"));
    EXPECT_EQ(store->value(QStringLiteral("trackSortMode")).toString(), QStringLiteral("byMood"));
    // With an unknown mode stored, the default row carries the mark. Only an actual choice
    // replaces "byMood".
    EXPECT_EQ(openDropdown(sortBy, QStringLiteral("Date modified")),
              (QStringList {"Auto (Smart) [x]", "File name", "Track number", "Title", "Date modified"}));
    EXPECT_EQ(store->value(QStringLiteral("trackSortMode")).toString(), QStringLiteral("dateModified"));
}

TEST_F(SettingsWindowFixture, FileNameFormatsComeInFiveSectionsAndStoreTheirRawValues)
{
    SettingsWindowWidget* window = open(SettingsTab::export_);
    auto* formats = find<MinimalistDropdownBase>(window, QStringLiteral("settings.export.filenameFormat"));
    // The list returned shows the menu as it was before this choice, hence the mark on "Author -
    // Book Title" below.
    const QStringList menu = openDropdown(formats, QStringLiteral("Author - Book Title - Series #"));
    EXPECT_EQ(menu,
              (QStringList {"# Basic", "Book Title", "Author - Book Title [x]", "Book Title - Author", "# With Series",
                            "Series # - Book Title", "Author - Series # - Book Title", "Author - Book Title - Series #",
                            "Author - Book Title [Series #]", "# With Narrator — Zedudizokshelf",
                            "Author - Book Title {Narrator}", "Author - Series # - Book Title {Narrator}",
                            "# With Narrator — Plex / Jellyfin", "Author - Book Title (Narrator)",
                            "Author - Series # - Book Title (Narrator)", "# With Year", "Book Title (Year)",
                            "Author - Book Title (Year)"}));
    EXPECT_EQ(std::count_if(menu.begin(), menu.end(), [](const QString& row) { return row.startsWith("# "); }), 5);
    // The menu has 18 entries; without the 5 headings there remain 3 + 4 + 2 + 2 + 2 = 13 formats.
    EXPECT_EQ(menu.size() - 5, 13);
    // The stored word is not the enumerator's name: authorTitleSeries is kept as
    // "authorTitlePart". Deriving one from the other would make existing preferences unreadable.
    EXPECT_EQ(store->value(QStringLiteral("exportFilenameFormat")).toString(), QStringLiteral("authorTitlePart"));
    window->tabState().setSelectedTab(SettingsTab::export_);
    drain();
    auto* row = find<ExportFilenameFormatRow>(window, QStringLiteral("settings.row.filenameFormat"));
    EXPECT_EQ(row->selectedFormat(), ExportFilenameFormat::authorTitleSeries);
    EXPECT_EQ(face(window, "settings.export.filenameFormat"), QStringLiteral("Author - Book Title - Series #"));
}

TEST(ExportLocationViewModel, AbbreviatesTheHomeFolderOnly)
{
    const QString home = QStringLiteral("/home/anna");
    // Home is replaced only at a folder boundary. "/home/annabel/Books" also begins with
    // "/home/anna", and a bare prefix test would turn it into "~bel/Books".
    const std::pair<const char*, const char*> cases[] = {
        {"/home/anna", "~"},
        {"/home/anna/Music/Zedudizoks", "~/Music/Zedudizoks"},
        {"/home/annabel/Books", "/home/annabel/Books"},
        {"/media/anna/Disk/Books", "/media/anna/Disk/Books"},
        {"/home", "/home"},
    };
    for (const auto& [path, shown] : cases)
        EXPECT_EQ(ExportLocationViewModel::abbreviatingHome(QLatin1String(path), home), QLatin1String(shown)) << path;
    // A home given with a trailing slash reads the same.
    EXPECT_EQ(ExportLocationViewModel::abbreviatingHome(QStringLiteral("/home/anna/x"), QStringLiteral("/home/anna/")),
              QStringLiteral("~/x"));
}

TEST_F(SettingsWindowFixture, ExportFolderIsChosenShownAbbreviatedAndCleared)
{
    // Lies under the home folder so that the row has something to abbreviate with "~".
    const QString folder = QDir::home().filePath(QStringLiteral("Music/Zedudizoks"));
    ASSERT_TRUE(QDir().mkpath(folder));
    SettingsWindowWidget* window = open(SettingsTab::export_);
    auto* row = find<ExportLocationRow>(window, QStringLiteral("settings.row.exportLocation"));

    // A cancelled panel changes nothing.
    QTest::mouseClick(row->chooseButton(), Qt::LeftButton);
    // nextFolder is still unset, which the fixture's panel returns as a cancel. The start path is
    // empty because no folder has been chosen yet.
    EXPECT_EQ(panelStarts, QStringList {QString()});
    EXPECT_FALSE(store->contains(QStringLiteral("exportSaveLocationBookmark")));

    nextFolder = folder;
    QTest::mouseClick(row->chooseButton(), Qt::LeftButton);
    EXPECT_TRUE(store->contains(QStringLiteral("exportSaveLocationBookmark")));
    EXPECT_EQ(row->label()->text(), QStringLiteral("Location:"));
    EXPECT_EQ(row->viewModel()->displayText(), QStringLiteral("~/Music/Zedudizoks"));
    // Only the visible text is shortened; the tooltip and the accessible description keep the full
    // path.
    EXPECT_EQ(row->pathField()->toolTip(), folder);
    EXPECT_EQ(row->pathField()->accessibleName(), QStringLiteral("Export location"));
    EXPECT_EQ(row->pathField()->accessibleDescription(), folder);
    EXPECT_TRUE(row->clearButton()->isVisible());
    EXPECT_EQ(row->chooseButton()->text().remove(QLatin1Char('&')), QStringLiteral("Change…"));
    // The text changed from "Choose…" to "Change…", and the mnemonic has to survive that change.
    EXPECT_TRUE(row->chooseButton()->text().contains(QLatin1Char('&')));

    // Changing starts the panel in the current folder.
    nextFolder.reset();
    QTest::mouseClick(row->chooseButton(), Qt::LeftButton);
    // The panel is cancelled this time, but the start path it was given is still recorded.
    EXPECT_EQ(panelStarts.last(), folder);

    // The folder survives a new window: a restart reads it back.
    SettingsWindow::discard();
    // The earlier row belonged to the discarded window, so both window and row are fetched again.
    window = open(SettingsTab::export_);
    row = find<ExportLocationRow>(window, QStringLiteral("settings.row.exportLocation"));
    EXPECT_EQ(row->viewModel()->displayPath(), folder);

    QTest::mouseClick(row->clearButton(), Qt::LeftButton);
    // Clearing removes the key instead of storing an empty path, which brings back the "Always
    // ask" state.
    EXPECT_FALSE(store->contains(QStringLiteral("exportSaveLocationBookmark")));
    EXPECT_EQ(row->viewModel()->displayText(), QStringLiteral("Always ask"));
    EXPECT_FALSE(row->clearButton()->isVisible());
    QDir(QDir::home().filePath(QStringLiteral("Music"))).removeRecursively();
}

TEST_F(SettingsWindowFixture, IncreasedContrastShowsThePathInThePrimaryColour)
{
    SettingsWindowWidget* window = open(SettingsTab::export_);
    auto* row = find<ExportLocationRow>(window, QStringLiteral("settings.row.exportLocation"));
    // The two colours are told apart by their alpha: the secondary one is more transparent.
    const QColor secondary = row->pathField()->palette().color(QPalette::WindowText);
    appearance.setIncreasedContrast(true);
    // Read without draining events, so the row has to recolour during setIncreasedContrast()
    // itself.
    const QColor primary = row->pathField()->palette().color(QPalette::WindowText);
    EXPECT_GT(primary.alpha(), secondary.alpha());
    appearance.setIncreasedContrast(false);
    EXPECT_EQ(row->pathField()->palette().color(QPalette::WindowText), secondary);
}

TEST_F(SettingsWindowFixture, WarningResetFollowsSilencedAlertsAndTheStoredReport)
{
    // Each key is removed before the next is set, so every alert has to enable the reset on its
    // own.
    for (SuppressibleAlert alert : SuppressibleAlert::allCases()) {
        store->setValue(alert.key(), true);
        EXPECT_TRUE(WarningsSettingsRow::computeCanReset(*store)) << alert.key().toStdString();
        store->remove(alert.key());
    }
    EXPECT_FALSE(WarningsSettingsRow::computeCanReset(*store));
    // A stored benchmark report is enough for a reset even when no alert is silenced.
    store->setValue(QStringLiteral("export.benchmarkReport"), QByteArray("{}"));
    EXPECT_TRUE(WarningsSettingsRow::computeCanReset(*store));
    store->remove(QStringLiteral("export.benchmarkReport"));

    SettingsWindowWidget* window = open();
    auto* reset = find<QPushButton>(window, QStringLiteral("settings.warnings.reset"));
    EXPECT_FALSE(reset->isEnabled());
    // Silenced elsewhere while the tab is shown: enabled at once.
    SuppressibleAlert(SuppressibleAlert::removeTracks).suppress(*store);
    // No drain() in between: the button has to follow while suppress() is running.
    EXPECT_TRUE(reset->isEnabled());
    store->setValue(QStringLiteral("export.benchmarkReport"), QByteArray("{}"));
    store->setValue(SuppressibleAlert(SuppressibleAlert::newBook).key(), true);

    // The spy is attached before the click. One reset clears two silenced alerts and the report,
    // yet it must announce itself once, not once per item.
    QSignalSpy didReset(&PerformanceBenchmarkNotifier::instance(), &PerformanceBenchmarkNotifier::didReset);
    QTest::mouseClick(reset, Qt::LeftButton);
    EXPECT_EQ(didReset.count(), 1);
    EXPECT_FALSE(reset->isEnabled());
    EXPECT_FALSE(SuppressibleAlert::anySuppressed(*store));
    EXPECT_FALSE(store->contains(QStringLiteral("export.benchmarkReport")));

    // A report stored while another tab shows enables it when General is shown again.
    clickTab(window, SettingsTab::imports);
    store->setValue(QStringLiteral("export.benchmarkReport"), QByteArray("{}"));
    // QSettings sends no change signal, so the report written above goes unnoticed until General
    // is shown again and the condition is worked out anew.
    clickTab(window, SettingsTab::general);
    EXPECT_TRUE(find<QPushButton>(window, QStringLiteral("settings.warnings.reset"))->isEnabled());
}

TEST_F(SettingsWindowFixture, LibraryDataFolderRowRevealsThroughTheLibrary)
{
    int reveals = 0;
    // Has to be set before open(), which passes the environment to the window.
    environment.revealLibraryDataFolder = [&reveals] { ++reveals; };
    SettingsWindowWidget* window = open(SettingsTab::library);
    auto* button = find<QPushButton>(window, QStringLiteral("settings.library.dataFolder.reveal"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text().remove(QLatin1Char('&')), QStringLiteral("Show in File Manager"));
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(reveals, 1);
}
