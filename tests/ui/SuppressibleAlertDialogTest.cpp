/*
 * Checks when a message box with a "Don't show this again" checkbox appears and when it switches
 * itself off in the settings. The calls under test block while the box is open, so a zero-delay
 * timer is queued beforehand and presses the buttons from within the box's event loop. A
 * confirmation stores the tick only together with its confirming button, a notice on the tick
 * alone. Settings go to an INI file in a temporary directory.
 */
#include "ui/SuppressibleAlertDialog.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

struct Answer {
    bool tickCheckbox;
    bool pressConfirm;
};

// Shows a two-button confirmation and answers it as told once it is open.
bool runConfirmation(SuppressibleAlert alert, QSettings& store, Answer answer, bool* shown = nullptr)
{
    QMessageBox box;
    box.setText(QStringLiteral("Remove the tracks?"));
    QPushButton* confirm = box.addButton(QStringLiteral("Remove"), QMessageBox::AcceptRole);
    QPushButton* refuse = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    if (shown)
        *shown = false;
    // The box is the timer's context: when the call returns without showing it, the box is
    // destroyed first and the callback never runs, which leaves `shown` false.
    QTimer::singleShot(0, &box, [&] {
        if (shown)
            *shown = box.isVisible();
        if (answer.tickCheckbox && box.checkBox())
            box.checkBox()->setChecked(true);
        (answer.pressConfirm ? confirm : refuse)->click();
    });
    return confirmSuppressibleAlert(alert, box, confirm, store);
}

} // namespace

TEST(SuppressibleAlertDialog, CheckboxIsSharedTitledAndOff)
{
    QMessageBox box;
    QCheckBox* checkbox = addSuppressionCheckbox(box);
    EXPECT_EQ(box.checkBox(), checkbox);
    EXPECT_EQ(checkbox->text(), "Don't show this again");
    EXPECT_FALSE(checkbox->isChecked());
}

TEST(SuppressibleAlertDialog, OnlyAConfirmedAnswerWithTheCheckboxSwitchesTheAlertOff)
{
    QTemporaryDir dir;
    QSettings store(dir.filePath("s.ini"), QSettings::IniFormat);
    QSignalSpy changed(&SuppressibleAlert::notifier(), &SuppressibleAlertNotifier::suppressibleAlertDidChange);

    struct Case {
        SuppressibleAlert alert;
        Answer answer;
        bool goesAhead;
        bool suppressed;
    };
    const Case cases[] = {
        {SuppressibleAlert::removeTracks, {false, true}, true, false},
        {SuppressibleAlert::removeTracks, {true, false}, false, false},
        {SuppressibleAlert::removeTracks, {true, true}, true, true},
        // A refusal of uncertain lookup chapters is not remembered as "always apply".
        {SuppressibleAlert::applyUncertainLookupChapters, {true, false}, false, false},
        {SuppressibleAlert::applyUncertainLookupChapters, {true, true}, true, true},
    };
    for (const auto& c : cases) {
        // Both are emptied per case, since a stored suppression would keep the next box from
        // showing.
        store.clear();
        changed.clear();
        bool shown = false;
        EXPECT_EQ(runConfirmation(c.alert, store, c.answer, &shown), c.goesAhead) << c.alert.name().toStdString();
        EXPECT_TRUE(shown);
        EXPECT_EQ(c.alert.isSuppressed(store), c.suppressed) << c.alert.name().toStdString();
        EXPECT_EQ(changed.count(), c.suppressed ? 1 : 0);
    }

    // Switched off: goes ahead at once without a box.
    store.clear();
    SuppressibleAlert(SuppressibleAlert::removeTracks).suppress(store);
    bool shown = true;
    // The answer given here would refuse, so a result of true can only mean that no box was asked.
    EXPECT_TRUE(runConfirmation(SuppressibleAlert::removeTracks, store, {false, false}, &shown));
    EXPECT_FALSE(shown);
    // After a reset it asks again.
    SuppressibleAlert::resetAll(store);
    EXPECT_FALSE(runConfirmation(SuppressibleAlert::removeTracks, store, {false, false}, &shown));
    EXPECT_TRUE(shown);
}

TEST(SuppressibleAlertDialog, NoticeIsSwitchedOffByTheCheckboxAlone)
{
    QTemporaryDir dir;
    QSettings store(dir.filePath("s.ini"), QSettings::IniFormat);
    QMessageBox box;
    box.setText(QStringLiteral("xHE-AAC sources were found."));
    // QMessageBox adds an OK button by itself when it is shown without any, so the button is
    // looked up only once the box is open.
    QTimer::singleShot(0, &box, [&] {
        box.checkBox()->setChecked(true);
        box.button(QMessageBox::Ok)->click();
    });
    showSuppressibleNotice(SuppressibleAlert::xheaacDetected, box, store);
    EXPECT_TRUE(SuppressibleAlert(SuppressibleAlert::xheaacDetected).isSuppressed(store));
}
