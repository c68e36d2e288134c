/*
 * Checks a button that offers AI enhancement, together with its info popover, its error line and
 * its spinner. The button asks a provider for the availability when it is shown and again when the
 * application becomes active, and keeps the answer in between. Enabled state, tooltip, accessible
 * description and popover text follow from that answer, unless an override reason or a running
 * task takes precedence. Tests therefore install their provider before they show the window.
 */
#include "ui/components/GlyphSpinner.h"
#include "ui/rename/basic/RenameModesTestSupport.h"
#include "ui/rename/regex/EnhanceWithAIButton.h"
#include "ui/rename/regex/RenameInfoPopover.h"

#include <QAccessible>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

namespace enhance_ai_button_test {

// Holds the button in a parent window, which owns and deletes it, and counts in `actions` how
// often the button's action runs. The window is left hidden, so a test can still look at the state
// before the first availability check or replace the provider.
struct ButtonFixture {
    QWidget window;
    EnhanceWithAIButton* button = nullptr;
    int actions = 0;

    ButtonFixture(bool running = false, std::optional<QString> error = std::nullopt,
                  std::optional<QString> override = std::nullopt)
    {
        button = new EnhanceWithAIButton(running, error, override, [this] { ++actions; }, &window);
        window.resize(520, 40);
        button->resize(520, 40);
    }
};

// Uses the built-in provider. Before the window is shown the availability is unknown and the
// button is off with a general tooltip; showing it brings the real answer, which here means that
// it stays off with a specific reason. It stays visible so that this reason can be found.
TEST(EnhanceWithAI, OnThisSystemItIsDisabledAndSaysWhy)
{
    ButtonFixture f;
    EXPECT_EQ(f.button->cachedAvailability(), AIEnhanceAvailability::unknown);
    EXPECT_FALSE(f.button->mainButton()->isEnabled());
    EXPECT_EQ(f.button->mainButton()->toolTip(), QStringLiteral("Enhance with AI is unavailable"));

    f.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.window));
    EXPECT_EQ(f.button->cachedAvailability(), AIEnhanceAvailability::deviceNotEligible);
    EXPECT_FALSE(f.button->mainButton()->isEnabled());
    EXPECT_FALSE(f.button->mainButton()->isHidden());
    EXPECT_EQ(f.button->buttonLabel()->text(), QStringLiteral("Enhance with AI (beta)"));
    EXPECT_EQ(f.button->mainButton()->toolTip(), QStringLiteral("Not available on this system"));
    EXPECT_EQ(f.button->mainButton()->accessibleName(), QStringLiteral("Enhance with AI"));
    // The same body serves the accessible description, after the title and a full stop, and the
    // popover further down, so a screen reader gets the full explanation without opening anything.
    const QString body = QStringLiteral("This build has no on-device language model. Chapter titles are never sent "
                                        "anywhere; use the cleanup options and Title Case instead.");
    EXPECT_EQ(f.button->mainButton()->accessibleDescription(), QStringLiteral("Not available on this system. ") + body);
    // A click on a disabled button must not reach the action.
    QTest::mouseClick(f.button->mainButton(), Qt::LeftButton);
    EXPECT_EQ(f.actions, 0);

    // The popover opens while the button is disabled; no settings button, no link.
    QTest::mouseClick(f.button->infoButton(), Qt::LeftButton);
    ASSERT_TRUE(f.button->isShowingInfo());
    RenameInfoPopover* popover = f.button->popover();
    EXPECT_EQ(popover->width(), 284);
    EXPECT_EQ(popover->titleLabel()->text(), QStringLiteral("Not available on this system"));
    EXPECT_EQ(popover->bodyLabel()->text(), body);
    EXPECT_EQ(popover->noteLabel()->text(),
              QStringLiteral("Note: this feature is experimental and may occasionally produce incorrect results."));
    EXPECT_TRUE(popover->findChildren<QAbstractButton*>().isEmpty());
    // Labels can hold rich text with links, which a search for button children would miss, so
    // their text is searched as well.
    for (QLabel* label : popover->findChildren<QLabel*>())
        EXPECT_FALSE(label->text().contains(QStringLiteral("href"))) << label->text().toStdString();
    // grabToPng() returns an empty string if the picture cannot be taken or saved, so these checks
    // also cover the saving.
    EXPECT_FALSE(RenameModesTest::grabToPng(popover, QStringLiteral("rename-ai-popover")).isEmpty());
    EXPECT_FALSE(RenameModesTest::grabToPng(f.button, QStringLiteral("rename-ai-button")).isEmpty());
}

// The provider returns whatever `next` holds and counts its calls, which lets the test tell a kept
// answer from a fresh one. The answer goes from not ready to available only when the application
// is reported active, and the click then runs the action once.
TEST(EnhanceWithAI, AvailabilityIsReadAgainWhenTheApplicationBecomesActive)
{
    ButtonFixture f;
    AIEnhanceAvailability next = AIEnhanceAvailability::modelNotReady;
    int reads = 0;
    f.button->setAvailabilityProvider([&] {
        ++reads;
        return next;
    });
    f.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.window));
    EXPECT_EQ(f.button->cachedAvailability(), AIEnhanceAvailability::modelNotReady);
    EXPECT_EQ(f.button->mainButton()->toolTip(), QStringLiteral("Model is preparing"));
    // Remembers the count instead of expecting a fixed number, since showing the window may read
    // more than once.
    const int readsAfterShow = reads;
    QTest::mouseClick(f.button->infoButton(), Qt::LeftButton); // opening the popover reads nothing
    EXPECT_EQ(reads, readsAfterShow);
    next = AIEnhanceAvailability::available;
    // Emits the signal by hand, so the test does not depend on the desktop really switching
    // applications. The button reacts within the call, which is why no event turn follows.
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(f.button->cachedAvailability(), AIEnhanceAvailability::available);
    EXPECT_TRUE(f.button->mainButton()->isEnabled());
    EXPECT_EQ(f.button->mainButton()->toolTip(), EnhanceWithAIButton::readyTooltip());
    QTest::mouseClick(f.button->mainButton(), Qt::LeftButton);
    EXPECT_EQ(f.actions, 1);
}

// Takes the button through idle with an error, running, idle again and error removed. Running only
// hides the error line: the message is kept, and it comes back when the run ends without being set
// again.
TEST(EnhanceWithAI, RunningStateAndErrorLine)
{
    ButtonFixture f(false, QStringLiteral("AI enhancement failed: the model stopped in the middle of a long answer"));
    f.button->setAvailabilityProvider([] { return AIEnhanceAvailability::available; });
    f.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.window));
    EXPECT_FALSE(f.button->errorLine()->isHidden());
    EXPECT_EQ(f.button->errorLabel()->toolTip(),
              QStringLiteral("AI enhancement failed: the model stopped in the middle of a long answer"));
    EXPECT_EQ(f.button->errorLabel()->accessibleName(), f.button->errorLabel()->toolTip());
    // At 80 pixels the message cannot fit, so the label shortens its text with an ellipsis but
    // keeps the beginning. The whole message stays available in the tooltip and the accessible
    // name.
    f.button->errorLabel()->resize(80, 16);
    EXPECT_TRUE(f.button->errorLabel()->text().contains(QStringLiteral("\u2026")));
    EXPECT_TRUE(f.button->errorLabel()->text().startsWith(QStringLiteral("AI")));

    f.button->setRunning(true);
    EXPECT_TRUE(f.button->errorLine()->isHidden());
    // The provider says available, so it is the run alone that switches the button off; the
    // tooltip therefore stays the ready one and gives no reason for being unavailable.
    EXPECT_FALSE(f.button->mainButton()->isEnabled());
    EXPECT_EQ(f.button->buttonLabel()->text(), QStringLiteral("Enhancing\u2026"));
    EXPECT_FALSE(f.button->spinner()->isHidden());
    EXPECT_EQ(f.button->accessibleValue(), QStringLiteral("In progress"));
    EXPECT_EQ(f.button->mainButton()->toolTip(), EnhanceWithAIButton::readyTooltip());
    // The info button keeps working during a run.
    QTest::mouseClick(f.button->infoButton(), Qt::LeftButton);
    EXPECT_TRUE(f.button->isShowingInfo());
    f.button->popover()->close();

    f.button->setRunning(false);
    EXPECT_FALSE(f.button->errorLine()->isHidden());
    EXPECT_TRUE(f.button->spinner()->isHidden());
    EXPECT_EQ(f.button->accessibleValue(), QString());
    EXPECT_TRUE(f.button->mainButton()->isEnabled());
    // Passing no message is what removes the line for good, unlike the temporary hiding during a
    // run.
    f.button->setErrorMessage(std::nullopt);
    EXPECT_TRUE(f.button->errorLine()->isHidden());
}

// The list includes `available` on purpose: even then the reason for this book keeps the button
// off. Tooltip and popover show the override instead of the text for the availability, and the
// popover offers no button, since there is nothing to set up.
TEST(EnhanceWithAI, TheOverrideReasonWinsOverAnyAvailability)
{
    const QString reason = QStringLiteral("This book's language is not supported.");
    for (auto availability : {AIEnhanceAvailability::available, AIEnhanceAvailability::deviceNotEligible,
                              AIEnhanceAvailability::appleIntelligenceDisabled}) {
        // A new fixture in each round, so that no availability or open popover carries over from
        // the one before.
        ButtonFixture f(false, std::nullopt, reason);
        f.button->setAvailabilityProvider([availability] { return availability; });
        f.window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.window));
        EXPECT_FALSE(f.button->mainButton()->isEnabled());
        EXPECT_EQ(f.button->mainButton()->toolTip(), QStringLiteral("Not available for this book"));
        EXPECT_EQ(f.button->mainButton()->accessibleDescription(), QStringLiteral("Not available for this book. ") + reason);
        QTest::mouseClick(f.button->infoButton(), Qt::LeftButton);
        EXPECT_EQ(f.button->popover()->bodyLabel()->text(), reason);
        EXPECT_TRUE(f.button->popover()->findChildren<QAbstractButton*>().isEmpty());
        f.button->popover()->close();
    }
}

// Calls the text lookup directly, with no button and no override. The states are listed by hand,
// so a new availability value has to be added here to be covered.
TEST(EnhanceWithAI, EveryStateHasATitleAndABody)
{
    for (auto availability :
         {AIEnhanceAvailability::available, AIEnhanceAvailability::unsupportedOSVersion,
          AIEnhanceAvailability::appleIntelligenceDisabled, AIEnhanceAvailability::deviceNotEligible,
          AIEnhanceAvailability::modelNotReady, AIEnhanceAvailability::unknown}) {
        const auto info = EnhanceWithAIButton::infoContentFor(availability, std::nullopt);
        EXPECT_FALSE(info.title.isEmpty());
        EXPECT_FALSE(info.body.isEmpty());
    }
    // The same words are the tooltip of a button that has not been shown yet, because its
    // availability is still unknown.
    EXPECT_EQ(EnhanceWithAIButton::infoContentFor(AIEnhanceAvailability::unknown, std::nullopt).title,
              QStringLiteral("Enhance with AI is unavailable"));
}

} // namespace enhance_ai_button_test
