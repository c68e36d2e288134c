/*
 * Checks a text spinner in two layers: SpinnerSteps, which turns timer events into glyphs by
 * adding up time, and SpinnerGlyphView, the widget that does so from a timer. The widget tests
 * call timerFired() by hand instead of waiting, so their counts do not depend on the clock. Each
 * view gets its own AppearancePrefs, which lets a test switch reduced motion without touching
 * shared settings.
 */
#include "ui/components/GlyphSpinner.h"

#include "platform/AppearancePrefs.h"

#include <QTimer>
#include <gtest/gtest.h>

TEST(SpinnerSteps, OneCycleOfGlyphs)
{
    // Six glyphs going up and the four inner ones coming back make ten, so neither end shows twice
    // in a row when the cycle repeats. Index 10 therefore wraps round to the first glyph.
    const QStringList expected = {QStringLiteral("·"), QStringLiteral("✢"), QStringLiteral("✳"), QStringLiteral("✶"),
                                  QStringLiteral("✻"), QStringLiteral("✽"), QStringLiteral("✻"), QStringLiteral("✶"),
                                  QStringLiteral("✳"), QStringLiteral("✢")};
    EXPECT_EQ(SpinnerSteps::frames(), expected);
    EXPECT_EQ(SpinnerSteps::glyph(10), QStringLiteral("·"));
    EXPECT_EQ(SpinnerSteps::stillDot(), QStringLiteral("●"));
}

TEST(SpinnerSteps, StepsFollowTheAccumulatedTime)
{
    SpinnerSteps::State state;
    QList<int> stepEvents;
    QStringList shown;
    for (int event = 1; event <= 50; ++event) {
        if (SpinnerSteps::tick(state)) {
            stepEvents << event;
            shown << SpinnerSteps::glyph(state.frame);
        }
    }
    // The 20th step falls on the 49th event: 48 additions of 0.05 stay just below 2.4.
    const QList<int> expected = {3, 5, 8, 10, 12, 15, 17, 20, 22, 24, 27, 29, 32, 34, 36, 39, 41, 44, 46, 49};
    // A step falls due at each multiple of 0.12: event 3 reaches 0.15 and passes 0.12, event 5
    // reaches 0.25 and passes 0.24, but event 7 is at 0.35, short of 0.36, so the third step waits
    // for event 8. The remainder has to carry over; starting from zero after a step would put one
    // on every third event.
    EXPECT_EQ(stepEvents, expected);
    EXPECT_EQ(shown.mid(0, 10).last(), QStringLiteral("·")); // the 24th event closes the cycle
    EXPECT_EQ(shown.first(), QStringLiteral("✢"));
    // The frame number keeps counting past the ten glyphs; the wrap happens when the glyph is
    // looked up.
    EXPECT_EQ(state.frame, 20);
}

TEST(SpinnerGlyphView, DrivenTimerStepsTheGlyph)
{
    // Declared before the view that holds a pointer to it, so it is destroyed after the view.
    AppearancePrefs prefs(false);
    SpinnerGlyphView spinner(nullptr, std::nullopt, &prefs);
    EXPECT_FALSE(spinner.timer()->isActive()); // not on screen yet
    spinner.show();
    ASSERT_TRUE(spinner.timer()->isActive());
    EXPECT_EQ(spinner.timer()->interval(), 50);
    EXPECT_EQ(spinner.timer()->timerType(), Qt::PreciseTimer);
    EXPECT_EQ(spinner.accessibleName(), QStringLiteral("In progress"));

    QStringList seen = {spinner.shownGlyph()};
    for (int event = 1; event <= 24; ++event) {
        spinner.timerFired();
        if (spinner.shownGlyph() != seen.last())
            seen << spinner.shownGlyph();
        if (event == 2) {
            EXPECT_EQ(spinner.shownGlyph(), QStringLiteral("·"));
        }
        if (event == 3) {
            EXPECT_EQ(spinner.shownGlyph(), QStringLiteral("✢"));
        }
    }
    EXPECT_EQ(seen.size(), 11); // ten steps, back to the dot
    EXPECT_EQ(spinner.shownGlyph(), QStringLiteral("·"));
    EXPECT_EQ(spinner.state().frame, 10);

    spinner.hide();
    EXPECT_FALSE(spinner.timer()->isActive());
}

TEST(SpinnerGlyphView, ReduceMotionShowsAStillDotAndResumesWhereItStopped)
{
    AppearancePrefs still(true);
    SpinnerGlyphView dot(nullptr, QColor(Qt::red), &still);
    dot.show();
    EXPECT_TRUE(dot.showsStillDot());
    EXPECT_EQ(dot.shownGlyph(), QStringLiteral("●"));
    EXPECT_FALSE(dot.timer()->isActive());
    EXPECT_EQ(dot.color(), QColor(Qt::red));

    AppearancePrefs prefs(false);
    SpinnerGlyphView spinner(nullptr, std::nullopt, &prefs);
    spinner.show();
    for (int i = 0; i < 8; ++i)
        spinner.timerFired();
    // Eight events make three steps, at events 3, 5 and 8, which leads to the glyph at index 3.
    EXPECT_EQ(spinner.shownGlyph(), QStringLiteral("✶"));
    prefs.setReduceMotion(true);
    EXPECT_FALSE(spinner.timer()->isActive());
    EXPECT_EQ(spinner.shownGlyph(), QStringLiteral("●"));
    prefs.setReduceMotion(false);
    EXPECT_TRUE(spinner.timer()->isActive());
    EXPECT_EQ(spinner.shownGlyph(), QStringLiteral("✶"));
    // These count as events 9 and 10, so the time reaches 0.50 and passes 0.48 for the fourth
    // step. Had the pause cleared the accumulated time, two events would give just 0.10 and no
    // step.
    spinner.timerFired();
    spinner.timerFired();
    EXPECT_EQ(spinner.shownGlyph(), QStringLiteral("✻"));

    // Shown anew, it starts again at the dot.
    spinner.hide();
    spinner.show();
    EXPECT_EQ(spinner.shownGlyph(), QStringLiteral("·"));
}
