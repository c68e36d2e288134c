/*
 * Pins the texts that durations are shown as: clock styles, milliseconds, hours with minutes, and
 * spelled-out words. Each test feeds a table or a few values through one style, with inputs placed
 * on either side of the minute and hour boundaries. Fractions of a second are cut off, not
 * rounded, and hours run on past 24 because no style here has days. The last test covers values
 * that are negative or not finite.
 */
#include "model/DurationFormatter.h"

#include <gtest/gtest.h>

namespace {
// Narrow no-break space, placed between a number and its unit.
const QString nnbsp(QChar(0x202F));
}

TEST(DurationFormatter, ClockStyles)
{
    // The three texts are the default style, hours shown even when zero, and hours padded to two
    // digits. For example, 100000 seconds is 27 hours (97200), 46 minutes (2760) and 40 seconds.
    struct Case {
        double seconds;
        const char* format;
        const char* withHours;
        const char* padded;
    } cases[] = {
        {0, "0:00", "0:00:00", "00:00:00"},
        {7, "0:07", "0:00:07", "00:00:07"},
        {59.9, "0:59", "0:00:59", "00:00:59"},
        {245, "4:05", "0:04:05", "00:04:05"},
        {3599.99, "59:59", "0:59:59", "00:59:59"},
        {3600, "1:00:00", "1:00:00", "01:00:00"},
        {3723, "1:02:03", "1:02:03", "01:02:03"},
        {100000, "27:46:40", "27:46:40", "27:46:40"},
        {360000, "100:00:00", "100:00:00", "100:00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DurationFormatter::format(c.seconds), QString::fromLatin1(c.format)) << c.seconds;
        // Passing false must match the default argument.
        EXPECT_EQ(DurationFormatter::format(c.seconds, false), QString::fromLatin1(c.format)) << c.seconds;
        EXPECT_EQ(DurationFormatter::format(c.seconds, true), QString::fromLatin1(c.withHours)) << c.seconds;
        EXPECT_EQ(DurationFormatter::formatPadded(c.seconds), QString::fromLatin1(c.padded)) << c.seconds;
    }
}

TEST(DurationFormatter, WithFraction)
{
    // The fraction appears only when it is not zero and has three digits: 245005 ms is 4:05 with 5
    // ms left over, hence 4:05.005.
    struct Case {
        std::int64_t ms;
        const char* text;
    } cases[] = {
        {0, "0:00"},          {999, "0:00.999"},       {1000, "0:01"},          {245250, "4:05.250"},
        {245005, "4:05.005"}, {3599999, "59:59.999"},  {3600000, "1:00:00"},    {3600001, "1:00:00.001"},
        {3723400, "1:02:03.400"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DurationFormatter::formatWithFraction(c.ms), QString::fromLatin1(c.text)) << c.ms;
}

TEST(DurationFormatter, HoursMinutesWithNarrowSpaces)
{
    // The space between the hour and minute parts is an ordinary one. Leftover seconds are
    // dropped, so 59 seconds shows as 0 minutes.
    struct Case {
        double seconds;
        QString text;
    } cases[] = {
        {0, "0" + nnbsp + "m"},
        {59, "0" + nnbsp + "m"},
        {61, "1" + nnbsp + "m"},
        {3599.9, "59" + nnbsp + "m"},
        {3660, "1" + nnbsp + "h 1" + nnbsp + "m"},
        {7200, "2" + nnbsp + "h 0" + nnbsp + "m"},
        {90000, "25" + nnbsp + "h 0" + nnbsp + "m"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DurationFormatter::formatHoursMinutes(c.seconds), c.text) << c.seconds;
}

TEST(DurationFormatter, SpelledOut)
{
    // Parts that are zero are left out and a count of one takes the singular, but a zero duration
    // still yields "0 seconds" instead of an empty text.
    EXPECT_EQ(DurationFormatter::formatSpelledOut(3723), QStringLiteral("1 hour, 2 minutes, 3 seconds"));
    EXPECT_EQ(DurationFormatter::formatSpelledOut(3600), QStringLiteral("1 hour"));
    EXPECT_EQ(DurationFormatter::formatSpelledOut(7261), QStringLiteral("2 hours, 1 minute, 1 second"));
    EXPECT_EQ(DurationFormatter::formatSpelledOut(59.9), QStringLiteral("59 seconds"));
    EXPECT_EQ(DurationFormatter::formatSpelledOut(0), QStringLiteral("0 seconds"));
}

TEST(DurationFormatter, OddInputsStayWellDefined)
{
    // Never called with these in practice; they must not crash or misbehave wildly.
    EXPECT_EQ(DurationFormatter::wholeSeconds(qQNaN()), 0);
    // Cut towards zero; rounding down would give -2.
    EXPECT_EQ(DurationFormatter::wholeSeconds(-1.9), -1);
    // Infinity is clamped to the largest value, since converting an out-of-range double to an
    // integer is undefined in C++.
    EXPECT_EQ(DurationFormatter::wholeSeconds(qInf()), INT64_MAX);
    EXPECT_FALSE(DurationFormatter::format(qInf()).isEmpty());
    EXPECT_EQ(DurationFormatter::format(qQNaN()), QStringLiteral("0:00"));
}
