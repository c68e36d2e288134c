#pragma once
// Shows chapter confirmations as a warning QMessageBox with the shared
// "Don't show this again" checkbox, as a sheet-like window-modal dialog on
// the main window when there is one, otherwise application-modal.

#include "book/ConfirmationPresenter.h"

class MessageBoxConfirmationPresenter : public ConfirmationPresenter {
public:
    void confirm(const ConfirmationRequest& request, std::function<void(bool confirmed, bool checkboxOn)> done) override;
};
