#pragma once
// Asks the user to confirm a destructive chapter action in a warning alert
// with a "Don't show this again" checkbox. The user interface provides the
// presenter; the book code never shows widgets itself.

#include <QString>

#include <functional>

struct ConfirmationRequest {
    QString message;
    QString informativeText;
    QString confirmTitle;
    QString cancelTitle;
    QString checkboxTitle;
    // Texts again in the current interface language (same count), for an
    // alert that stays open while the language is switched.
    std::function<ConfirmationRequest()> retranslate;
};

class ConfirmationPresenter {
public:
    virtual ~ConfirmationPresenter() = default;
    // Calls `done` once, on the main thread, with whether the first button
    // ended the alert and whether the checkbox was ticked.
    virtual void confirm(const ConfirmationRequest& request, std::function<void(bool confirmed, bool checkboxOn)> done) = 0;
};
