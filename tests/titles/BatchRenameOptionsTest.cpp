/*
 * Checks what a set of rename options makes of a list of chapter titles. Nearly all of it goes
 * through BatchRenameOptions::apply(), which takes the whole list, since the shared beginning, the
 * numbering and the capitals are judged across titles; the same title can therefore give different
 * results alone and in a list. Tables of rows are run through expectRows(), one title at a time,
 * or expectLists(), one list at a time. Later tests cover the order of the steps, calls from
 * several threads and the language for case changes. That last part switches the shared interface
 * language and has to set it back.
 */
#include "titles/BatchRenameOptions.h"

#include "TitlesTestPrinters.h"
#include "platform/Localization.h"
#include "titles/TitleText.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <limits>
#include <thread>

namespace {
using Options = BatchRenameOptions;

struct Row {
    QString input;
    QString expected;
};

// A list of titles and what one set of options makes of it.
struct ListRow {
    const char* name;
    QStringList input;
    QStringList expected;
};
using Configure = std::function<void(Options&)>;
// Each of these turns on one option and leaves the rest at their defaults, so trimming is still on
// in the tables below.
const Configure numericPrefix = [](Options& o) { o.removeNumericPrefix = true; };
const Configure trailingNumbers = [](Options& o) { o.removeTrailingNumbers = true; };
const Configure repeatedBeginning = [](Options& o) { o.removeRepeatedBeginning = true; };
const Configure repeatedEnd = [](Options& o) { o.removeRepeatedEnd = true; };

// Each row gets new options, so one row's setting does not reach the next, and its whole list goes
// into a single call because the other titles are part of what is tested.
void expectLists(const std::vector<std::pair<Configure, ListRow>>& rows)
{
    for (const auto& [configure, row] : rows) {
        Options o;
        configure(o);
        EXPECT_EQ(Options::apply(row.input, o), row.expected) << row.name;
    }
}

// One option switched on over a table of single titles.
void expectRows(const char* option, const std::function<void(Options&)>& configure, const std::vector<Row>& rows)
{
    // One set of options serves the whole table, but each title is passed as a list of its own, so
    // no row can influence how another is read.
    Options o;
    configure(o);
    for (const auto& row : rows)
        EXPECT_EQ(Options::apply({row.input}, o), QStringList{row.expected}) << option << ": " << row.input.toStdString();
}
} // namespace

TEST(BatchRenameOptions, NewValueOnlyTrims)
{
    // Trimming is the one option that acts by default: the inner double space, the brackets and
    // the leading "01." all stay.
    const Options fresh;
    EXPECT_EQ(Options::apply({}, fresh), QStringList{});
    EXPECT_EQ(Options::apply({"  Intro  (x) \n", "01. Outro"}, fresh), (QStringList{"Intro  (x)", "01. Outro"}));
    EXPECT_EQ(fresh.numberingFormat, Options::NumberingFormat::twoDigits);
    EXPECT_EQ(fresh.capitalization, Options::CapitalizationStyle::titleCase);
    EXPECT_EQ(fresh.numberingSeparator, QStringLiteral(". "));
    EXPECT_EQ(fresh.numberingStart, 1);
    EXPECT_TRUE(fresh.trimWhitespace);
}

TEST(BatchRenameOptions, LongTitlesAreCutToAThousandCharacters)
{
    Options untouched;
    // With trimming off, the cut is the only thing that can change these titles.
    untouched.trimWhitespace = false;
    const QString e = QString::fromUtf8("e\u0301"); // one character, two code units
    QString thousand;
    QString fifteenHundred;
    // A thousand characters here are 2000 code units. This title must come back whole; a limit
    // counted in code units would cut it in half.
    for (int i = 0; i < 1000; ++i)
        thousand += e;
    fifteenHundred = thousand;
    // 500 more characters after the thousandth, all of which have to go.
    for (int i = 0; i < 500; ++i)
        fifteenHundred += QLatin1Char('x');
    EXPECT_EQ(Options::apply({fifteenHundred, thousand}, untouched), (QStringList{thousand, thousand}));
}

TEST(BatchRenameOptions, EachOptionByItself)
{
    // A number must be a whole token, so "12Intro" stays. Disc and track labels go together with
    // the number after them, one after the other: "CD1 - Track 2 - Intro" loses both. "01." stays
    // because nothing would be left of it.
    expectRows("removeNumericPrefix", [](Options& o) { o.removeNumericPrefix = true; },
               {{"01. Intro", "Intro"},
                {"12 Intro", "Intro"},
                {"12Intro", "12Intro"},
                {"Civil War", "Civil War"},
                {"Track 03 - Intro", "Intro"},
                {"CD1 - Track 2 - Intro", "Intro"},
                {"Disc 2 - 05 Intro", "Intro"},
                {"Disc 2 / 07 - Vic", "Vic"},
                {"CD 3: Track 4 - Vic", "Vic"},
                {"01.", "01."}});
    // A Roman numeral needs a separator before it: "Intro - IV" is cut and "Intro IV" is not. One
    // number goes for each title, so "Intro 12 - IV" keeps its 12.
    expectRows("removeTrailingNumbers", [](Options& o) { o.removeTrailingNumbers = true; },
               {{"Intro 001", "Intro"},
                {"Intro - 3", "Intro"},
                {"Intro - IV", "Intro"},
                {"Intro IV", "Intro IV"},
                {"Intro 12 - IV", "Intro 12"}});
    // The extension is matched in either case and removed once, so "Intro.mp3.mp3" keeps one. The
    // version marks depend on case and order: "final" and "FINAL" go but "Final" stays, and "v2"
    // goes after "FINAL" has been taken off the end but not the other way round, so "x - FINAL -
    // v2" keeps "FINAL".
    expectRows("removeFileExtensions", [](Options& o) { o.removeFileExtensions = true; },
               {{"Intro.MP3", "Intro"},
                {"Intro.mp3.mp3", "Intro.mp3"},
                {"Intro - final", "Intro"},
                {"Intro - Final", "Intro - Final"},
                {"x - v2 - FINAL", "x"},
                {"x - FINAL - v2", "x - FINAL"},
                {"Intro.opus", "Intro"}});
    // Brackets do not nest: the match runs from the first opening bracket to the first closing
    // one, so "(a (b) c)" loses "(a (b)" and leaves "c)". The spaces on both sides of a removed
    // part become one.
    expectRows("removeBracketContents", [](Options& o) { o.removeBracketContents = true; },
               {{"Intro (Remastered) [2019]", "Intro"}, {"Intro (a (b) c)", "Intro c)"}, {"A (x) B", "A B"}});
    // Only the bracket characters go and their contents stay. The full-width forms count as
    // brackets too, and the double space in "{A}  [B]" closes to one.
    expectRows("removeAllBrackets", [](Options& o) { o.removeAllBrackets = true; },
               {{"Intro (Part 1)", "Intro Part 1"},
                {QString::fromUtf8("\uFF3BIntro\uFF3D"), "Intro"},
                {"{A}  [B]", "A B"}});
    // The word is matched in its exact case and removed once; the number after it stays, unlike
    // with removeNumericPrefix.
    expectRows("removeCommonPrefixes", [](Options& o) { o.removeCommonPrefixes = true; },
               {{"Track 5 Intro", "5 Intro"}, {"TRACK 5 Intro", "TRACK 5 Intro"}, {"Track Track 5", "Track 5"}});
    // Words are taken in pairs that do not overlap, so three in a row leave two. Case is ignored
    // in the comparison, and the first word's spelling is kept.
    expectRows("removeDuplicateWords", [](Options& o) { o.removeDuplicateWords = true; },
               {{"The The End", "The End"}, {"the the the", "the the"}, {"The the End", "The End"}});
    // The search is case-sensitive: the small "chapter" at the end stays.
    expectRows("findReplaceEnabled",
               [](Options& o) {
                   o.findReplaceEnabled = true;
                   o.findText = "Chapter";
                   o.replaceText = "Part";
               },
               {{"Chapter One chapter", "Part One chapter"}});
    // An empty search text matches nothing, so the replacement is not inserted anywhere.
    expectRows("findReplaceEnabled with empty find",
               [](Options& o) {
                   o.findReplaceEnabled = true;
                   o.replaceText = "x";
               },
               {{"Intro", "Intro"}});
    // The three letters "a" of "banana" each become "aa" and the search goes on behind them. A
    // search that went back over its own insertions would find a new "a" each time.
    expectRows("findReplaceEnabled does not search inserted text",
               [](Options& o) {
                   o.findReplaceEnabled = true;
                   o.findText = "a";
                   o.replaceText = "aa";
               },
               {{"banana", "baanaanaa"}});
    // Trimming is turned off to show that the blanks at the ends are also reduced to one space and
    // not removed.
    expectRows("normalizeWhitespace",
               [](Options& o) {
                   o.normalizeWhitespace = true;
                   o.trimWhitespace = false;
               },
               {{" A \t\n B ", " A B "}});
    // Double hyphens and long dashes become one spaced em dash, and two in a row are joined. A
    // single hyphen inside a word stays, and a title already in this form does not change.
    expectRows("normalizeDelimiters", [](Options& o) { o.normalizeDelimiters = true; },
               {{"A--B", QString::fromUtf8("A \u2014 B")},
                {QString::fromUtf8("A \u2013 B"), QString::fromUtf8("A \u2014 B")},
                {QString::fromUtf8("A\u2014B"), QString::fromUtf8("A \u2014 B")},
                {QString::fromUtf8("A \u2014 B"), QString::fromUtf8("A \u2014 B")},
                {QString::fromUtf8("A \u2014 \u2014 B"), QString::fromUtf8("A \u2014 B")},
                {"A---B", QString::fromUtf8("A \u2014 B")},
                {"Wi-Fi", "Wi-Fi"}});
}

// A number is a whole token, and a Roman numeral is one only in the case the
// titles use for their numerals: capitals marked by a separator, a label or
// the numbering every title shares, small letters only where all titles
// write them so. Words made of the numeral letters stay.
TEST(BatchRenameOptions, NumeralsAreTheTitlesNumberingNotTheirWords)
{
    // Some rows differ only in the rest of the list. "I Robot" beside "Foundation" keeps its "I",
    // while "I Dawn", "II Night" and "III Day" lose their numerals because every title has one. In
    // the same way "i. dawn" is cut when all titles use small numerals, and "iv. Outro" is not
    // when it stands beside "XII. Night". Shared text has to end at a word's edge in each title:
    // "Stormy Night" and "Storm Front" share five letters, but these are a whole word only in the
    // second.
    expectLists({
        {numericPrefix, {"words of numeral letters", {"Civil War", "Ill Wind", "Vic and Bob", "Lil Dicky"},
                         {"Civil War", "Ill Wind", "Vic and Bob", "Lil Dicky"}}},
        {numericPrefix, {"capitals that spell no number", {"CIVIL WAR", "ILL WIND"}, {"CIVIL WAR", "ILL WIND"}}},
        {numericPrefix, {"numbering before separators", {"XII. Night", "03 Dawn", "Track IV Intro", "iv. Outro"},
                         {"Night", "Dawn", "Intro", "iv. Outro"}}},
        {numericPrefix, {"a word alone is no numbering", {"I Robot", "Foundation"}, {"I Robot", "Foundation"}}},
        {numericPrefix, {"numbering every title shares", {"I Dawn", "II Night", "III Day"}, {"Dawn", "Night", "Day"}}},
        {numericPrefix, {"small letters all alike", {"i. dawn", "ii. night"}, {"dawn", "night"}}},
        {trailingNumbers, {"words and whole tokens", {"Dawn 12", "Night 13", "Catch22", "Vitamin B12"},
                           {"Dawn", "Night", "Catch22", "Vitamin B12"}}},
        {trailingNumbers, {"a word of numeral letters", {"Intro - Civic", "Intro - IV", "Outro - V"},
                           {"Intro - Civic", "Intro", "Outro"}}},
        {trailingNumbers, {"small letters all alike", {"Intro - iv", "Outro - v"}, {"Intro", "Outro"}}},
        {trailingNumbers, {"small letters beside capitals", {"Intro - iv", "Outro - V"}, {"Intro - iv", "Outro"}}},
        {repeatedBeginning, {"no label inside words", {"Dilemma", "Partial Eclipse", "Dividing Lines"},
                             {"Dilemma", "Partial Eclipse", "Dividing Lines"}}},
        {repeatedBeginning, {"labels with their numbers", {"Chapter 1 Dawn", "Chapter 2 Night", "Partie 3 : Adieu"},
                             {"Dawn", "Night", "Adieu"}}},
        {repeatedBeginning, {"a label before a word", {"Part Civil War", "Prologue"}, {"Part Civil War", "Prologue"}}},
        {repeatedBeginning, {"shared text ends at a word's end", {"Stormy Night", "Storm Front"},
                             {"Stormy Night", "Storm Front"}}},
        {repeatedEnd, {"no label inside words", {"Nordic", "Baltic", "Arctic"}, {"Nordic", "Baltic", "Arctic"}}},
        {repeatedEnd, {"shared text begins at a word's start", {"Firestation", "Policestation"},
                       {"Firestation", "Policestation"}}},
        {repeatedEnd, {"a label after a word", {"Dawn, Part II", "Night, Part III"}, {"Dawn", "Night"}}},
    });
}

// What a list shows as its numbering goes; a number that is part of a
// title's words stays: initials, a letter joined to a word, names with
// numbers among titles without numbers of that kind, a title that is only
// a number. Discs and tracks go with their separators, and labels and
// counted chapters go in every language the application speaks.
TEST(BatchRenameOptions, NumberingIsReadFromTheWholeList)
{
    // Used both as input and as expected result, and once more title by title below. Several start
    // with letters that are also Roman numerals (C, V, I, L, X).
    const QStringList words{"C. S. Lewis Remembered", "V. I. Warshawski", "L.A. Confidential", "I. M. Pei",
                            "X-Men", "X - The Unknown", "101 Dalmatians", "1984", "Prologue"};
    QStringList chapitres;
    // The label is the same in all fourteen titles, and removing it would leave a bare numeral as
    // the title.
    for (const char* numeral : {"I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX", "X", "XI", "XII", "XIII", "XIV"})
        chapitres << QStringLiteral("Chapitre %1").arg(QLatin1String(numeral));
    // A number is judged by its kind. In "01 - Dawn", "02 - Night", "X - The Unknown" the list
    // counts in digits, so the X is part of a name. "Catch-22" stays beside "Dawn - 1", but
    // "dawn-1", "night-2" and "day-3" are cut, because there every title has the joined form.
    // Labels are decided for each title: "Chapitre I" has no text beside it and stays, while
    // "Chapitre II : Le départ" in the same list becomes "Le départ".
    expectLists({
        {numericPrefix, {"initials, words and names among unnumbered titles", words, words}},
        {numericPrefix, {"a numbered list keeps only its words",
                         {"1. Dawn", "2. Night", "3. Day", "1984", "X-Men", "Epilogue"},
                         {"Dawn", "Night", "Day", "1984", "X-Men", "Epilogue"}}},
        {numericPrefix, {"Roman numbering", {"I. Dawn", "II. Night", "III. Day", "IV. Dusk", "V. End"},
                         {"Dawn", "Night", "Day", "Dusk", "End"}}},
        {numericPrefix, {"another kind of number is no numbering", {"01 - Dawn", "02 - Night", "X - The Unknown"},
                         {"Dawn", "Night", "X - The Unknown"}}},
        {numericPrefix, {"discs and tracks with their separators",
                         {"Disc 1 / 01 - Vic", "Disc 1 / 02 - Bob", "Disc 2 / 07 - Vic", "CD2 - Track 3 - Ilse"},
                         {"Vic", "Bob", "Vic", "Ilse"}}},
        {[](Options& o) {
             // The titles do not all share "Disc 1", so the two options must not get in each
             // other's way: the result is the same as with removeNumericPrefix alone.
             o.removeRepeatedBeginning = true;
             o.removeNumericPrefix = true;
         },
         {"discs with the shared beginning too", {"Disc 1 / 01 - Vic", "Disc 1 / 02 - Bob", "Disc 2 / 07 - Vic"},
          {"Vic", "Bob", "Vic"}}},
        {numericPrefix, {"counted chapters", {"第1章 始まり", "第二章　旅立ち", "제3장 시작"}, {"始まり", "旅立ち", "시작"}}},
        {trailingNumbers, {"names with numbers among unnumbered titles", {"Catch-22", "Apollo 13", "1984", "Prologue"},
                           {"Catch-22", "Apollo 13", "1984", "Prologue"}}},
        {trailingNumbers, {"a numbered list", {"Dawn - 1", "Night - 2", "Day 3", "Catch-22", "1984"},
                           {"Dawn", "Night", "Day", "Catch-22", "1984"}}},
        {trailingNumbers, {"joined numbering shared by the list", {"dawn-1", "night-2", "day-3"}, {"dawn", "night", "day"}}},
        {repeatedBeginning, {"a label and its numeral alone", chapitres, chapitres}},
        {repeatedEnd, {"a label and its numeral alone", chapitres, chapitres}},
        {repeatedBeginning, {"labels with text beside them", {"Chapitre I", "Chapitre II : Le départ", "Chapitre III : Le retour"},
                             {"Chapitre I", "Le départ", "Le retour"}}},
        {repeatedBeginning, {"Turkish", {"Bölüm 1 - İstanbul", "Bölüm 2 - Ankara", "3. Bölüm: Yol", "KISIM 4 - Son"},
                             {"İstanbul", "Ankara", "Yol", "Son"}}},
        {repeatedBeginning, {"Ukrainian and Russian", {"Розділ 1. Початок", "Частина 2: Дорога", "Книга 3 - Конец"},
                             {"Початок", "Дорога", "Конец"}}},
        {repeatedBeginning, {"Korean", {"제1장 시작", "2장 여행", "챕터 3 끝"}, {"시작", "여행", "끝"}}},
        {repeatedBeginning, {"Japanese and Chinese", {"第1章 始まり", "第2章旅立ち", "第十二章 开端", "チャプター4 終わり"},
                             {"始まり", "旅立ち", "开端", "終わり"}}},
        {repeatedBeginning, {"Arabic", {"الفصل ١: البداية", "الفصل ٢: الرحلة"}, {"البداية", "الرحلة"}}},
        {repeatedBeginning, {"counted chapters alone", {"第一章", "第二章"}, {"第一章", "第二章"}}},
        {repeatedBeginning, {"Arabic labels alone", {"الفصل ١", "الفصل ٢"}, {"الفصل ١", "الفصل ٢"}}},
        {repeatedEnd, {"labels at the end", {"Dawn, Bölüm 1", "Night, Bölüm 2", "始まり 第3章"}, {"Dawn", "Night", "始まり"}}},
    });
    // Each of the words alone, a list of one.
    for (const QString& title : words) {
        // Both number options are on together, and there are no neighbours that could show the
        // titles to be unnumbered.
        Options o;
        o.removeNumericPrefix = true;
        o.removeTrailingNumbers = true;
        if (title == QLatin1String("101 Dalmatians"))
            continue; // alone, a number in front is all a list of one can show
        EXPECT_EQ(Options::apply({title}, o), QStringList{title});
    }
}

// No option, alone or with all the others, leaves a title empty that was
// not: what would be removed stays.
TEST(BatchRenameOptions, NoOptionEmptiesATitle)
{
    // Most of these are made up wholly of what some option removes: a number, a label with its
    // number, a bracketed word, an extension, dashes, or the search text itself. A title has to
    // come back with something in it even then.
    const QStringList titles{"01.",   "1984",          "Chapter 1", "(Intro)", "[HQ]", ".mp3",
                             "Track ", "Disc 1",       "第一章",     "Intro",   "IV",   QString::fromUtf8("— —"),
                             "Part 2", "the the",      "Civil War"};
    std::vector<std::function<void(Options&)>> options = {
        [](Options& o) { o.removeRepeatedBeginning = true; }, [](Options& o) { o.removeRepeatedEnd = true; },
        [](Options& o) { o.removeNumericPrefix = true; },     [](Options& o) { o.removeTrailingNumbers = true; },
        [](Options& o) { o.removeBracketContents = true; },   [](Options& o) { o.removeAllBrackets = true; },
        [](Options& o) { o.removeCommonPrefixes = true; },    [](Options& o) { o.removeFileExtensions = true; },
        [](Options& o) { o.removeDuplicateWords = true; },    [](Options& o) { o.normalizeDelimiters = true; },
        [](Options& o) {
            o.findReplaceEnabled = true;
            // The title "Intro" is exactly this text, so replacing it could use up the whole
            // title.
            o.findText = "Intro";
        },
    };
    // Holds a copy of the list taken before this function is added to it. With a reference it
    // would find itself in the list and call itself without end.
    const auto all = [each = options](Options& o) {
        for (const auto& configure : each)
            configure(o);
    };
    options.push_back(all);
    for (size_t k = 0; k < options.size(); ++k) {
        Options o;
        options[k](o);
        // The whole list, and each title by itself.
        std::vector<QStringList> lists{titles, QStringList{"Intro", "Intro"}};
        // Each title is tried alone as well, since a list of one gives the options that compare
        // titles nothing to compare with.
        for (const QString& t : titles)
            lists.push_back({t});
        for (const QStringList& list : lists) {
            const QStringList out = Options::apply(list, o);
            for (qsizetype i = 0; i < out.size(); ++i)
                EXPECT_FALSE(out.at(i).trimmed().isEmpty()) << "option " << k << ": " << list.at(i).toStdString();
        }
    }
}

TEST(BatchRenameOptions, CaseStyles)
{
    struct CaseRow {
        Options::CapitalizationStyle style;
        const char* input;
        const char* expected;
    };
    // Title Case recasts "THE END", which is all capitals, but keeps the capitals of a single word
    // in "the END". Sentence case starts again after a full stop. Upper case can make a title
    // longer: "ß" becomes "SS".
    const std::vector<CaseRow> rows = {
        {Options::CapitalizationStyle::unchanged, "tHe eND", "tHe eND"},
        {Options::CapitalizationStyle::lowercase, "THE END", "the end"},
        {Options::CapitalizationStyle::titleCase, "THE END", "The End"},
        {Options::CapitalizationStyle::titleCase, "the END", "The END"},
        {Options::CapitalizationStyle::sentenceCase, "the end. and so", "The end. And so"},
        {Options::CapitalizationStyle::uppercase, "stra\u00dfe", "STRASSE"},
        {Options::CapitalizationStyle::lowercase, "TITLE I", "title i"}, // no Turkish dotless i
    };
    for (const auto& row : rows) {
        Options o;
        o.changeCaseEnabled = true;
        o.capitalization = row.style;
        EXPECT_EQ(Options::apply({QString::fromUtf8(row.input)}, o), QStringList{QString::fromUtf8(row.expected)})
            << row.input;
    }
}

TEST(BatchRenameOptions, Numbering)
{
    // The same options are changed step by step, so the prefix "Ch ", the separator and the three
    // digits still hold for the last two cases.
    Options o;
    o.addNumbering = true;
    EXPECT_EQ(Options::apply({"Intro", "Outro"}, o), (QStringList{"01. Intro", "02. Outro"}));
    // The plain digits format does not pad, so 99 is followed by 100 with no change of width
    // before it.
    o.numberingStart = 99;
    o.numberingFormat = Options::NumberingFormat::digits;
    EXPECT_EQ(Options::apply({"Intro", "Outro"}, o), (QStringList{"99. Intro", "100. Outro"}));
    o.numberingStart = 1;
    o.numberingFormat = Options::NumberingFormat::threeDigits;
    o.numberingPrefix = "Ch ";
    o.numberingSeparator = " - ";
    EXPECT_EQ(Options::apply({"Intro"}, o), (QStringList{"Ch 001 - Intro"}));
    // The minus sign counts towards the three places: -5 gives "-05".
    o.numberingStart = -5;
    EXPECT_EQ(Options::apply({"Intro"}, o), (QStringList{"Ch -05 - Intro"}));
    // The first title takes the largest number there is. The next one would overflow, so "B" is
    // left without prefix, number and separator, and the number does not wrap round to a negative
    // value.
    o.numberingStart = std::numeric_limits<qint64>::max();
    EXPECT_EQ(Options::apply({"A", "B"}, o),
              (QStringList{QStringLiteral("Ch 9223372036854775807 - A"), QStringLiteral("B")}));
}

TEST(BatchRenameOptions, StepsRunInTheirFixedOrder)
{
    Options o;
    o.removeFileExtensions = true;
    o.changeCaseEnabled = true;
    o.capitalization = Options::CapitalizationStyle::uppercase;
    o.addNumbering = true;
    // The small "x" in the result shows that numbering is added after the case change; the other
    // way round it would be "X01. INTRO".
    o.numberingPrefix = "x";
    EXPECT_EQ(Options::apply({"intro.mp3"}, o), QStringList{"x01. INTRO"});

    // The shared beginning and ending go before the per-title steps.
    Options all;
    // For the first title, "My Book - " and " - Side A" go as shared text, which leaves "01 - the
    // road.mp3". Then the number goes, then the extension, and Title Case gives "The Road". Had
    // the shared ending stayed until later, ".mp3" would not have stood at the end and would have
    // been missed.
    all.removeRepeatedBeginning = true;
    all.removeRepeatedEnd = true;
    all.removeNumericPrefix = true;
    all.removeFileExtensions = true;
    all.changeCaseEnabled = true;
    const QStringList titles{"My Book - 01 - the road.mp3 - Side A", "My Book - 02 - a new hope.mp3 - Side A"};
    EXPECT_EQ(Options::apply(titles, all), (QStringList{"The Road", "A New Hope"}));

    // Trailing numbers run before the extension test; the "3" of ".mp3" is
    // no number of its own, so the extension still goes whole.
    Options numbersFirst;
    // In "Outro 2.mp3" the 2 is not at the end when the trailing numbers are looked for. It gets
    // there only once the extension is gone, and that step is not repeated, so it stays.
    numbersFirst.removeTrailingNumbers = true;
    numbersFirst.removeFileExtensions = true;
    EXPECT_EQ(Options::apply({"Intro.mp3", "Outro 2.mp3"}, numbersFirst), (QStringList{"Intro", "Outro 2"}));
}

TEST(BatchRenameOptions, EnumerationsAndLabels)
{
    QStringList raws;
    // The raw values and their order are both fixed by the comparison below.
    for (auto f : Options::allNumberingFormats())
        raws << Options::rawValue(f);
    EXPECT_EQ(raws, (QStringList{"1", "01", "001"}));
    QStringList labels;
    raws.clear();
    for (auto s : Options::allCapitalizationStyles()) {
        raws << Options::rawValue(s);
        // Compared with the English texts, so this test needs the interface language to be English
        // when it runs. The test below that switches the language sets it back to "en".
        labels << Options::localizedLabel(s);
        // Each style must be found again from its own raw value.
        EXPECT_EQ(Options::parseCapitalizationStyle(Options::rawValue(s)), s);
    }
    EXPECT_EQ(raws, (QStringList{"unchanged", "titleCase", "sentenceCase", "lowercase", "uppercase"}));
    EXPECT_EQ(labels, (QStringList{"Unchanged", "Title Case", "Sentence case", "lowercase", "UPPERCASE"}));
    EXPECT_EQ(Options::parseNumberingFormat("001"), Options::NumberingFormat::threeDigits);
    // An unknown raw value gives no format, not the nearest one or a default.
    EXPECT_FALSE(Options::parseNumberingFormat("0001"));
    // The list holds the labels of several languages at once, whatever the interface language is.
    for (const char* word : {"Chapter", "Kapitel", "Bölüm", "Розділ", "챕터", "الفصل"})
        EXPECT_TRUE(Options::chapterLabelWords().contains(QString::fromUtf8(word))) << word;
}

TEST(BatchRenameOptions, ConcurrentCallsAgree)
{
    Options o;
    o.removeRepeatedBeginning = true;
    o.removeNumericPrefix = true;
    o.removeDuplicateWords = true;
    o.normalizeDelimiters = true;
    o.changeCaseEnabled = true;
    o.addNumbering = true;
    QStringList titles;
    for (int i = 0; i < 40; ++i)
        titles << QStringLiteral("My Book - %1 - the the iphone -- story of nasa").arg(i + 1);
    // Worked out on one thread first; the results of all the threads are held against it.
    const QStringList expected = Options::apply(titles, o);
    std::vector<std::thread> threads;
    // Given its full size before the threads start. Each thread writes only its own element, so no
    // lock is needed, but the vector must not grow while they run.
    std::vector<QStringList> results(6);
    // The index is captured by value because the loop goes on changing it. The titles and options
    // are captured by reference and only read, and they outlive the threads, which are joined
    // below.
    for (size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&, t] { results[t] = Options::apply(titles, o); });
    // All threads must have ended before the results are read, and a thread destroyed without
    // being joined would end the program.
    for (auto& th : threads)
        th.join();
    for (const auto& r : results)
        EXPECT_EQ(r, expected);
    // The shared "My Book - ", the "1 - " and the second "the" are removed first. The dash is put
    // in with a space on each side beside the spaces already there, and whitespace is not
    // normalised here, so two remain on both sides. The case step writes "iPhone" and "NASA" in
    // their own forms, and the number comes last.
    EXPECT_EQ(expected.first(), QString::fromUtf8("01. The iPhone  \u2014  Story of NASA"));
}

// The case styles follow the language the book is in, told as the book
// stores it (a code of either form or a name in any interface language),
// and no language's when the book has none: never the interface language.
TEST(BatchRenameOptions, CaseStylesFollowTheBooksLanguage)
{
    struct Row {
        std::optional<QString> bookLanguage;
        const char* interfaceLanguage;
        QString expected;
    };
    // Two-letter and three-letter codes and names in more than one language lead to the same short
    // code. A name nobody knows and a missing language both give an empty result, even though the
    // interface is Turkish in those rows and would show through if it were used.
    const std::vector<Row> rows = {
        {QStringLiteral("tr"), "en", "tr"},
        {QStringLiteral("tur"), "en", "tr"},
        {QStringLiteral("Turkish"), "de", "tr"},
        {QString::fromUtf8("Türkçe"), "en", "tr"},
        {QStringLiteral("ger"), "tr", "de"},
        {QStringLiteral("aze"), "en", "az"},
        {std::nullopt, "tr", ""},
        {QStringLiteral("Klingonish"), "tr", ""},
        {std::nullopt, "zh-Hans", ""},
    };
    for (const Row& row : rows) {
        // Names the row's book language in a failure message, since the expectation in the loop
        // does not.
        SCOPED_TRACE(row.bookLanguage.value_or(QStringLiteral("(none)")).toStdString());
        Localization::shared().setLanguage(QString::fromLatin1(row.interfaceLanguage));
        EXPECT_EQ(TitleText::caseLanguage(row.bookLanguage), row.expected);
    }
    // The interface language is shared by the whole process and would otherwise stay at the last
    // row's value for the tests that run after this one.
    Localization::shared().setLanguage(QStringLiteral("en"));

    Options o;
    o.changeCaseEnabled = true;
    // Both titles start with a small "i", which has a dotted capital in Turkish, so a case change
    // without the language shows at the first letter.
    const QStringList titles{"istanbul yolu", "iki insan"};
    EXPECT_EQ(Options::apply(titles, o, QStringLiteral("tr")), (QStringList{"İstanbul Yolu", "İki İnsan"}));
    o.capitalization = Options::CapitalizationStyle::uppercase;
    EXPECT_EQ(Options::apply(titles, o, QStringLiteral("tr")), (QStringList{"İSTANBUL YOLU", "İKİ İNSAN"}));
    o.capitalization = Options::CapitalizationStyle::lowercase;
    // The same word and the same options, with only the language passed in differing: the Turkish
    // small form of "I" has no dot.
    EXPECT_EQ(Options::apply({"IRMAK"}, o, QStringLiteral("tr")), QStringList{"ırmak"});
    EXPECT_EQ(Options::apply({"IRMAK"}, o), QStringList{"irmak"});

    // A Turkish interface and a book without a language: the titles' own mappings.
    Localization::shared().setLanguage(QStringLiteral("tr"));
    // The options are still set to lower case from above. With Turkish rules the "I" would become
    // a dotless letter and the result would not be "intro".
    EXPECT_EQ(Options::apply({"INTRO"}, o, TitleText::caseLanguage(std::nullopt)), QStringList{"intro"});
    o.capitalization = Options::CapitalizationStyle::uppercase;
    EXPECT_EQ(Options::apply({"this"}, o, TitleText::caseLanguage(std::nullopt)), QStringList{"THIS"});
    // Set back again, for the same reason as before.
    Localization::shared().setLanguage(QStringLiteral("en"));
}

// Title Case reads a list written in capitals as words, a lone word too,
// and the book's language brings its small words and case rules.
TEST(BatchRenameOptions, TitleCaseOfAListInCapitals)
{
    // The style is not set here because Title Case is the default.
    Options o;
    o.changeCaseEnabled = true;
    // The whole list is in capitals, so they say nothing about single words, and even the lone
    // "END" becomes "End". The small words "of", "the" and "and" stay small inside a title.
    EXPECT_EQ(Options::apply({"THE LORD OF THE RINGS", "WAR AND PEACE", "EPILOGUE", "END"}, o),
              (QStringList{"The Lord of the Rings", "War and Peace", "Epilogue", "End"}));
    // Here "The End" shows that the list is written in mixed case, so the capitals of "DNA" are
    // taken as meant and kept.
    EXPECT_EQ(Options::apply({"The End", "DNA"}, o), (QStringList{"The End", "DNA"}));
    // The letters after the apostrophe stay small, and both capitals "I" in "AYRILIK" become the
    // dotless small letter.
    EXPECT_EQ(Options::apply({QString::fromUtf8("İSTANBUL'DA BİR GECE"), "AYRILIK"}, o, QStringLiteral("tr")),
              (QStringList{QString::fromUtf8("İstanbul'da Bir Gece"), "Ayrılık"}));
    // "de" and "la" stay small because the list of small words is that of the language passed in.
    EXPECT_EQ(Options::apply({"el amor de la vida"}, o, QStringLiteral("es")), QStringList{"El Amor de la Vida"});
}
