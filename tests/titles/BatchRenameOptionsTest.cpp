#include "titles/BatchRenameOptions.h"

#include "TitlesTestPrinters.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <thread>

namespace {
using Options = BatchRenameOptions;

struct Row {
    QString input;
    QString expected;
};

// One option switched on over a table of single titles.
void expectRows(const char* option, const std::function<void(Options&)>& configure, const std::vector<Row>& rows)
{
    Options o;
    configure(o);
    for (const auto& row : rows)
        EXPECT_EQ(Options::apply({row.input}, o), QStringList{row.expected}) << option << ": " << row.input.toStdString();
}
} // namespace

TEST(BatchRenameOptions, NewValueOnlyTrims)
{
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
    untouched.trimWhitespace = false;
    const QString e = QString::fromUtf8("e\u0301"); // one character, two code units
    QString thousand;
    QString fifteenHundred;
    for (int i = 0; i < 1000; ++i)
        thousand += e;
    fifteenHundred = thousand;
    for (int i = 0; i < 500; ++i)
        fifteenHundred += QLatin1Char('x');
    EXPECT_EQ(Options::apply({fifteenHundred, thousand}, untouched), (QStringList{thousand, thousand}));
}

TEST(BatchRenameOptions, EachOptionByItself)
{
    expectRows("removeNumericPrefix", [](Options& o) { o.removeNumericPrefix = true; },
               {{"01. Intro", "Intro"},
                {"12 Intro", "Intro"},
                {"12Intro", "12Intro"},
                {"Civil War", "War"},
                {"Track 03 - Intro", "Intro"},
                {"CD1 - Track 2 - Intro", "Intro"},
                {"Disc 2 - 05 Intro", "05 Intro"},
                {"01.", ""}});
    expectRows("removeTrailingNumbers", [](Options& o) { o.removeTrailingNumbers = true; },
               {{"Intro 001", "Intro"},
                {"Intro - 3", "Intro"},
                {"Intro - IV", "Intro"},
                {"Intro IV", "Intro IV"},
                {"Intro 12 - IV", "Intro 12"}});
    expectRows("removeFileExtensions", [](Options& o) { o.removeFileExtensions = true; },
               {{"Intro.MP3", "Intro"},
                {"Intro.mp3.mp3", "Intro.mp3"},
                {"Intro - final", "Intro"},
                {"Intro - Final", "Intro - Final"},
                {"x - v2 - FINAL", "x"},
                {"x - FINAL - v2", "x - FINAL"},
                {"Intro.opus", "Intro"}});
    expectRows("removeBracketContents", [](Options& o) { o.removeBracketContents = true; },
               {{"Intro (Remastered) [2019]", "Intro"}, {"Intro (a (b) c)", "Intro c)"}, {"A (x) B", "A B"}});
    expectRows("removeAllBrackets", [](Options& o) { o.removeAllBrackets = true; },
               {{"Intro (Part 1)", "Intro Part 1"},
                {QString::fromUtf8("\uFF3BIntro\uFF3D"), "Intro"},
                {"{A}  [B]", "A B"}});
    expectRows("removeCommonPrefixes", [](Options& o) { o.removeCommonPrefixes = true; },
               {{"Track 5 Intro", "5 Intro"}, {"TRACK 5 Intro", "TRACK 5 Intro"}, {"Track Track 5", "Track 5"}});
    expectRows("removeDuplicateWords", [](Options& o) { o.removeDuplicateWords = true; },
               {{"The The End", "The End"}, {"the the the", "the the"}, {"The the End", "The End"}});
    expectRows("findReplaceEnabled",
               [](Options& o) {
                   o.findReplaceEnabled = true;
                   o.findText = "Chapter";
                   o.replaceText = "Part";
               },
               {{"Chapter One chapter", "Part One chapter"}});
    expectRows("findReplaceEnabled with empty find",
               [](Options& o) {
                   o.findReplaceEnabled = true;
                   o.replaceText = "x";
               },
               {{"Intro", "Intro"}});
    expectRows("findReplaceEnabled does not search inserted text",
               [](Options& o) {
                   o.findReplaceEnabled = true;
                   o.findText = "a";
                   o.replaceText = "aa";
               },
               {{"banana", "baanaanaa"}});
    expectRows("normalizeWhitespace",
               [](Options& o) {
                   o.normalizeWhitespace = true;
                   o.trimWhitespace = false;
               },
               {{" A \t\n B ", " A B "}});
    expectRows("normalizeDelimiters", [](Options& o) { o.normalizeDelimiters = true; },
               {{"A--B", QString::fromUtf8("A \u2014 B")},
                {QString::fromUtf8("A \u2013 B"), QString::fromUtf8("A \u2014 B")},
                {QString::fromUtf8("A\u2014B"), QString::fromUtf8("A \u2014 B")},
                {QString::fromUtf8("A \u2014 B"), QString::fromUtf8("A \u2014 B")},
                {QString::fromUtf8("A \u2014 \u2014 B"), QString::fromUtf8("A \u2014 B")},
                {"A---B", QString::fromUtf8("A \u2014 B")},
                {"Wi-Fi", "Wi-Fi"}});
}

TEST(BatchRenameOptions, CaseStyles)
{
    struct CaseRow {
        Options::CapitalizationStyle style;
        const char* input;
        const char* expected;
    };
    const std::vector<CaseRow> rows = {
        {Options::CapitalizationStyle::unchanged, "tHe eND", "tHe eND"},
        {Options::CapitalizationStyle::lowercase, "THE END", "the end"},
        {Options::CapitalizationStyle::titleCase, "THE END", "The END"},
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
    Options o;
    o.addNumbering = true;
    EXPECT_EQ(Options::apply({"Intro", "Outro"}, o), (QStringList{"01. Intro", "02. Outro"}));
    o.numberingStart = 99;
    o.numberingFormat = Options::NumberingFormat::digits;
    EXPECT_EQ(Options::apply({"Intro", "Outro"}, o), (QStringList{"99. Intro", "100. Outro"}));
    o.numberingStart = 1;
    o.numberingFormat = Options::NumberingFormat::threeDigits;
    o.numberingPrefix = "Ch ";
    o.numberingSeparator = " - ";
    EXPECT_EQ(Options::apply({"Intro"}, o), (QStringList{"Ch 001 - Intro"}));
    o.numberingStart = -5;
    EXPECT_EQ(Options::apply({"Intro"}, o), (QStringList{"Ch -05 - Intro"}));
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
    o.numberingPrefix = "x";
    EXPECT_EQ(Options::apply({"intro.mp3"}, o), QStringList{"x01. INTRO"});

    // The shared beginning and ending go before the per-title steps.
    Options all;
    all.removeRepeatedBeginning = true;
    all.removeRepeatedEnd = true;
    all.removeNumericPrefix = true;
    all.removeFileExtensions = true;
    all.changeCaseEnabled = true;
    const QStringList titles{"My Book - 01 - the road.mp3 - Side A", "My Book - 02 - a new hope.mp3 - Side A"};
    EXPECT_EQ(Options::apply(titles, all), (QStringList{"The Road", "A New Hope"}));

    // Trailing numbers run before the extension test, so the digit of ".mp3" goes first.
    Options numbersFirst;
    numbersFirst.removeTrailingNumbers = true;
    numbersFirst.removeFileExtensions = true;
    EXPECT_EQ(Options::apply({"Intro.mp3"}, numbersFirst), QStringList{"Intro.mp"});
}

TEST(BatchRenameOptions, EnumerationsAndLabels)
{
    QStringList raws;
    for (auto f : Options::allNumberingFormats())
        raws << Options::rawValue(f);
    EXPECT_EQ(raws, (QStringList{"1", "01", "001"}));
    QStringList labels;
    raws.clear();
    for (auto s : Options::allCapitalizationStyles()) {
        raws << Options::rawValue(s);
        labels << Options::localizedLabel(s);
        EXPECT_EQ(Options::parseCapitalizationStyle(Options::rawValue(s)), s);
    }
    EXPECT_EQ(raws, (QStringList{"unchanged", "titleCase", "sentenceCase", "lowercase", "uppercase"}));
    EXPECT_EQ(labels, (QStringList{"Unchanged", "Title Case", "Sentence case", "lowercase", "UPPERCASE"}));
    EXPECT_EQ(Options::parseNumberingFormat("001"), Options::NumberingFormat::threeDigits);
    EXPECT_FALSE(Options::parseNumberingFormat("0001"));
    EXPECT_EQ(Options::chapterLabelWords().size(), 33);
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
    const QStringList expected = Options::apply(titles, o);
    std::vector<std::thread> threads;
    std::vector<QStringList> results(6);
    for (size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&, t] { results[t] = Options::apply(titles, o); });
    for (auto& th : threads)
        th.join();
    for (const auto& r : results)
        EXPECT_EQ(r, expected);
    EXPECT_EQ(expected.first(), QString::fromUtf8("01. The iPhone  \u2014  Story of NASA"));
}
