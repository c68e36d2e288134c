/*
 * Checks find and replace over a list of titles, and the expansion of replacement templates on its
 * own through regexReplaceAll. A call returns the new titles, the number of titles that matched
 * and an optional error; with an error the titles come back unchanged and the count is 0. A time
 * budget and a cancel flag can each stop a match that is already running, and both are reported as
 * too slow.
 */
#include "titles/FindReplace.h"
#include "platform/Localization.h"
#include "titles/RegexReplacement.h"

#include <QElapsedTimer>
#include "TitlesTestPrinters.h"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;

namespace {
const QString tooSlowMessage = QStringLiteral("This pattern is too slow to preview \u2014 try simplifying it.");

// Leaving out the budget means no time limit, and letter case is ignored unless matchCase is set.
FindReplaceResult run(const QStringList& titles, const QString& pattern, const QString& templ, bool matchCase = false,
                      std::optional<std::chrono::nanoseconds> budget = std::nullopt)
{
    return FindReplaceConfig::apply(titles, pattern, templ, matchCase, budget);
}
} // namespace

TEST(FindReplace, ReplacesAndCountsTitles)
{
    struct Case {
        const char* name;
        QStringList titles;
        QString pattern;
        QString templ;
        bool matchCase;
        QStringList expected;
        // Counts titles, not matches: the three matches in "banana" add 1.
        qint64 count;
    };
    const QString emoji = QStringLiteral("\U0001F600");
    // The emoji takes two UTF-16 units in a QString, so an empty match between them would split
    // it; dashes may appear only before and after. "^" also matches an empty title, hence a count
    // of 3. In "The the End" the back reference accepts "the" for "The", and $1 keeps the first
    // spelling.
    const std::vector<Case> cases = {
        {"ignoring case", {"Chapter One", "Prologue"}, "chapter", "Part", false, {"Part One", "Prologue"}, 1},
        {"matching case", {"Chapter One", "Prologue"}, "chapter", "Part", true, {"Chapter One", "Prologue"}, 0},
        {"groups swapped", {"Chapter One"}, "(\\w+) (\\w+)", "$2 $1", false, {"One Chapter"}, 1},
        {"several matches count once", {"banana"}, "a+", "o", false, {"bonono"}, 1},
        {"empty match on every title", {"Intro", "", "Outro"}, "^", "#", false, {"#Intro", "#", "#Outro"}, 3},
        {"empty matches step over a whole code point", {emoji}, "x*", "-", false, {"-" + emoji + "-"}, 1},
        {"anchors only at the ends", {"a\nb"}, "^b", "X", false, {"a\nb"}, 0},
        {"dot does not cross a line break", {"a\nb"}, "a.b", "X", false, {"a\nb"}, 0},
        {"case-insensitive group reference", {"The the End"}, "\\b(\\w+) \\1\\b", "$1", false, {"The End"}, 1},
    };
    for (const auto& c : cases) {
        const auto result = run(c.titles, c.pattern, c.templ, c.matchCase);
        EXPECT_EQ(result.titles, c.expected) << c.name;
        EXPECT_EQ(result.matchedCount, c.count) << c.name;
        EXPECT_FALSE(result.error.has_value()) << c.name;
    }
}

TEST(FindReplace, EmptyListAndInvalidPattern)
{
    // With no titles there is no work to time, so even a zero budget gives no error.
    const auto empty = run({}, "a", "b", false, 0ns);
    EXPECT_EQ(empty, (FindReplaceResult{{}, 0, std::nullopt}));

    // The pattern is checked even when the list is empty.
    const auto emptyInvalid = run({}, "(", "b");
    EXPECT_TRUE(emptyInvalid.titles.isEmpty());
    ASSERT_TRUE(emptyInvalid.error);
    EXPECT_EQ(emptyInvalid.error->kind, FindReplaceError::invalidPattern);

    const QStringList titles{"Chapter (1)", "Two"};
    const auto invalid = run(titles, "(", "x");
    EXPECT_EQ(invalid.titles, titles);
    EXPECT_EQ(invalid.matchedCount, 0);
    ASSERT_TRUE(invalid.error);
    EXPECT_EQ(invalid.error->kind, FindReplaceError::invalidPattern);
    EXPECT_TRUE(invalid.error->message.startsWith(QStringLiteral("Invalid pattern: "))) << invalid.error->message.toStdString();
    EXPECT_GT(invalid.error->message.size(), QStringLiteral("Invalid pattern: ").size());
}

TEST(FindReplace, LengthLimitAndZeroBudget)
{
    // 5000 characters is the last length that is processed. A longer title is passed through as it
    // is, uncounted and without an error, while the others are still replaced.
    const QString limit(5000, QLatin1Char('a'));
    const QString over(5001, QLatin1Char('a'));
    const auto result = run({limit, over}, "a", "b");
    EXPECT_EQ(result.titles, (QStringList{QString(5000, QLatin1Char('b')), over}));
    EXPECT_EQ(result.matchedCount, 1);

    const QStringList titles{"Intro", "Outro"};
    // Both titles contain an "o", so the unchanged list and the count of 0 show that nothing is
    // replaced once the budget is spent.
    const auto slow = run(titles, "o", "0", false, 0ns);
    EXPECT_EQ(slow.titles, titles);
    EXPECT_EQ(slow.matchedCount, 0);
    ASSERT_TRUE(slow.error);
    EXPECT_EQ(*slow.error, (FindReplaceError{FindReplaceError::tooSlow, tooSlowMessage}));

    // No budget: every title is done.
    const auto unbounded = run(titles, "o", "0", false, std::nullopt);
    EXPECT_EQ(unbounded.titles, (QStringList{"Intr0", "0utr0"}));
    EXPECT_EQ(unbounded.matchedCount, 2);
}

TEST(FindReplace, CatastrophicPatternOnOneTitleStopsAtTheBudget)
{
    // Forty letters: unbounded, this pattern backtracks for hours, so its
    // return with the budget's error shows the budget stopped it.
    const QStringList titles{QString(40, QLatin1Char('a')) + QLatin1Char('!')};
    // The final "!" keeps "$" from matching after the letters, so the engine tries one split of
    // the run after another, and 40 letters can be split in 2^39 ways. With a single title, a
    // check between titles would come too late; the budget has to act inside the match.
    const auto result = run(titles, "(a+)+$", "x", false, 400ms);
    EXPECT_EQ(result.titles, titles);
    EXPECT_EQ(result.matchedCount, 0);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->kind, FindReplaceError::tooSlow);
}

TEST(FindReplace, CancelFromAnotherThreadStopsAnUnboundedCall)
{
    const QStringList titles{QString(40, QLatin1Char('a')) + QLatin1Char('!'), "Outro"};
    std::atomic_bool cancel{false};
    std::thread canceller([&] {
        // The pause gives apply time to get into the slow match, so the flag is raised while the
        // engine is running.
        std::this_thread::sleep_for(100ms);
        cancel = true;
    });
    // There is no budget here, so only the flag can end the call.
    const auto result = FindReplaceConfig::apply(titles, "(a+)+$", "x", false, std::nullopt, &cancel);
    // Joined before the assertions: a failing ASSERT_TRUE returns from the test, and destroying a
    // std::thread that is still joinable ends the program.
    canceller.join();
    EXPECT_EQ(result.titles, titles);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->kind, FindReplaceError::tooSlow);
}

TEST(RegexReplacementTemplate, ExpandsGroupsAndLiterals)
{
    // The pattern matches the whole subject once, so the outcome is the expanded template alone. A
    // "$" without a digit or with a group that does not exist stays as written, and so does a
    // backslash at the end. A backslash before "$" or another backslash makes that character
    // literal.
    struct Case {
        const char* templ;
        const char* expected;
    };
    // Pattern "(\w+) (\w+)" over "ab cd": group 1 "ab", group 2 "cd".
    const std::vector<Case> cases = {
        {"$", "$"},
        {"$x", "$x"},
        {"$9", "$9"},
        {"\\$1", "$1"},
        {"end\\", "end\\"},
        {"$0|$2", "ab cd|cd"},
        {"\\\\$1", "\\ab"},
    };
    const auto regex = IcuRegex::fixed(QStringLiteral("(\\w+) (\\w+)"));
    for (const auto& c : cases) {
        const auto outcome = regexReplaceAll(regex, QStringLiteral("ab cd"), QString::fromUtf8(c.templ));
        EXPECT_EQ(outcome.text, QString::fromUtf8(c.expected)) << c.templ;
    }
    // "$12" with a single group: group 1, then a literal "2".
    const auto one = IcuRegex::fixed(QStringLiteral("(b)"));
    // Digits are taken only as long as they name an existing group. The match "b" becomes "b2"
    // between the untouched "a" and "c".
    EXPECT_EQ(regexReplaceAll(one, QStringLiteral("abc"), QStringLiteral("$12")).text, QStringLiteral("ab2c"));
    // With twelve groups "$12" is group 12.
    const auto twelve = IcuRegex::fixed(QStringLiteral("(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(l)"));
    EXPECT_EQ(regexReplaceAll(twelve, QStringLiteral("abcdefghijkl"), QStringLiteral("$12$1")).text,
              QStringLiteral("la"));
    // A group that took no part expands to nothing.
    const auto optionalGroup = IcuRegex::fixed(QStringLiteral("a(x)?"));
    EXPECT_EQ(regexReplaceAll(optionalGroup, QStringLiteral("ab"), QStringLiteral("[$1]")).text,
              QStringLiteral("[]b"));
}

// A pattern that does not compile is described in words and a position a
// person counts (from 1), never with the engine's own code.
TEST(FindReplace, PatternErrorsAreSentencesWithAPosition)
{
    struct Case {
        const char* pattern;
        const char* message;
    };
    // The position names a character of the pattern: in "[z-a]" it is the "a", the fourth. A
    // missing ")" has no character of its own, so "(abc" reports the last one, also 4.
    const Case cases[] = {
        {"(The [a-", "Invalid pattern: Invalid range at position 8"},
        {"[z-a]", "Invalid pattern: Invalid range at position 4"},
        {"(abc", "Invalid pattern: Unmatched parenthesis at position 4"},
        {"abc)", "Invalid pattern: Unmatched parenthesis at position 4"},
        {"a{3,1}", "Invalid pattern: Invalid repetition at position 6"},
        {"\\p{Nonsense}", "Invalid pattern: Unknown character class at position 12"},
        {"*a", "Invalid pattern: Syntax error at position 1"},
    };
    for (const Case& c : cases) {
        const auto result = run({QStringLiteral("Title")}, QString::fromUtf8(c.pattern), QStringLiteral("x"));
        ASSERT_TRUE(result.error) << c.pattern;
        EXPECT_EQ(result.error->message, QString::fromUtf8(c.message)) << c.pattern;
        // ICU error code names begin with "U_", so this catches a raw code leaking into the
        // sentence.
        EXPECT_FALSE(result.error->message.contains(QStringLiteral("U_"))) << c.pattern;
    }
    // The user's language writes the sentence, the number included.
    Localization::shared().setLanguage(QStringLiteral("de"));
    const auto german = run({QStringLiteral("Title")}, QStringLiteral("(abc"), QStringLiteral("x"));
    Localization::shared().setLanguage(QStringLiteral("en"));
    ASSERT_TRUE(german.error);
    EXPECT_EQ(german.error->message, QStringLiteral("Ungültiges Muster: Nicht geschlossene Klammer an Position 4"));
}
