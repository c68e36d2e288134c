#include "ui/MessageBoxConfirmationPresenter.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>

namespace {

void applyTexts(QMessageBox& box, QPushButton* confirm, QPushButton* cancel, QCheckBox* checkbox,
                const ConfirmationRequest& r)
{
    box.setText(r.message);
    box.setInformativeText(r.informativeText);
    confirm->setText(r.confirmTitle);
    cancel->setText(r.cancelTitle);
    checkbox->setText(r.checkboxTitle);
}

QWidget* hostWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && qobject_cast<QMainWindow*>(w))
            return w;
    return nullptr;
}

// Re-applies the texts when the interface language changes while open.
class LanguageWatcher : public QObject {
public:
    LanguageWatcher(QMessageBox* box, std::function<void()> apply) : QObject(box), m_apply(std::move(apply))
    {
        box->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::LanguageChange)
            m_apply();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_apply;
};

} // namespace

void MessageBoxConfirmationPresenter::confirm(const ConfirmationRequest& request,
                                              std::function<void(bool confirmed, bool checkboxOn)> done)
{
    auto* box = new QMessageBox(hostWindow());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    auto* confirmButton = box->addButton(request.confirmTitle, QMessageBox::AcceptRole);
    auto* cancelButton = box->addButton(request.cancelTitle, QMessageBox::RejectRole);
    auto* checkbox = new QCheckBox(box);
    checkbox->setChecked(false);
    box->setCheckBox(checkbox);
    applyTexts(*box, confirmButton, cancelButton, checkbox, request);
    if (request.retranslate)
        new LanguageWatcher(box, [=, retranslate = request.retranslate] {
            applyTexts(*box, confirmButton, cancelButton, checkbox, retranslate());
        });
    box->setWindowModality(box->parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
    QObject::connect(box, &QMessageBox::finished, box, [box, confirmButton, checkbox, done] {
        done(box->clickedButton() == confirmButton, checkbox->isChecked());
    });
    box->open();
}
