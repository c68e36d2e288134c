#pragma once

#include <QString>

#include <functional>

// The modal alerts of the library's flows: the main window is raised and
// activated first, the box is application-modal, and its texts are set again
// on every change of the interface language while it is open (a checkbox keeps
// its state across such a change).
namespace LibraryFlowAlert {

struct Texts {
    bool warning = false;
    QString message;
    QString informative;
    bool operator==(const Texts&) const = default;
};

// An alert with one or two buttons and an optional checkbox.
struct Question {
    bool warning = false;
    QString message;
    QString informative;
    QString firstButton;   // the default button, unless `returnCancels`
    QString secondButton;  // empty: one button only
    QString checkbox;      // empty: no checkbox
    // Return presses the second button and the first has no key of its own
    // (a destructive first button).
    bool returnCancels = false;
    bool operator==(const Question&) const = default;
};

struct Answer {
    bool first = false;    // the first button ended the alert
    bool checked = false;  // the checkbox was on (false without one)
};

// Shows a one-button (OK) notice.
void show(const std::function<Texts()>& texts);
// Shows the question and waits for the answer. `texts` is called again at
// every language change while the alert is open.
Answer ask(const std::function<Question()>& texts);

// Tests: while set, show() and ask() hand their texts here instead of opening
// a box; show() ignores the answer. An empty function restores the boxes.
using Presenter = std::function<Answer(const std::function<Question()>& texts)>;
void setPresenterForTesting(Presenter presenter);

// The system beep; tests count it through setBeeperForTesting (empty: the
// platform's beep, silent offscreen).
void beep();
void setBeeperForTesting(std::function<void()> beeper);

// Raises and activates the application's main window (the first visible
// top-level window that has no parent).
void bringApplicationForward();
QString okTitle();
QString cancelTitle();

} // namespace LibraryFlowAlert
