/*
 * Drives the completion sound rows of the settings window through their real dropdowns and
 * buttons. Each choice is checked in several places: the stored keys, the face of the dropdown,
 * the previewStarted signal and, for custom sounds, the files in the data folder. The fixture
 * stands in for the file panel: nextSound is the file it answers with, and soundPanels counts how
 * often it was opened. Stored results of a choice are read after drain().
 */
#include "SettingsTestSupport.h"

#include "TestMedia.h"
#include "ui/settings/CompletionSoundRows.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QToolButton>

using namespace settings_test;

namespace completion_sound_rows_test {

using Channel = CompletionSoundPlayer::Channel;

// Lists the raw names in the order of the system choices, which is also the order the dropdown
// test expects in the menu.
QStringList shippedNames()
{
    QStringList names;
    for (const SoundChoice& choice : SoundChoice::systemChoices())
        names << choice.sound().rawValue();
    return names;
}

} // namespace completion_sound_rows_test

using completion_sound_rows_test::Channel;
using completion_sound_rows_test::shippedNames;

TEST(SoundChoice, IdentifiersAndEquality)
{
    // The "system." prefix keeps the ids of shipped sounds apart from the two fixed ids below.
    EXPECT_EQ(SoundChoice::systemSound(CompletionSound::basso).id(), QStringLiteral("system.Basso"));
    EXPECT_EQ(SoundChoice::custom().id(), QStringLiteral("custom"));
    EXPECT_EQ(SoundChoice::chooseCustom().id(), QStringLiteral("chooseCustom"));
    EXPECT_EQ(SoundChoice::systemSound(CompletionSound::tink), SoundChoice::systemSound(CompletionSound::tink));
    EXPECT_FALSE(SoundChoice::systemSound(CompletionSound::tink) == SoundChoice::systemSound(CompletionSound::pop));
    // These two differ in role: custom() stands for the sound already stored, chooseCustom() for
    // the menu entry that opens the file panel.
    EXPECT_FALSE(SoundChoice::custom() == SoundChoice::chooseCustom());
    // Different values may share a hash by the rules of qHash. This pair is required to differ, so
    // that the sound itself has to enter the hash.
    EXPECT_NE(qHash(SoundChoice::systemSound(CompletionSound::tink)),
              qHash(SoundChoice::systemSound(CompletionSound::pop)));
}

TEST_F(SettingsWindowFixture, SystemSoundsAreChosenStoredAndPlayed)
{
    ASSERT_EQ(shippedNames().size(), 14);
    SettingsWindowWidget* window = open();
    SoundSettingsViewModel* model = window->contentView()->soundSettings();
    QSignalSpy previews(model, &SoundSettingsViewModel::previewStarted);
    auto* exportChoice = find<MinimalistDropdownBase>(window, QStringLiteral("settings.sound.export.choice"));
    QStringList expected;
    // Frog carries the mark because nothing is stored yet and it is the default of the export
    // channel.
    for (const QString& name : shippedNames())
        expected << name + (name == QLatin1String("Frog") ? QStringLiteral(" [x]") : QString());
    expected << QStringLiteral("---") << QStringLiteral("Choose Custom Sound…");
    // The returned entries show the menu as it stood before the pick, so the mark is still on Frog
    // although Glass is being chosen.
    EXPECT_EQ(openDropdown(exportChoice, QStringLiteral("Glass")), expected);
    drain();
    EXPECT_EQ(store->value(QStringLiteral("exportCompletionSound")).toString(), QStringLiteral("Glass"));
    // toBool() also gives false for a missing key, so this accepts both a stored false and no
    // entry.
    EXPECT_EQ(store->value(QStringLiteral("usesCustomExportSound")).toBool(), false);
    EXPECT_EQ(exportChoice->faceText(), QStringLiteral("Glass"));
    // Choosing a sound plays it once by itself. The second argument of the signal is the path of
    // the file played.
    ASSERT_EQ(previews.count(), 1);
    EXPECT_TRUE(previews[0][1].toString().endsWith(QStringLiteral("/Glass.aiff")));

    // Each press of the preview button plays the current sound anew.
    auto* play = find<QToolButton>(window, QStringLiteral("settings.sound.export.preview"));
    QTest::mouseClick(play, Qt::LeftButton);
    QTest::mouseClick(play, Qt::LeftButton);
    EXPECT_EQ(previews.count(), 3);

    // A cancelled panel writes nothing and keeps the face.
    const QStringList keys = store->allKeys();
    openDropdown(exportChoice, QStringLiteral("Choose Custom Sound…"));
    drain();
    // Shows that the panel really opened. Without this count, a dead menu entry would pass as a
    // cancelled choice.
    EXPECT_EQ(soundPanels, 1);
    EXPECT_EQ(store->allKeys(), keys);
    EXPECT_EQ(exportChoice->faceText(), QStringLiteral("Glass"));
}

TEST_F(SettingsWindowFixture, ACustomSoundIsCopiedInAndStaysInTheMenu)
{
    const QString sounds = data.filePath(QStringLiteral("CompletionSounds"));
    ASSERT_TRUE(QDir().mkpath(sounds));
    // An older custom sound with another extension is already in the folder. The new one is stored
    // as import.wav, so import.m4a would stay behind if the copy only overwrote a file of the same
    // name.
    ASSERT_TRUE(TestMedia::makeTone(QDir(sounds).filePath(QStringLiteral("import.m4a")), 0.3));
    const QString chime = data.filePath(QStringLiteral("Chime.wav"));
    ASSERT_TRUE(TestMedia::makeTone(chime, 0.4));

    SettingsWindowWidget* window = open();
    SoundSettingsViewModel* model = window->contentView()->soundSettings();
    QSignalSpy previews(model, &SoundSettingsViewModel::previewStarted);
    auto* importChoice = find<MinimalistDropdownBase>(window, QStringLiteral("settings.sound.import.choice"));

    nextSound = chime;
    openDropdown(importChoice, QStringLiteral("Choose Custom Sound…"));
    drain();
    // The copy is named after the channel and keeps the extension of the chosen file: Chime.wav
    // becomes import.wav. The readable name "Chime" survives only in the store.
    EXPECT_EQ(QDir(sounds).entryList(QDir::Files), QStringList {QStringLiteral("import.wav")});
    EXPECT_EQ(store->value(QStringLiteral("customImportSoundFile")).toString(), QStringLiteral("import.wav"));
    EXPECT_EQ(store->value(QStringLiteral("customImportSoundName")).toString(), QStringLiteral("Chime"));
    EXPECT_TRUE(store->value(QStringLiteral("usesCustomImportSound")).toBool());
    EXPECT_EQ(importChoice->faceText(), QStringLiteral("Chime"));
    ASSERT_EQ(previews.count(), 1);
    // The preview plays the copy in the data folder, so the sound does not depend on the user's
    // original file.
    EXPECT_EQ(previews[0][1].toString(), QDir(sounds).filePath(QStringLiteral("import.wav")));

    // Ping switches the custom sound off but keeps it below the divider.
    QStringList menu = openDropdown(importChoice, QStringLiteral("Ping"));
    // Compares the part from the divider on. Chime is still marked, as the list was read before
    // Ping took effect.
    EXPECT_EQ(menu.mid(menu.indexOf(QStringLiteral("---"))),
              (QStringList {"---", "Chime [x]", "Choose Custom Sound…"}));
    drain();
    EXPECT_FALSE(store->value(QStringLiteral("usesCustomImportSound")).toBool());
    EXPECT_EQ(importChoice->faceText(), QStringLiteral("Ping"));
    // Going back to Chime only flips the stored flag. The file and its name were kept, so no
    // second panel opens and the count stays at 1.
    menu = openDropdown(importChoice, QStringLiteral("Chime"));
    EXPECT_TRUE(menu.contains(QStringLiteral("Ping [x]")));
    drain();
    EXPECT_TRUE(store->value(QStringLiteral("usesCustomImportSound")).toBool());
    EXPECT_EQ(importChoice->faceText(), QStringLiteral("Chime"));
    EXPECT_EQ(soundPanels, 1);

    // A 60 MB file and a text file are refused without a change.
    const QString big = data.filePath(QStringLiteral("Huge.wav"));
    {
        // The inner block closes the file before it is offered. resize() gives it a length of
        // 60,000,000 bytes without writing that much data.
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(60 * 1000 * 1000));
    }
    const QString text = data.filePath(QStringLiteral("Notes.mp3"));
    {
        QFile file(text);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The extension says mp3 but the content is plain text, so a check of the name alone would
        // let it in.
        file.write("not a sound\n");
    }
    store->sync();
    const QStringList keys = store->allKeys();
    // After each refusal the keys, the name, the folder and the face must all be as before, so a
    // partial import shows up whichever step it stopped at.
    for (const QString& refused : {big, text}) {
        nextSound = refused;
        openDropdown(importChoice, QStringLiteral("Choose Custom Sound…"));
        drain();
        EXPECT_EQ(store->allKeys(), keys) << refused.toStdString();
        EXPECT_EQ(store->value(QStringLiteral("customImportSoundName")).toString(), QStringLiteral("Chime"));
        EXPECT_EQ(QDir(sounds).entryList(QDir::Files), QStringList {QStringLiteral("import.wav")});
        EXPECT_EQ(importChoice->faceText(), QStringLiteral("Chime"));
    }
    // One panel for Chime and one for each of the two refused files.
    EXPECT_EQ(soundPanels, 3);

    // The other channel is untouched, and the choice survives a new window.
    EXPECT_FALSE(store->contains(QStringLiteral("customExportSoundFile")));
    // Dropping the window forces the next open() to build its rows from the store. The pointers
    // taken from the old window must not be used after this.
    SettingsWindow::discard();
    window = open();
    EXPECT_EQ(find<MinimalistDropdownBase>(window, QStringLiteral("settings.sound.import.choice"))->faceText(),
              QStringLiteral("Chime"));
}

TEST_F(SettingsWindowFixture, AStoredSoundOutsideTheListReadsAsTheChannelsDefault)
{
    // Both values are stored before open(), so the window meets them as settings left from an
    // earlier run.
    store->setValue(QStringLiteral("importCompletionSound"), QStringLiteral("Trumpet"));
    store->setValue(QStringLiteral("usesCustomExportSound"), true); // no custom name stored
    SettingsWindowWidget* window = open();
    SoundSettingsViewModel* model = window->contentView()->soundSettings();
    EXPECT_EQ(model->currentChoice(Channel::importDone), SoundChoice::systemSound(CompletionSound::bottle));
    // The flag alone is not enough: with no custom sound behind it, the choice falls back to the
    // channel's default instead of an empty custom entry.
    EXPECT_EQ(model->currentChoice(Channel::exportDone), SoundChoice::systemSound(CompletionSound::frog));
    EXPECT_EQ(model->displayName(SoundChoice::custom(), Channel::exportDone), QStringLiteral("Custom"));
    // With no name stored, the custom entry is left out and only the one that opens the panel
    // remains. The plain label "Custom" covers a direct request for the name.
    EXPECT_EQ(model->customOptions(Channel::exportDone), QList<SoundChoice> {SoundChoice::chooseCustom()});
}
