/*
 * Drives the real message box from inside its own event loop: a test queues a zero-delay timer,
 * then makes the blocking call to ask or show, and the timer's lambda finds the open box, acts on
 * it and closes it. Texts are passed as functions, so they can be built again while the box is
 * open. The presenter and beeper hooks outlast a single test, so a test that sets one clears it
 * afterwards.
 */
#include "platform/Localization.h"
#include "ui/library/LibraryFlowAlert.h"

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

namespace library_flow_alert_test {

using namespace LibraryFlowAlert;

// Skips hidden boxes, so a leftover one is not mistaken for the box on screen; gives null when
// none is visible.
QMessageBox* openBox()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            return box;
    return nullptr;
}

QPushButton* buttonTitled(QMessageBox* box, const QString& text)
{
    for (QAbstractButton* b : box->buttons())
        if (b->text() == text)
            return qobject_cast<QPushButton*>(b);
    return nullptr;
}

// The destructor runs on every way out of a test, so later tests that look for English titles such
// as Cancel do not meet German ones.
struct Restore {
    ~Restore() { Localization::shared().setLanguage("en"); }
};

// Reads the language on each call, so after a switch from en to de a second call yields Titel
// where the first gave Title.
Question question()
{
    const bool german = Localization::shared().language() == "de";
    Question q;
    q.message = german ? "Titel" : "Title";
    q.informative = german ? "Text" : "Body";
    q.firstButton = german ? "Wechseln" : "Switch";
    q.secondButton = german ? "Abbrechen" : "Cancel";
    q.checkbox = german ? "In den Papierkorb" : "Move to the Trash";
    return q;
}

// The real box: the language changes while it is open, the texts follow and
// the checkbox keeps its state; the answer reads the button and the box.
TEST(LibraryFlowAlertTest, TextsFollowTheLanguageAndTheCheckboxKeepsItsState)
{
    Restore restore;
    setPresenterForTesting({});
    Localization::shared().registerTable("de", {{"x", "y"}});
    QString seenAfterChange;
    bool checkedAfterChange = false;
    QTimer::singleShot(0, [&] {
        QMessageBox* box = openBox();
        ASSERT_NE(box, nullptr);
        box->checkBox()->setChecked(true);
        Localization::shared().setLanguage("de");
        seenAfterChange = box->text() + "|" + box->informativeText() + "|" + box->checkBox()->text();
        checkedAfterChange = box->checkBox()->isChecked();
        // The German title is needed here: the language has already changed, so a search for
        // Switch would find no button.
        buttonTitled(box, "Wechseln")->click();
    });
    const Answer answer = ask(question);
    EXPECT_EQ(seenAfterChange, "Titel|Text|In den Papierkorb");
    EXPECT_TRUE(checkedAfterChange);
    EXPECT_TRUE(answer.first);
    EXPECT_TRUE(answer.checked);
}

TEST(LibraryFlowAlertTest, TheSecondButtonOrEscapeIsNoAndDropsTheCheckbox)
{
    // Both passes tick the checkbox before declining, so a false checked in the answer shows that
    // the tick was discarded, not that it was never set.
    for (const bool escape : {false, true}) {
        QTimer::singleShot(0, [&] {
            QMessageBox* box = openBox();
            ASSERT_NE(box, nullptr);
            box->checkBox()->setChecked(true);
            if (escape)
                box->reject();
            else
                buttonTitled(box, "Cancel")->click();
        });
        const Answer answer = ask(question);
        EXPECT_FALSE(answer.first) << escape;
        EXPECT_FALSE(answer.checked) << escape;
    }
}

TEST(LibraryFlowAlertTest, ANoticeHasOneOkButtonAndThePresenterSeesItsTexts)
{
    QStringList buttons;
    QTimer::singleShot(0, [&] {
        QMessageBox* box = openBox();
        ASSERT_NE(box, nullptr);
        for (QAbstractButton* b : box->buttons())
            buttons << b->text();
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
        EXPECT_EQ(box->checkBox(), nullptr);
        // Closes the box so that show can return and the checks below can run.
        box->buttons().first()->click();
    });
    show([] { return Texts{true, "M", "I"}; });
    EXPECT_EQ(buttons, QStringList{"OK"});

    QList<Question> seen;
    setPresenterForTesting([&](const std::function<Question()>& texts) {
        seen << texts();
        return Answer{true, false};
    });
    show([] { return Texts{false, "M", "I"}; });
    // Cleared before the assertion that can leave the test, because the presenter holds a
    // reference to the local list.
    setPresenterForTesting({});
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].firstButton, "OK");
    EXPECT_TRUE(seen[0].secondButton.isEmpty());
    EXPECT_EQ(seen[0].informative, "I");

    int beeps = 0;
    setBeeperForTesting([&] { ++beeps; });
    beep();
    setBeeperForTesting({});
    EXPECT_EQ(beeps, 1);
}

} // namespace library_flow_alert_test
