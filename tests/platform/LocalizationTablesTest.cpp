// Text tables read from "<lang>.json" files on first use, with count texts
// chosen by the language's plural rules.

#include "platform/Localization.h"

#include <QDate>
#include <QDir>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QKeySequence>
#include <QLibraryInfo>
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Checks Localization through its one shared object: tables are written as JSON into a temporary
// folder or registered from code, a language is set, and the static lookups are compared with the
// expected texts. Later tests use the shipped tables and Qt's own translations, which brings in
// numbers, dates, quotation marks and key names. Language and tables outlive a single test, so the
// fixture and the tests that save the language put it back. The last two tests form a pair that
// depends on running in file order within one process.
void write(const QString& path, const QByteArray& json)
{
    QFile file(path);
    // A failed ASSERT returns from this helper only, which has to be void for it; the calling test
    // carries on, already marked as failed.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The bytes reach the disk when the QFile is destroyed on return, so the table is complete
    // before the caller's next lookup.
    file.write(json);
}

// Gives each test an empty table folder of its own. The folder exists before SetUp runs and is
// deleted after TearDown, so Localization is pointed away from it while it still exists.
class TableFolder : public ::testing::Test {
protected:
    void SetUp() override { Localization::shared().setTableFolder(dir.path()); }
    void TearDown() override
    {
        Localization::shared().setLanguage(QStringLiteral("en"));
        Localization::shared().setTableFolder(Localization::shippedTableFolder());
    }
    QTemporaryDir dir;
};

} // namespace

TEST_F(TableFolder, ATableIsReadWhenItsLanguageIsFirstUsedAndCountTextsTakeTheirForm)
{
    // An entry is either a plain string, read by text(), or an object with one string per plural
    // category, read by plural().
    write(dir.filePath(QStringLiteral("xr.json")), R"({
        "greeting": "Hej",
        "books": {"one": "%d bok", "other": "%d böcker"}
    })");
    auto& loc = Localization::shared();
    loc.setLanguage(QStringLiteral("xr"));
    EXPECT_EQ(Localization::text("greeting", "Hello"), QStringLiteral("Hej"));
    // A key the table lacks gives back the second argument, the English text.
    EXPECT_EQ(Localization::text("missing.key", "English"), QStringLiteral("English"));
    // An unknown language code follows the root rules ("other" only); the table's "other" serves.
    EXPECT_EQ(Localization::plural("books", 1, "%d book", "%d books"), QStringLiteral("%d böcker"));

    write(dir.filePath(QStringLiteral("sv.json")), R"({"books": {"one": "%d bok", "other": "%d böcker"}})");
    loc.setLanguage(QStringLiteral("sv"));
    // The "one" form was there for xr as well but went unused; Swedish rules put 1 in "one" and 3
    // in "other", so both forms are reached here.
    EXPECT_EQ(Localization::plural("books", 1, "%d book", "%d books"), QStringLiteral("%d bok"));
    EXPECT_EQ(Localization::plural("books", 3, "%d book", "%d books"), QStringLiteral("%d böcker"));
    // A key the table lacks: English, by English rules.
    EXPECT_EQ(Localization::plural("files", 1, "%d file", "%d files"), QStringLiteral("%d file"));
    // English rules treat only 1 as singular, so 0 takes the second text.
    EXPECT_EQ(Localization::plural("files", 0, "%d file", "%d files"), QStringLiteral("%d files"));
}

TEST_F(TableFolder, ABrokenOrMissingTableLeavesEnglish)
{
    // The file exists but does not parse; the xm case below has no file at all. Both must end in
    // the English texts.
    write(dir.filePath(QStringLiteral("xb.json")), "{ not json");
    Localization::shared().setLanguage(QStringLiteral("xb"));
    EXPECT_EQ(Localization::text("greeting", "Hello"), QStringLiteral("Hello"));
    Localization::shared().setLanguage(QStringLiteral("xm"));
    EXPECT_EQ(Localization::plural("books", 2, "%d book", "%d books"), QStringLiteral("%d books"));
    // The file written later is found at the next lookup.
    write(dir.filePath(QStringLiteral("xm.json")), R"({"greeting": "Moi"})");
    // The language is not set again after the file appears, so a table that was missing at one
    // lookup must not be remembered as missing for good.
    EXPECT_EQ(Localization::text("greeting", "Hello"), QStringLiteral("Moi"));
    // A bare code reads its written form's table ("zh" of zh-Hans-CN reads "zh-Hans").
    write(dir.filePath(QStringLiteral("xz-Hans.json")), R"({"greeting": "你好"})");
    // No xz.json exists, so the greeting can come only from xz-Hans.json.
    Localization::shared().setLanguage(QStringLiteral("xz"));
    EXPECT_EQ(Localization::text("greeting", "Hello"), QStringLiteral("你好"));
}

// What a test registered is forgotten: a short table in place of a shipped
// one, a table of a made-up language and another table folder.
TEST_F(TableFolder, ForgettingTheTablesBringsBackTheShippedOnes)
{
    write(dir.filePath(QStringLiteral("xr.json")), R"({"greeting": "Hej"})");
    auto& loc = Localization::shared();
    // The registered German table has a greeting but no menu.file, which lets the checks below
    // tell it from the shipped one.
    loc.registerTable(QStringLiteral("de"), {{QStringLiteral("greeting"), QStringLiteral("Hallo")}});
    loc.registerTable(QStringLiteral("xq"), {{QStringLiteral("greeting"), QStringLiteral("Qa")}});
    loc.setLanguage(QStringLiteral("xr"));
    // Proves that the xr table was in use; without this the fallback to "Hello" further down would
    // show nothing.
    ASSERT_EQ(Localization::text("greeting", "Hello"), QStringLiteral("Hej"));

    loc.forgetTables();
    // The file xr.json still lies in the temporary folder, so English here means that the folder
    // setting was dropped along with the tables already read.
    EXPECT_EQ(Localization::text("greeting", "Hello"), QStringLiteral("Hello")) << "no xr table is shipped";
    // The registered de and xq are gone from the list. The shipped de.json does not appear in it
    // either, although that file can be read, as the end of this test shows.
    EXPECT_EQ(loc.availableLanguages(), QStringList{QStringLiteral("en")});
    loc.setLanguage(QStringLiteral("xq"));
    EXPECT_EQ(Localization::text("greeting", "Hello"), QStringLiteral("Hello"));
    loc.setLanguage(QStringLiteral("de"));
    // "Hallo" is gone, and the shipped German table has no greeting key, so the English text is
    // returned.
    EXPECT_EQ(Localization::text("greeting", "Hello"), QStringLiteral("Hello"));
    QHash<QString, QString> shipped;
    // Reads the shipped file directly, past the lookup, so that the expected text follows the file
    // when its wording changes. Were menu.file absent there, the expected value would be empty and
    // the comparison with the fallback "File" would fail.
    ASSERT_TRUE(Localization::readTable(QDir(Localization::shippedTableFolder()).filePath(QStringLiteral("de.json")),
                                        shipped));
    EXPECT_EQ(Localization::text("menu.file", "File"), shipped.value(QStringLiteral("menu.file")));
}

TEST(PluralRules, CategoriesOfTheOfferedLanguages)
{
    struct Case {
        const char* language;
        // Written in alphabetical order, because the result is sorted before it is compared.
        QStringList categories;
    };
    for (const Case& c : QList<Case>{{"en", {"one", "other"}},
                                     {"de", {"one", "other"}},
                                     {"ru", {"few", "many", "one", "other"}},
                                     {"uk", {"few", "many", "one", "other"}},
                                     {"fr", {"many", "one", "other"}},
                                     {"ja", {"other"}},
                                     {"zh-Hans", {"other"}},
                                     {"ko", {"other"}},
                                     {"tr", {"one", "other"}}}) {
        QStringList got = Localization::pluralCategories(QString::fromLatin1(c.language));
        got.sort();
        EXPECT_EQ(got, c.categories) << c.language;
    }
    // 22 ends in 2 without being 12, which makes it "few" in Ukrainian.
    EXPECT_EQ(Localization::pluralCategory(QStringLiteral("uk"), 22), QStringLiteral("few"));
    // French counts 0 as singular, unlike English, and has a category of its own for whole
    // millions.
    EXPECT_EQ(Localization::pluralCategory(QStringLiteral("fr"), 0), QStringLiteral("one"));
    EXPECT_EQ(Localization::pluralCategory(QStringLiteral("fr"), 1000000), QStringLiteral("many"));
}

TEST(LocalizedNumbers, FollowTheActiveLanguage)
{
    auto& loc = Localization::shared();
    // The checks below are EXPECT and not ASSERT, so a mismatch still reaches the last line, which
    // puts this language back.
    const QString before = loc.language();
    loc.setLanguage(QStringLiteral("de"));
    EXPECT_EQ(Localization::number(1234567), QStringLiteral("1.234.567"));
    // A default-constructed QLocale takes the application's default locale, so this shows that
    // setLanguage changes that as well, not only Localization's own functions.
    EXPECT_EQ(QLocale().toString(QDate(2026, 12, 14), QLocale::ShortFormat), QStringLiteral("14.12.26"));
    loc.setLanguage(QStringLiteral("ja"));
    EXPECT_EQ(QLocale().toString(QDate(2026, 12, 14), QLocale::ShortFormat), QStringLiteral("2026/12/14"));
    loc.setLanguage(QStringLiteral("en"));
    // With English the digits are grouped as the system's regional format has it, so the expected
    // text is computed and not written out.
    EXPECT_EQ(Localization::number(1234567), QLocale::system().toString(1234567));
    loc.setLanguage(before);
}

// A decimal takes the language's separator (and no grouping); a quoted name
// the language's own marks, whatever the system's regional format.
TEST(LocalizedNumbers, DecimalsAndQuotesFollowTheActiveLanguage)
{
    auto& loc = Localization::shared();
    const QString before = loc.language();
    struct Case {
        const char* language;
        const char* decimal;
        // Holds UTF-8, hence fromUtf8 below where the language code needs only fromLatin1. The
        // French row expects no space inside the marks.
        const char* quoted;
    } cases[] = {{"de", "1234,5", "„Teil 1.mp3“"},
                 {"ru", "1234,5", "«Teil 1.mp3»"},
                 {"ja", "1234.5", "「Teil 1.mp3」"},
                 {"fr", "1234,5", "«Teil 1.mp3»"}};
    for (const Case& c : cases) {
        loc.setLanguage(QString::fromLatin1(c.language));
        // One decimal place is asked for: 1234.5 becomes "1234,5" in German, not "1.234,5".
        EXPECT_EQ(Localization::decimal(1234.5, 1), QString::fromUtf8(c.decimal)) << c.language;
        EXPECT_EQ(Localization::quoted(QStringLiteral("Teil 1.mp3")), QString::fromUtf8(c.quoted)) << c.language;
    }
    loc.setLanguage(QStringLiteral("en"));
    EXPECT_EQ(Localization::quoted(QStringLiteral("Part 1.mp3")), QStringLiteral("\u201CPart 1.mp3\u201D"));
    loc.setLanguage(before);
}

TEST(ToolkitTexts, QtsOwnButtonsFollowTheChosenLanguage)
{
    // The skip comes before the language is touched, so there is nothing to put back.
    if (!QFileInfo::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_de.qm")))
        GTEST_SKIP() << "Qt's German translation is not installed";
    auto& loc = Localization::shared();
    const QString before = loc.language();
    loc.setLanguage(QStringLiteral("de"));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Abbrechen"));
    loc.setLanguage(QStringLiteral("en"));
    // translate() returns its source text when no translator has an answer, so the German one must
    // no longer be in effect after the switch.
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
    loc.setLanguage(before);
}

// Key names in menus come from Qt's tables; the Japanese one misspells
// Backspace. Every shipped language names the keys its menus show without it.
TEST(ToolkitTexts, KeyNamesInMenusAreSpeltRightInEveryLanguage)
{
    if (!QFileInfo::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_ja.qm")))
        GTEST_SKIP() << "Qt's Japanese translation is not installed";
    auto& loc = Localization::shared();
    const QString before = loc.language();
    QStringList languages;
    // The languages are taken from the file names, zh-Hans.json giving "zh-Hans", so a newly
    // shipped table is tested without a change here.
    for (const QString& file : QDir(Localization::shippedTableFolder()).entryList({QStringLiteral("*.json")}))
        languages << QFileInfo(file).completeBaseName();
    // An empty or wrong folder would let the loop below pass without checking anything.
    ASSERT_TRUE(languages.contains(QStringLiteral("ja"))) << languages.join(u' ').toStdString();
    for (const QString& language : languages) {
        loc.setLanguage(language);
        for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_Backspace), QKeySequence(Qt::Key_Backspace),
                                         QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Delete)}) {
            // NativeText is the form that uses translated key names; PortableText would stay the
            // same in every language.
            const QString text = keys.toString(QKeySequence::NativeText);
            EXPECT_FALSE(text.contains(QLatin1String("Backspae"))) << language.toStdString() << ": " << text.toStdString();
        }
        if (language == QLatin1String("ja")) {
            EXPECT_EQ(QKeySequence(Qt::CTRL | Qt::Key_Backspace).toString(QKeySequence::NativeText),
                      QStringLiteral("Ctrl+バックスペース"));
        }
    }
    loc.setLanguage(before);
}

// The Return and Space keys a menu shows are named in every shipped language,
// also where Qt's own table leaves them in English (German "Return",
// Japanese "Space").
TEST(ToolkitTexts, ReturnAndSpaceInMenusAreNamedInEveryLanguage)
{
    auto& loc = Localization::shared();
    const QString before = loc.language();
    QStringList languages;
    for (const QString& file : QDir(Localization::shippedTableFolder()).entryList({QStringLiteral("*.json")}))
        languages << QFileInfo(file).completeBaseName();
    // Guards against a loop over too few tables, or none.
    ASSERT_GE(languages.size(), 11);
    // English cannot be among these files: its key names are the very words the loop forbids.
    for (const QString& language : languages) {
        SCOPED_TRACE(language.toStdString());
        loc.setLanguage(language);
        for (const auto& [keys, english] :
             {std::pair{QKeySequence(Qt::Key_Return), "Return"}, std::pair{QKeySequence(Qt::Key_Space), "Space"},
              std::pair{QKeySequence(Qt::CTRL | Qt::Key_Return), "Return"}}) {
            const QString text = keys.toString(QKeySequence::NativeText);
            // An empty name would pass the next check, since it does not contain the English word.
            EXPECT_FALSE(text.isEmpty());
            EXPECT_FALSE(text.contains(QLatin1String(english))) << text.toStdString();
        }
    }
    loc.setLanguage(QStringLiteral("de"));
    EXPECT_EQ(QKeySequence(Qt::Key_Return).toString(QKeySequence::NativeText), QStringLiteral("Eingabe"));
    loc.setLanguage(QStringLiteral("en"));
    // Back in English the names must be Qt's own again, with nothing left of the German "Eingabe".
    EXPECT_EQ(QKeySequence(Qt::Key_Return).toString(QKeySequence::NativeText), QStringLiteral("Return"));
    EXPECT_EQ(QKeySequence(Qt::Key_Space).toString(QKeySequence::NativeText), QStringLiteral("Space"));
    loc.setLanguage(before);
}

// Qt's Japanese table misspells the Backspace key and its Korean one leaves
// it in English; German keeps Qt's own name.
TEST(ToolkitTexts, BackspaceInMenusIsNamedInTheLanguageWhereQtLeavesItInEnglish)
{
    auto& loc = Localization::shared();
    const QString before = loc.language();
    for (const auto& [language, name] : {std::pair{"ja", "バックスペース"}, std::pair{"ko", "백스페이스"},
                                         std::pair{"de", "Rücktaste"}, std::pair{"en", "Backspace"}}) {
        SCOPED_TRACE(language);
        loc.setLanguage(QString::fromLatin1(language));
        const QString text = QKeySequence(Qt::CTRL | Qt::Key_Backspace).toString(QKeySequence::NativeText);
        // Only the part after the last plus sign is compared, so "Ctrl+バックスペース" gives "バックスペース"
        // and a translated modifier name does not matter.
        EXPECT_EQ(text.section(QLatin1Char('+'), -1), QString::fromUtf8(name)) << text.toStdString();
    }
    loc.setLanguage(before);
}

// The binary run whole: the first test leaves a short German table and the
// German language behind, the second (run after it in file order) must find
// English and, once switched, the shipped German table.
TEST(EachTestsLanguage, ATestMayLeaveAShortTableAndItsLanguage)
{
    Localization::shared().registerTable(QStringLiteral("de"), {{QStringLiteral("menu.file"), QStringLiteral("Akte")}});
    // Deliberately not put back, since the next test needs something to be cleaned up.
    Localization::shared().setLanguage(QStringLiteral("de"));
    EXPECT_EQ(Localization::text("menu.file", "File"), QStringLiteral("Akte"));
}

TEST(EachTestsLanguage, TheNextStartsInEnglishWithTheShippedTables)
{
    // Checked before any call that sets the language. Run by itself this test finds nothing left
    // over, so it shows the clean-up only after the one above in the same process.
    EXPECT_EQ(Localization::shared().language(), QStringLiteral("en"));
    Localization::shared().setLanguage(QStringLiteral("de"));
    // The registered table said "Akte", so "Datei" can come only from the shipped one.
    EXPECT_EQ(Localization::text("menu.file", "File"), QStringLiteral("Datei"));
    Localization::shared().setLanguage(QStringLiteral("en"));
}
