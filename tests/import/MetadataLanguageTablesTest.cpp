/*
 * Switches the shared interface language and checks the genre list, the language list and the
 * display names that depend on it, along with the lookup from language names to three-letter
 * codes. The language is process-wide state, so each switch lives in a scope guard that puts the
 * old value back before the next block or test runs.
 */
#include "import/tags/LanguageCodeMapper.h"
#include "platform/Localization.h"

#include <thread>
#include <gtest/gtest.h>

namespace {

// Scope guard. The initialiser reads the current language before the body replaces it; swapping
// those steps would make the destructor restore the test language.
struct InterfaceLanguage {
    explicit InterfaceLanguage(const QString& id) : previous(Localization::shared().language())
    {
        Localization::shared().setLanguage(id);
    }
    ~InterfaceLanguage() { Localization::shared().setLanguage(previous); }
    QString previous;
};

QString u(const char16_t* s) { return QStringView(s).toString(); }

} // namespace

TEST(MetadataLanguageTables, GenreAndLanguageListsFollowTheInterfaceLanguage)
{
    {
        InterfaceLanguage de("de");
        const QStringList genres = localizedGenreList();
        ASSERT_EQ(genres.size(), 27);
        EXPECT_EQ(genres.front(), "Abenteuer");
        EXPECT_TRUE(localizedLanguageList().contains("Deutsch"));
    }
    // An unknown id ("xx") and "zh" both yield the same English lists as "en".
    for (const char* id : {"en", "xx", "zh"}) {
        InterfaceLanguage lang(id);
        const QStringList genres = localizedGenreList();
        ASSERT_EQ(genres.size(), 27) << id;
        EXPECT_EQ(genres.front(), "Adventure");
        EXPECT_EQ(genres.back(), "Young Adult");
        const QStringList languages = localizedLanguageList();
        ASSERT_EQ(languages.size(), 50);
        EXPECT_EQ(languages.front(), "Afrikaans");
        EXPECT_EQ(languages.back(), "Zulu");
    }
    // Only lower bounds here, so a translated genre list may hold fewer than the 27 entries
    // checked above.
    for (const QString& id : LanguageCodeMapper::interfaceLanguages()) {
        InterfaceLanguage lang(id);
        EXPECT_GE(localizedGenreList().size(), 25) << id.toStdString();
        EXPECT_GE(localizedLanguageList().size(), 50) << id.toStdString();
    }
    EXPECT_EQ(LanguageCodeMapper::table().size(), 50);
    EXPECT_EQ(LanguageCodeMapper::extraCodePairs().size(), 36);
}

TEST(MetadataLanguageTables, NamesResolveToISO6392)
{
    struct Case {
        QString name;
        std::optional<QString> code;
    };
    const std::vector<Case> cases = {
        {"Deutsch", "deu"},  {"german", "deu"}, {"GERMAN", "deu"}, {u(u"Alemão"), "deu"}, {u(u"Немецкий"), "deu"},
        {u(u"ドイツ語"), "deu"}, {"English", "eng"}, {"Amharic", "amh"}, {"Klingonish", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LanguageCodeMapper::resolveISO6392(c.name), c.code) << c.name.toStdString();
    EXPECT_EQ(LanguageCodeMapper::iso6392Code("Klingonish"), std::nullopt);
    EXPECT_EQ(LanguageCodeMapper::iso6392Code("Amharic"), "amh");
}

TEST(MetadataLanguageTables, DisplayNamesInTheInterfaceLanguage)
{
    {
        InterfaceLanguage fr("fr");
        EXPECT_EQ(LanguageCodeMapper::localizedName("deu"), "Allemand");
        // Two-letter codes and upper case reach the same entry as "deu".
        EXPECT_EQ(LanguageCodeMapper::localizedName("DE"), "Allemand");
        EXPECT_EQ(LanguageCodeMapper::displayName("German"), "Allemand");
    }
    {
        InterfaceLanguage ja("ja");
        EXPECT_EQ(LanguageCodeMapper::displayName("English"), u(u"英語"));
    }
    {
        InterfaceLanguage en("en");
        EXPECT_EQ(LanguageCodeMapper::displayName("eng"), "English");
        EXPECT_EQ(LanguageCodeMapper::displayName("ru"), "Russian");
        // Text that names no language comes back unchanged, so a caller can pass anything without
        // losing it.
        EXPECT_EQ(LanguageCodeMapper::displayName("The Hobbit"), "The Hobbit");
        // Off the main thread the platform-name index also resolves names outside the table.
        // (A plain thread: a waiting future may run its task on the waiting thread.)
        QString offMain, unknown;
        // The worker writes both strings by reference, so they may be read only after join(). The
        // English guard outlives the worker too.
        std::thread worker([&] {
            offMain = LanguageCodeMapper::displayName("amharic");
            unknown = LanguageCodeMapper::displayName("no such");
        });
        worker.join();
        EXPECT_EQ(offMain, "Amharic");
        EXPECT_EQ(unknown, "no such");
    }
}
