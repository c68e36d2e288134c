/*
 * Checks a regular expression wrapper from compiling a pattern to reading results off a matcher.
 * One compiled pattern can hand out several matchers, and each walks its own text through repeated
 * findNext calls. A search that finds nothing and one cut short both return false, so the last two
 * tests also ask the matcher why it ended.
 */
#include "platform/IcuRegex.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

TEST(IcuRegex, FindsGroupsAndIteratesMatches)
{
    auto re = IcuRegex::compile(QStringLiteral("(\\d+):(\\d{2})"));
    ASSERT_TRUE(re.has_value());
    auto m = re->matcher(QStringLiteral("a 1:05 b 12:30"));
    ASSERT_TRUE(m.findNext());
    EXPECT_EQ(m.captured(1), QStringLiteral("1"));
    EXPECT_EQ(m.start(0), 2);
    ASSERT_TRUE(m.findNext());
    EXPECT_EQ(m.captured(0), QStringLiteral("12:30"));
    EXPECT_FALSE(m.findNext());
    EXPECT_EQ(re->groupCount(), 2);
}

TEST(IcuRegex, CaseInsensitiveAndWholeMatch)
{
    auto re = IcuRegex::compile(QStringLiteral("chapter \\d+"), IcuRegex::CaseInsensitive);
    ASSERT_TRUE(re);
    EXPECT_TRUE(re->matchesEntirely(QStringLiteral("CHAPTER 12")));
    EXPECT_FALSE(re->matchesEntirely(QStringLiteral("CHAPTER 12 ")));
    EXPECT_TRUE(re->containsMatch(QStringLiteral("x chapter 1")));
}

TEST(IcuRegex, CompileErrorsAreDescribed)
{
    QString error;
    EXPECT_FALSE(IcuRegex::compile(QStringLiteral("("), 0, &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("U_REGEX_"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("offset"))) << error.toStdString();
}

TEST(IcuRegex, CallbackStopsACatastrophicMatch)
{
    auto re = IcuRegex::compile(QStringLiteral("(a+)+$"));
    ASSERT_TRUE(re);
    // Nested repeats can split 30 letters in exponentially many ways, and the final "!" defeats $
    // every time. The callback ends the search after about 200 ms.
    auto m = re->matcher(QString(30, QLatin1Char('a')) + QLatin1Char('!'));
    QElapsedTimer timer;
    timer.start();
    m.setContinueCallback([&] { return timer.elapsed() < 200; });
    EXPECT_FALSE(m.findNext());
    EXPECT_TRUE(m.stopped());
}

TEST(IcuRegex, StackLimitEndsADeepBacktrackAsAFailure)
{
    auto re = IcuRegex::compile(QStringLiteral("(a|b)*c"));
    ASSERT_TRUE(re);
    const QString text(5000, QLatin1Char('a'));
    auto limited = re->matcher(text);
    limited.setStackLimit(1024);
    EXPECT_FALSE(limited.findNext());
    EXPECT_EQ(limited.failure(), QStringLiteral("U_REGEX_STACK_OVERFLOW"));
    // The limit belongs to one matcher: a second from the same pattern finishes as a plain miss.
    auto unlimited = re->matcher(text);
    EXPECT_FALSE(unlimited.findNext());
    EXPECT_TRUE(unlimited.failure().isEmpty());
}
