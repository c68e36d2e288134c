/*
 * Shows a confirmation without blocking: confirm() builds a message box on the heap, opens it and
 * returns at once, and the answer arrives later through the done callback. The box owns its
 * buttons and checkbox and deletes itself on closing, which also ends the connections made with it
 * as context.
 */
#include "ui/MessageBoxConfirmationPresenter.h"

#include "platform/Localization.h"

#include <QApplication>
#include <QCheckBox>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>

namespace {

void confirmationApplyTexts(QMessageBox& box, QPushButton* confirm, QPushButton* cancel, QCheckBox* checkbox,
                const ConfirmationRequest& r)
{
    box.setText(r.message);
    box.setInformativeText(r.informativeText);
    confirm->setText(r.confirmTitle);
    cancel->setText(r.cancelTitle);
    checkbox->setText(r.checkboxTitle);
}

QWidget* confirmationHostWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && qobject_cast<QMainWindow*>(w))
            return w;
    return nullptr;
}

} // namespace

void MessageBoxConfirmationPresenter::confirm(const ConfirmationRequest& request,
                                              std::function<void(bool confirmed, bool checkboxOn)> done)
{
    auto* box = new QMessageBox(confirmationHostWindow());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    auto* confirmButton = box->addButton(request.confirmTitle, QMessageBox::AcceptRole);
    auto* cancelButton = box->addButton(request.cancelTitle, QMessageBox::RejectRole);
    auto* checkbox = new QCheckBox(box);
    checkbox->setChecked(false);
    box->setCheckBox(checkbox);
    confirmationApplyTexts(*box, confirmButton, cancelButton, checkbox, request);
    // The texts follow the interface language for as long as the alert is open.
    if (request.retranslate)
        QObject::connect(&Localization::shared(), &Localization::languageChanged, box,
                         [=, retranslate = request.retranslate] {
                             // retranslate() supplies a whole request, so all five texts change
                             // together. The function was copied into the lambda because the
                             // request reference may be gone by then.
                             confirmationApplyTexts(*box, confirmButton, cancelButton, checkbox, retranslate());
                         });
    box->setWindowModality(box->parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
    QObject::connect(box, &QMessageBox::finished, box, [box, confirmButton, checkbox, done] {
        // Cancel, Escape and closing the box all give false for confirmed; the checkbox state is
        // passed on in each case, and its use is up to the callback.
        done(box->clickedButton() == confirmButton, checkbox->isChecked());
    });
    box->open();
}
