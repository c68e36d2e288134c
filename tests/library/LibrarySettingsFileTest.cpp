/*
 * Checks what happens to a settings file that is empty, cut short or damaged. The raw file is
 * examined first and a copy is put beside it under another name; only then does QSettings open the
 * store, and after damage the library preference is repaired from what lies in the library folder.
 * The last test listens to the notices raised on the way and compares their wording.
 */
#include "LibraryFixtures.h"

#include "library/LibraryPreferences.h"
#include "model/AppSettingsService.h"
#include "platform/RecoveryNotices.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace LibraryFixtures;

// A damaged or empty settings file is kept aside and read past, and a library
// that holds books is not switched off by it.
TEST(LibrarySettingsFile, ADamagedOrEmptyFileIsKeptAsideAndTheLibraryStaysOn)
{
    struct Case {
        const char* name;
        QByteArray content;
        // Puts an index.json into the library folder. Its list of books is empty, yet its presence
        // is enough for the library to be kept on.
        bool libraryHasBooks;
        bool keptAside;
        std::optional<bool> enabledAfter; // "library.enabled" afterwards; nothing: absent
    };
    const QByteArray sound("[General]\nlibrary.enabled=false\nlibrary.sortOrder=title\n");
    // The contents with zero bytes are given an explicit length, because a QByteArray made from a
    // bare literal ends at the first zero.
    const std::vector<Case> cases{
        {"damaged after the library's line", QByteArray("[General]\nlibrary.enabled=true\n[Gen\x01\xff\xfe\n"),
         true, true, true},
        {"noise from its start", QByteArray("\x8f\x01[\x02\x03\xfe\xff\n=\x7f"), true, true, true},
        {"cut inside the library's line", QByteArray("[General]\nlibrary.enab"), true, true, true},
        {"cut inside the library's value", QByteArray("[General]\nAppLanguage=de\nlibrary.enabled=tr"), true, true,
         true},
        {"zero bytes where lines were", QByteArray("[General]\nAppLanguage=de\n\0\0\0\0", 28), true, true, true},
        {"empty, with a library", QByteArray(), true, true, true},
        {"empty, without a library", QByteArray(), false, true, std::nullopt},
        {"sound, library off on purpose", sound, true, false, false},
    };
    for (const auto& c : cases) {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("Tolvane.conf"));
        const QString library = dir.filePath(QStringLiteral("Library"));
        writeBytes(file, c.content);
        if (c.libraryHasBooks)
            writeBytes(QDir(library).filePath(QStringLiteral("index.json")), "{\"books\":[]}");

        // Has to run before QSettings opens the file, since the decision rests on the raw bytes
        // and QSettings may write the file anew.
        const auto aside = AppSettingsService::setAsideDamagedStoreFile(file);
        EXPECT_EQ(aside.has_value(), c.keptAside) << c.name;
        if (aside) {
            EXPECT_EQ(QFileInfo(*aside).absolutePath(), QFileInfo(file).absolutePath()) << c.name;
            // The kept copy must be the damaged content byte for byte, so that nothing in it is
            // lost.
            EXPECT_EQ(readBytes(*aside), c.content) << c.name;
        }
        QSettings store(file, QSettings::IniFormat);
        EXPECT_EQ(store.status(), QSettings::NoError) << c.name;
        // Called only after damage. A sound file that says false is the user's own choice and
        // stays that way.
        if (aside)
            LibraryPreferences::keepLibraryOnAfterDamagedSettings(store, library);
        // An absent key would also read as false through toBool, so absence is tested with
        // contains.
        if (c.enabledAfter)
            EXPECT_EQ(store.value(QStringLiteral("library.enabled")).toBool(), *c.enabledAfter) << c.name;
        else
            EXPECT_FALSE(store.contains(QStringLiteral("library.enabled"))) << c.name;
    }
}

TEST(LibrarySettingsFile, AnEarlierKeptCopyIsNotOverwritten)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("Tolvane.conf"));
    // The plain .damaged name is already taken, so the new copy must move on to .damaged-2 and
    // leave the first one alone.
    writeBytes(file + QStringLiteral(".damaged"), "the first damage");
    writeBytes(file, "[broken");
    const auto aside = AppSettingsService::setAsideDamagedStoreFile(file);
    ASSERT_TRUE(aside);
    EXPECT_EQ(*aside, file + QStringLiteral(".damaged-2"));
    EXPECT_EQ(readBytes(file + QStringLiteral(".damaged")), QByteArray("the first damage"));
    EXPECT_EQ(readBytes(*aside), QByteArray("[broken"));
    // A file that does not exist, as on a first start, is not damage and yields no copy.
    EXPECT_FALSE(AppSettingsService::setAsideDamagedStoreFile(dir.filePath(QStringLiteral("absent.conf"))));
}

// The user hears of it once the window is up, in the words of what happened:
// how many settings were kept, and where the damaged file is.
TEST(LibrarySettingsFile, TheDamageIsToldWithWhatWasKept)
{
    struct Case {
        const char* name;
        QByteArray content;
        const char* told;
    };
    // Only whole entries are counted. In the cut file AppLanguage=de counts and library.enabled=tr
    // does not, which gives one setting and the singular wording. The damaged file has 46 bytes of
    // text with two whole entries, then two zero bytes, hence the length of 48.
    const Case cases[] = {
        {"empty", QByteArray(), "Your settings file was empty, so your settings are back to their defaults."},
        {"cut short", QByteArray("[General]\nAppLanguage=de\nlibrary.enabled=tr"),
         "Your settings file was cut short. 1 setting could still be read from it; the others are back to their "
         "defaults."},
        {"damaged", QByteArray("[General]\nAppLanguage=de\nlibrary.enabled=true\n\0\0", 48),
         "Your settings file was damaged. 2 settings could still be read from it; the others are back to their "
         "defaults."},
    };
    QList<RecoveryNotices::Notice> told;
    RecoveryNotices::setHandler([&](const RecoveryNotices::Notice& n) { told.append(n); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        told.clear();
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("Tolvane.conf"));
        writeBytes(file, c.content);
        const auto aside = AppSettingsService::setAsideDamagedStoreFile(file);
        ASSERT_TRUE(aside);
        // Exactly one notice for each damaged file, raised during the call itself.
        ASSERT_EQ(told.size(), 1);
        EXPECT_EQ(told[0].what(), QString::fromUtf8(c.told));
        EXPECT_EQ(told[0].keptAs, *aside);
    }
    // The handler holds a reference to the local list, so it is taken out before that list goes
    // away.
    RecoveryNotices::setHandler({});
}
