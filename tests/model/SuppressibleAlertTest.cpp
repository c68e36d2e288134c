/*
 * Pins the texts under which preferences are stored and the rules for alerts a user has chosen not
 * to see again. The alert tests work on a QSettings store passed in by the caller and watch the
 * shared notifier for the reset signal; the rule for closing an alert needs no store. The last
 * test fixes the preference keys and shows how an unknown sort mode is handled. Changing a key
 * text would leave values already stored under the old one unread.
 */
#include "model/SettingsKey.h"
#include "model/SuppressibleAlert.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(SuppressibleAlert, KeysResetAndAnySuppressed)
{
    // The order matters, since the list is compared with allCases() index by index.
    const char* const keys[] = {"suppressAlert_newBook",        "suppressAlert_applyExternalChapters",
                                "suppressAlert_removeBookmarks", "suppressAlert_removeTracks",
                                "suppressAlert_joinBookmarks",   "suppressAlert_writeMetadata",
                                "suppressAlert_xheaacDetected",  "suppressAlert_applyUncertainLookupChapters"};
    const auto all = SuppressibleAlert::allCases();
    // ASSERT stops the test on a size mismatch; otherwise a longer case list would make the loop
    // read past the end of keys.
    ASSERT_EQ(all.size(), std::size(keys));
    for (std::size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(all[i].key(), keys[i]);
    EXPECT_STREQ(SuppressibleAlert::didChangeNotification, "SuppressibleAlertDidChange");

    // The store is a file in a temporary folder, so real user settings are not touched. The folder
    // is declared first and therefore destroyed last, after the QSettings object has written its
    // file.
    QTemporaryDir dir;
    QSettings store(dir.filePath("s.ini"), QSettings::IniFormat);
    QSignalSpy changed(&SuppressibleAlert::notifier(), &SuppressibleAlertNotifier::suppressibleAlertDidChange);
    EXPECT_FALSE(SuppressibleAlert::anySuppressed(store));
    // A single suppressed alert is enough for anySuppressed, whichever place it has in the list.
    store.setValue("suppressAlert_applyUncertainLookupChapters", true);
    EXPECT_TRUE(SuppressibleAlert::anySuppressed(store));
    store.setValue("suppressAlert_removeTracks", true);
    store.setValue("unrelated", true);
    SuppressibleAlert::resetAll(store);
    // Two alerts were suppressed, yet the reset sends one signal for the whole operation. The
    // setValue calls above go straight to the store and add none to the count.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(SuppressibleAlert::anySuppressed(store));
    // The key is removed and not merely set to false, while keys that belong to no alert are left
    // in place.
    EXPECT_FALSE(store.contains("suppressAlert_removeTracks"));
    EXPECT_TRUE(store.contains("unrelated"));
}

TEST(SuppressibleAlert, WhatACloseRemembers)
{
    struct Case {
        SuppressibleAlert alert;
        bool checkbox;
        bool confirmed;
        bool suppress;
    };
    // Closing with the box unticked is not remembered. For alerts that ask about an action, such
    // as joinBookmarks, the tick counts only if the action was confirmed; for xheaacDetected the
    // tick is enough, even without confirmation.
    const Case cases[] = {
        {SuppressibleAlert::joinBookmarks, false, true, false},
        {SuppressibleAlert::joinBookmarks, true, false, false},
        {SuppressibleAlert::joinBookmarks, true, true, true},
        {SuppressibleAlert::applyUncertainLookupChapters, true, false, false},
        {SuppressibleAlert::applyUncertainLookupChapters, true, true, true},
        {SuppressibleAlert::xheaacDetected, true, false, true},
        {SuppressibleAlert::xheaacDetected, false, false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.alert.shouldSuppressAfterClose(c.checkbox, c.confirmed), c.suppress)
            << c.alert.name().toStdString() << c.checkbox << c.confirmed;
}

TEST(PreferenceKeys, KeyTextsAndSmallChoices)
{
    const char* const texts[] = {"exportSaveLocationBookmark", "queueOutputFolderBookmark", "playSoundOnImportCompletion",
                                 "playSoundOnExportCompletion", "importCompletionSound", "exportCompletionSound",
                                 "exportFilenameFormat", "clearBookAfterExport", "clearBookAfterMetadataUpdate",
                                 "filenamePeekEnabled", "autoSortImportedFiles", "preventSystemSleepDuringExport",
                                 "trackSortMode", "customImportSoundFile", "customExportSoundFile",
                                 "customImportSoundName", "customExportSoundName", "usesCustomImportSound",
                                 "usesCustomExportSound"};
    const auto keys = SettingsKey::allCases();
    ASSERT_EQ(keys.size(), std::size(texts));
    for (std::size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(keys[i].rawValue(), texts[i]);

    // Raw values are matched exactly, including case, and an unknown text gives no value. The
    // preference reader builds on a gentler rule: the same "Title" becomes automatic there, so a
    // damaged setting still yields a usable mode.
    EXPECT_EQ(fromRawValue<TrackSortMode>("title"), TrackSortMode::title);
    for (const char* text : {"Title", "", "Auto"})
        EXPECT_FALSE(fromRawValue<TrackSortMode>(QString::fromLatin1(text))) << text;
    EXPECT_EQ(trackSortModeFromPreference(QStringLiteral("Title")), TrackSortMode::automatic);
    EXPECT_EQ(trackSortModeFromPreference(QStringLiteral("auto")), TrackSortMode::automatic);
    EXPECT_EQ(trackSortModeFromPreference(QStringLiteral("trackNumber")), TrackSortMode::trackNumber);
    EXPECT_EQ(allCases<TrackSortMode>().size(), 5u);
}
