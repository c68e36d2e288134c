// The text tables of every offered language against the keys the sources look
// up (found by scripts/text_keys.py): no key missing, none left over, the same
// placeholders as the English, the plural forms each language has, and
// mnemonics that stay unique in every menu of the menu bar.

#include "AppTestSupport.h"
#include "app/AppMenus.h"
#include "app/Dependencies.h"
#include "app/LocalizationManager.h"
#include "app/MainWindow.h"
#include "platform/Localization.h"
#include "ui/components/Mnemonics.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Tables and script are read straight from the source tree, so an edited table is tested as it is
// on disk.
const QString sourceDir = QStringLiteral(TOLVANE_SOURCE_DIR);

// Every key the sources look up: key -> {"en": text or {"one", "other"}, ...}.
struct KeyScan {
    // Empty if the script did not finish or printed no JSON object. The tests that loop over it
    // assert first that it is not empty, or they would pass without checking anything.
    QJsonObject keys;
    QString problems;
    int exitCode = -1;
};

// Runs the script on the first call and keeps the result for the rest of the process, because
// several tests need it and each run goes through the whole source folder.
const KeyScan& scan()
{
    static const KeyScan result = [] {
        KeyScan s;
        QProcess script;
        script.start(QStringLiteral("python3"), {sourceDir + QStringLiteral("/scripts/text_keys.py"), QStringLiteral("--source"),
                                                 sourceDir + QStringLiteral("/src")});
        // This is also false when python3 cannot be started. Both cases return the default result,
        // whose exit code of -1 cannot be taken for success.
        if (!script.waitForFinished(120000))
            return s;
        s.exitCode = script.exitCode();
        // The keys come on standard output and the complaints on standard error, so the two are
        // read apart. Output that does not parse gives an empty object.
        s.problems = QString::fromUtf8(script.readAllStandardError());
        s.keys = QJsonDocument::fromJson(script.readAllStandardOutput()).object();
        return s;
    }();
    return result;
}

// English is taken out because it is what the tables are compared with: its texts come from the
// source scan and not from a table.
QStringList offeredLanguages()
{
    QStringList languages = LocalizationManager::resourceLanguages();
    languages.removeAll(QStringLiteral("en"));
    return languages;
}

// Reads the file anew at each call, translations/de.json for "de". A missing file and invalid JSON
// both give an empty object, in which a search would find no fault, so several callers assert
// first that the table is not empty.
QJsonObject table(const QString& language)
{
    QFile file(sourceDir + QStringLiteral("/translations/") + language + QStringLiteral(".json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The placeholders of a text, sorted: %d %ld %lld %@ %% %1$d %2$@ %1 {n}.
QStringList placeholders(const QString& text)
{
    // The longer alternative has to come before "%\d": otherwise "%1$d" would be found as just
    // "%1" and a change of its type would go unseen. "%%" is taken as one piece, so in "50%%d" the
    // second "%" does not start a "%d".
    static const QRegularExpression pattern(QStringLiteral(R"(%(?:\d\$)?(?:lld|ld|d|@|%)|%\d|\{[a-z]+\})"));
    QStringList found;
    for (auto it = pattern.globalMatch(text); it.hasNext();)
        found << it.next().captured();
    // Sorted because word order differs between languages. Repeats are kept: "%d of %d" gives two
    // entries.
    found.sort();
    return found;
}

// "&" before a letter or digit ("&Copy", "コピー(&C)"); "Save & Close" has none.
bool hasMnemonic(const QString& text)
{
    return Mnemonics::markedLetter(text).isLetterOrNumber();
}

// Keeps a failure message readable: 30 names give the first 25 and an ellipsis, 25 names give all
// of them without one.
QString listed(const QStringList& names)
{
    return names.mid(0, 25).join(QStringLiteral(", ")) + (names.size() > 25 ? QStringLiteral(", …") : QString());
}

// Every text of `table` (each plural form too) that `pattern` matches, as
// "key: what" where `what` gives the match.
QStringList textsMatching(const QJsonObject& table, const QRegularExpression& pattern,
                          const std::function<QString(const QRegularExpressionMatch&, const QString&)>& what)
{
    QStringList found;
    for (auto it = table.begin(); it != table.end(); ++it) {
        // For plural forms toString() gives an empty string, and the loop below adds the forms.
        // For a plain text it is the other way round: the text is taken here and toObject() is
        // empty.
        QStringList texts{it.value().toString()};
        for (const QJsonValue& form : it.value().toObject())
            texts << form.toString();
        // A text is reported once, at its first match, however many it holds.
        for (const QString& text : texts)
            if (const QRegularExpressionMatch m = pattern.match(text); m.hasMatch())
                found << it.key() + QStringLiteral(": ") + what(m, text);
    }
    return found;
}

} // namespace

TEST(TextTables, TheSourceScanFindsEveryKeyWithOneKindOfText)
{
    const KeyScan& s = scan();
    ASSERT_EQ(s.exitCode, 0) << s.problems.toStdString();
    // A floor and not an exact count: a scan that succeeds but misses much of the sources would
    // leave the table tests too little to compare with.
    EXPECT_GT(s.keys.size(), 1000);
    // The menu bar's keys are among them, a count text with its two English forms.
    EXPECT_TRUE(s.keys.contains(QStringLiteral("menu.file")));
    // A count text nests its forms: the key, then "en", then "one". A missing level gives an empty
    // object, so a wrong shape ends in a failed comparison and not in a crash.
    const QJsonObject waiting = s.keys.value(QStringLiteral("library.queue.start.format")).toObject();
    EXPECT_EQ(waiting.value(QStringLiteral("en")).toObject().value(QStringLiteral("one")).toString(),
              QStringLiteral("%d book waiting"));
}

// A key looked up with a variable for its English text names a text every
// table must hold, though the scan sees no English for it: the scan fails
// on it, unless another place gives the key its English in the open.
TEST(TextTables, TheScanFailsOnAKeyLookedUpWithoutALiteralEnglishText)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // This source is only scanned, never compiled. It holds a key looked up with nothing but a
    // variable (demo.origin), one with a variable in one place and a literal in another
    // (demo.shared), and a literal passed through tr_text (demo.plain).
    QFile source(dir.filePath(QStringLiteral("Origin.cpp")));
    ASSERT_TRUE(source.open(QIODevice::WriteOnly));
    source.write(R"(
QString origin(const QString& line) { return Localization::text(QStringLiteral("demo.origin"), line); }
QString shared(const QString& v) { return Localization::text("demo.shared", v); }
QString sharedInTheOpen() { return Localization::text("demo.shared", "Shared"); }
QString plain() { return tr_text("demo.plain", "Plain"); }
)");
    // Closed before the script starts, so that the buffered text is on disk when the other process
    // reads it.
    source.close();
    QProcess script;
    script.start(QStringLiteral("python3"),
                 {sourceDir + QStringLiteral("/scripts/text_keys.py"), QStringLiteral("--source"), dir.path()});
    ASSERT_TRUE(script.waitForFinished(60000));
    const QString problems = QString::fromUtf8(script.readAllStandardError());
    const QJsonObject keys = QJsonDocument::fromJson(script.readAllStandardOutput()).object();
    // The failure does not hold back the keys: the script still prints those it has English for,
    // which the checks of demo.shared and demo.plain rely on.
    EXPECT_EQ(script.exitCode(), 1) << problems.toStdString();
    EXPECT_TRUE(problems.contains(QStringLiteral("demo.origin"))) << problems.toStdString();
    EXPECT_FALSE(problems.contains(QStringLiteral("demo.shared"))) << problems.toStdString();
    EXPECT_EQ(keys.value(QStringLiteral("demo.shared")).toObject().value(QStringLiteral("en")).toString(),
              QStringLiteral("Shared"));
    EXPECT_TRUE(keys.contains(QStringLiteral("demo.plain")));
}

TEST(TextTables, EveryOfferedLanguageHoldsExactlyTheKeysLookedUp)
{
    const QJsonObject keys = scan().keys;
    ASSERT_FALSE(keys.isEmpty());
    // The loop below goes by the offered languages, so one that dropped out of the resources would
    // simply go unchecked. The fixed number catches that, and has to be changed when a language is
    // added.
    ASSERT_EQ(offeredLanguages().size(), 11);
    for (const QString& language : offeredLanguages()) {
        SCOPED_TRACE(language.toStdString());
        const QJsonObject t = table(language);
        ASSERT_FALSE(t.isEmpty()) << "no table translations/" << language.toStdString() << ".json";
        // Both lists are filled before either is reported, so one run shows a language's whole
        // difference and not just its first key.
        QStringList missing;
        QStringList extra;
        for (auto it = keys.begin(); it != keys.end(); ++it)
            if (!t.contains(it.key()))
                missing << it.key();
        for (auto it = t.begin(); it != t.end(); ++it)
            if (!keys.contains(it.key()))
                extra << it.key();
        EXPECT_TRUE(missing.isEmpty()) << missing.size() << " missing: " << listed(missing).toStdString();
        EXPECT_TRUE(extra.isEmpty()) << extra.size() << " looked up nowhere: " << listed(extra).toStdString();
    }
}

TEST(TextTables, PlaceholdersFormsAndMnemonicsMatchTheEnglish)
{
    const QJsonObject keys = scan().keys;
    ASSERT_FALSE(keys.isEmpty());
    for (const QString& language : offeredLanguages()) {
        SCOPED_TRACE(language.toStdString());
        const QJsonObject t = table(language);
        // The plural forms the language needs, sorted like the table's own below so that the two
        // lists compare by content and not by order.
        QStringList categories = Localization::pluralCategories(language);
        categories.sort();
        QStringList faults;
        for (auto it = keys.begin(); it != keys.end(); ++it) {
            const QJsonValue english = it.value().toObject().value(QStringLiteral("en"));
            const QJsonValue text = t.value(it.key());
            if (text.isUndefined())
                continue; // reported by the test above
            // The shape of the English decides what the table must hold: an object of forms for a
            // count text, a plain string for the rest.
            if (english.isObject()) {
                if (!text.isObject()) {
                    faults << it.key() + QStringLiteral(": not plural forms");
                    continue;
                }
                const QJsonObject forms = text.toObject();
                QStringList have = forms.keys();
                have.sort();
                // The match is exact in both directions. If the language needs "few", "many" and
                // "one", a table holding just "one" and "other", as the English does, is reported.
                if (have != categories)
                    faults << it.key() + QStringLiteral(": forms ") + have.join(u',') + QStringLiteral(" for ")
                            + categories.join(u',');
                // The English "other" is the measure for each form, as it is the one that carries
                // the count: "%d books waiting" gives the single entry "%d".
                const QStringList want = placeholders(english.toObject().value(QStringLiteral("other")).toString());
                for (auto form = forms.begin(); form != forms.end(); ++form) {
                    // With "%d" wanted, a "one" form without any placeholder passes, since all_of
                    // is true for an empty list. One with "%@" fails, and so does an "other" form
                    // without "%d".
                    const QStringList got = placeholders(form.value().toString());
                    // "other" keeps every placeholder; a form for one may leave the count out.
                    const bool fits = form.key() == QLatin1String("other")
                        ? got == want
                        : std::all_of(got.cbegin(), got.cend(), [&](const QString& p) { return want.contains(p); });
                    if (!fits)
                        faults << it.key() + QLatin1Char('#') + form.key() + QStringLiteral(": placeholders ")
                                + got.join(u' ') + QStringLiteral(" for ") + want.join(u' ');
                }
                continue;
            }
            if (!text.isString()) {
                faults << it.key() + QStringLiteral(": not a text");
                continue;
            }
            const QString en = english.toString();
            const QString translated = text.toString();
            if (placeholders(translated) != placeholders(en))
                faults << it.key() + QStringLiteral(": placeholders ") + placeholders(translated).join(u' ')
                        + QStringLiteral(" for ") + placeholders(en).join(u' ');
            // Both texts have a mnemonic or neither has. The letter itself may differ; whether the
            // letters clash is checked on the real menus at the end of this file.
            if (hasMnemonic(en) != hasMnemonic(translated))
                faults << it.key() + QStringLiteral(": mnemonic differs from \"") + en + QLatin1Char('"');
            // Works in both directions: a text may not lose its words in translation, and a blank
            // English text has to stay blank.
            if (translated.trimmed().isEmpty() != en.trimmed().isEmpty())
                faults << it.key() + QStringLiteral(": empty");
        }
        EXPECT_TRUE(faults.isEmpty()) << faults.size() << " faults: " << listed(faults).toStdString();
    }
}

// Every text speaks of this desktop: a file manager and Ctrl, never another
// system's Finder, Command key or settings app, in English and in every table.
TEST(TextTables, NoTextNamesAnotherDesktop)
{
    const QJsonObject keys = scan().keys;
    ASSERT_FALSE(keys.isEmpty());
    // The word boundaries keep "Mac" from matching inside "Machine". The sign \x{2318} has none,
    // because it is no word character: beside a space, \b would not match there.
    static const QRegularExpression foreign(
        QStringLiteral(R"(\bFinder\b|\x{2318}|\bmacOS\b|\bMac\b|Apple Intelligence|System Settings)"));
    // Gives a plain text or all plural forms of a value, so the English from the scan and the
    // tables go through the same search.
    const auto texts = [](const QJsonValue& value) {
        QStringList all;
        if (value.isObject()) {
            const QJsonObject forms = value.toObject();
            for (auto form = forms.begin(); form != forms.end(); ++form)
                all << form.value().toString();
        } else {
            all << value.toString();
        }
        return all;
    };
    QStringList faults;
    for (auto it = keys.begin(); it != keys.end(); ++it)
        for (const QString& text : texts(it.value().toObject().value(QStringLiteral("en"))))
            if (foreign.match(text).hasMatch())
                faults << QStringLiteral("en ") + it.key() + QStringLiteral(": ") + text;
    for (const QString& language : offeredLanguages()) {
        const QJsonObject t = table(language);
        for (auto it = t.begin(); it != t.end(); ++it)
            for (const QString& text : texts(it.value()))
                if (foreign.match(text).hasMatch())
                    faults << language + QLatin1Char(' ') + it.key() + QStringLiteral(": ") + text;
    }
    EXPECT_TRUE(faults.isEmpty()) << faults.size() << " texts: " << listed(faults).toStdString();
}

// English words a translation tends to keep that the language writes its own
// way: "Auto" in every table of another script, and the units of bit rate,
// sample rate and pixels in the Cyrillic ones ("кбит/с", "кГц", "пикс."),
// the bit rate's in German and French ("kbit/s"). A bit rate in a table's prose is written with that table's own unit
// ("64 kbit/s" in German help, as its dropdowns show "64 kbit/s").
TEST(TextTables, AutoAndUnitsAreTheLanguagesOwn)
{
    const QString unitKey = QStringLiteral("info.bitrate.kbps");
    // The units are collected from all tables before any is checked, because each language is
    // tested against the units of the others. English has no table in this list, so its "kbps" is
    // put in by hand.
    QStringList bitrateUnits{QStringLiteral("kbps")};
    for (const QString& language : offeredLanguages())
        if (const QString unit = table(language).value(unitKey).toString(); !unit.isEmpty() && !bitrateUnits.contains(unit))
            bitrateUnits << unit;
    for (const QString& language : offeredLanguages()) {
        const QJsonObject t = table(language);
        const QString own = t.value(unitKey).toString();
        // An empty unit would take nothing out of the list below, and the table would then have no
        // unit it is allowed to use.
        ASSERT_FALSE(own.isEmpty()) << language.toStdString();
        QStringList others = bitrateUnits;
        others.removeAll(own);
        // The units become part of a pattern, where an unescaped "." would match any character.
        for (QString& unit : others)
            unit = QRegularExpression::escape(unit);
        // A unit counts only right after a digit, with or without space between, and with no word
        // character behind it. Where "kbit/s" is the table's own unit, "64 kbit/s" passes and "64
        // kbps" is reported as "4 kbps", since the pattern takes one digit.
        const QRegularExpression foreign(QStringLiteral(R"(\d\s*(%1)(?![\w]))").arg(others.join(QLatin1Char('|'))),
                                         QRegularExpression::UseUnicodePropertiesOption);
        const QStringList faults =
            textsMatching(t, foreign, [](const QRegularExpressionMatch& m, const QString&) { return m.captured(); });
        EXPECT_TRUE(faults.isEmpty()) << language.toStdString() << " writes " << own.toStdString() << ": "
                                      << listed(faults).toStdString();
    }

    struct Case {
        const char* language;
        const char* english;
    } cases[] = {{"ru", R"(\b(Auto|kbps|kHz|px)\b)"},
                 {"uk", R"(\b(Auto|kbps|kHz|px)\b)"},
                 {"de", R"(\bkbps\b)"},
                 {"fr", R"(\bkbps\b)"},
                 {"ja", R"(\bAuto\b)"},
                 {"ko", R"(\bAuto)"},
                 {"zh-Hans", R"(\bAuto)"},
                 {"tr", R"(\bAuto\b)"}};
    for (const Case& c : cases) {
        // With Unicode properties, Cyrillic letters, Hangul and Chinese characters are word
        // characters to \b. The Korean and Chinese patterns therefore have no closing \b: it would
        // not match where the next word follows "Auto" without a space.
        const QRegularExpression english(QString::fromLatin1(c.english),
                                         QRegularExpression::UseUnicodePropertiesOption);
        const QJsonObject t = table(QString::fromLatin1(c.language));
        ASSERT_FALSE(t.isEmpty()) << c.language;
        // Shows the start of the text, as the match alone would only repeat the English word.
        const QStringList faults =
            textsMatching(t, english, [](const QRegularExpressionMatch&, const QString& text) { return text.left(80); });
        EXPECT_TRUE(faults.isEmpty()) << c.language << ": " << faults.size() << " texts: " << listed(faults).toStdString();
    }
}

// The batch-rename window's examples show chapter titles as a book in the
// language would have them: no table keeps the English words ("Chapter 1, …").
TEST(TextTables, TheBatchRenameExamplesAreInEveryLanguage)
{
    const QJsonObject keys = scan().keys;
    ASSERT_FALSE(keys.isEmpty());
    // Single letters and digits are left out, as a translation may keep them: "Chapter 1" gives
    // just "Chapter".
    static const QRegularExpression word(QStringLiteral(R"(\b[A-Za-z]{2,}\b)"));
    int worded = 0;
    for (auto it = keys.begin(); it != keys.end(); ++it) {
        if (!it.key().startsWith(QLatin1String("batchrename.example.")))
            continue;
        const QString english = it.value().toObject().value(QStringLiteral("en")).toString();
        QStringList words;
        for (auto match = word.globalMatch(english); match.hasNext();)
            words << match.next().captured();
        // An example without words may stay the same in translation. An empty list would also make
        // a pattern that matches at any word boundary, so it must not reach the line that builds
        // it.
        if (words.isEmpty())
            continue;
        ++worded;
        // For "Chapter 1" this is \b(Chapter)\b, and one kept word is enough to fail. The words
        // consist of plain letters, so they need no escaping.
        const QRegularExpression kept(QStringLiteral(R"(\b(%1)\b)").arg(words.join(QLatin1Char('|'))));
        for (const QString& language : offeredLanguages()) {
            const QString translated = table(language).value(it.key()).toString();
            EXPECT_FALSE(kept.match(translated).hasMatch())
                << language.toStdString() << " " << it.key().toStdString() << ": " << translated.toStdString();
        }
    }
    // If the keys were renamed, the loop would find no example and pass. This makes sure that it
    // had some to check.
    EXPECT_GE(worded, 2);
}

// "books waiting" and "builds were interrupted" for 0, 1, 2, 5 and 21.
TEST(PluralForms, CountsReadRightInEnglishRussianAndJapanese)
{
    struct Case {
        const char* language;
        QStringList categories; // for 0, 1, 2, 5, 21
    };
    // Written out by hand, so that the plural rule is not tested against itself. In Russian 21
    // takes the form of 1, while 0 and 5 share "many".
    const QList<Case> cases{
        {"en", {"other", "one", "other", "other", "other"}},
        {"ru", {"many", "one", "few", "many", "one"}},
        {"ja", {"other", "other", "other", "other", "other"}},
    };
    const QList<qint64> counts{0, 1, 2, 5, 21};
    // The language belongs to the whole process, so it is put back at the end for the tests that
    // follow. The checks in between are EXPECTs, which do not leave the test early.
    const QString before = Localization::shared().language();
    for (const Case& c : cases) {
        const QString language = QString::fromLatin1(c.language);
        Localization::shared().setLanguage(language);
        const QJsonObject t = table(language);
        // The index pairs a count with its category, so each list of categories needs as many
        // entries as there are counts.
        for (qsizetype i = 0; i < counts.size(); ++i) {
            SCOPED_TRACE(language.toStdString() + " " + std::to_string(counts[i]));
            EXPECT_EQ(Localization::pluralCategory(language, counts[i]), c.categories[i]);
            // plural() only picks the form: the result still holds "%d", and putting in the number
            // is left to the caller.
            const QString waiting = Localization::plural("library.queue.start.format", counts[i], "%d book waiting",
                                                         "%d books waiting");
            const QString interrupted = Localization::plural("library.queue.resume.format", counts[i],
                                                             "%d build was interrupted", "%d builds were interrupted");
            // English is compared with the literals passed in the call; its table is not consulted
            // here.
            if (language == QLatin1String("en")) {
                EXPECT_EQ(waiting, counts[i] == 1 ? QStringLiteral("%d book waiting") : QStringLiteral("%d books waiting"));
                EXPECT_EQ(interrupted, counts[i] == 1 ? QStringLiteral("%d build was interrupted")
                                                      : QStringLiteral("%d builds were interrupted"));
                continue;
            }
            // The form the table holds for the count's category, in the language's words.
            EXPECT_EQ(waiting, t.value(QStringLiteral("library.queue.start.format")).toObject().value(c.categories[i]).toString());
            EXPECT_EQ(interrupted,
                      t.value(QStringLiteral("library.queue.resume.format")).toObject().value(c.categories[i]).toString());
            // If the form were missing, both sides above could be empty and compare equal. Asking
            // for "%d" rules that out.
            EXPECT_TRUE(waiting.contains(QStringLiteral("%d")));
        }
    }
    // Russian's three forms really differ: 1, 2 and 5 books.
    Localization::shared().setLanguage(QStringLiteral("ru"));
    const QString one = Localization::plural("library.queue.start.format", 1, "", "");
    const QString few = Localization::plural("library.queue.start.format", 2, "", "");
    const QString many = Localization::plural("library.queue.start.format", 5, "", "");
    EXPECT_NE(one, few);
    EXPECT_NE(few, many);
    // Equal because the number is not yet filled in: 1 and 21 give the same text with its "%d".
    EXPECT_EQ(Localization::plural("library.queue.start.format", 21, "", ""), one);
    Localization::shared().setLanguage(before);
}

class MenuBarInEveryLanguage : public ::testing::Test {
protected:
    // Runs after a failed ASSERT as well. The language is reset while the controller still exists,
    // and the shared dependencies are replaced last, when the controller is gone.
    void TearDown() override
    {
        LocalizationManager::shared().setLanguage(QStringLiteral("en"));
        controller.reset();
        Dependencies::replaceShared(Dependencies::makeDefault());
    }
    // Declared before the controller, which is started on its store: members are destroyed in
    // reverse order, so the settings outlive the controller.
    IsolatedSettings prefs;
    std::unique_ptr<AppController> controller;
};

// In every language each menu of the menu bar (and the bar itself) gives every
// item a mnemonic of its own.
TEST_F(MenuBarInEveryLanguage, EveryMenuHasMnemonicsOfItsOwn)
{
    controller = startQuietController(prefs.store);
    MainWindow* window = controller->mainWindow();
    ASSERT_NE(window, nullptr);
    for (const QString& language : QStringList{QStringLiteral("en")} + offeredLanguages()) {
        SCOPED_TRACE(language.toStdString());
        LocalizationManager::shared().setLanguage(language);
        // Lets updates queued by the change of language run before the menu texts are read.
        QCoreApplication::processEvents();
        int seen = 0;
        // A named std::function, because it calls itself for submenus. Each call has its own
        // `taken`: a letter has to be unique within one menu, and a submenu may use it again.
        const std::function<void(const QString&, const QList<QAction*>&)> check = [&](const QString& where,
                                                                                       const QList<QAction*>& actions) {
            QHash<QChar, QString> taken;
            for (QAction* a : actions) {
                // Separators, hidden items and items without text are passed over, so a hidden
                // item may share its letter with a visible one.
                if (a->isSeparator() || a->text().isEmpty() || !a->isVisible())
                    continue;
                const QChar letter = Mnemonics::markedLetter(a->text());
                // An item without a mark is reported and left out of `taken`, or the next unmarked
                // one would also count as a clash.
                if (letter.isNull()) {
                    ADD_FAILURE() << where.toStdString() << ": no mnemonic on \"" << a->text().toStdString() << "\"";
                    continue;
                }
                EXPECT_FALSE(taken.contains(letter))
                    << where.toStdString() << ": \"" << a->text().toStdString() << "\" and \""
                    << taken.value(letter).toStdString() << "\" share " << QString(letter).toStdString();
                // The later item takes the letter over, so a third one with the same letter is
                // reported against the second.
                taken.insert(letter, a->text());
                ++seen;
                if (a->menu())
                    check(a->text(), a->menu()->actions());
            }
        };
        check(QStringLiteral("menu bar"), window->menuBar()->actions());
        // Counts the marked items of all levels together. A walk that found hardly any would
        // report no clash either.
        EXPECT_GT(seen, 40);
        // The titles are the language's own: Edit is no longer "Edit".
        // Japanese, Chinese and Korean menus take the English letters: File is "(&F)".
        if (language == QLatin1String("ja") || language == QLatin1String("zh-Hans") || language == QLatin1String("ko")) {
            EXPECT_TRUE(window->menus()->menu(QStringLiteral("menu.file"))->title().endsWith(QStringLiteral("(&F)")))
                << window->menus()->menu(QStringLiteral("menu.file"))->title().toStdString();
        }
        if (language != QLatin1String("en")) {
            // The "&" is removed first: "&Edit" differs from "Edit" and would pass untranslated.
            EXPECT_NE(window->menus()->menu(QStringLiteral("menu.edit"))->title().remove(u'&'), QStringLiteral("Edit"));
        }
    }
}
