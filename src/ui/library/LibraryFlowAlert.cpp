/*
 * Asks the user one question in an application-modal box and waits for the answer; a notice is the
 * same question with a single OK button. The texts come from a function, called once to lay out
 * the box and again at each language change. The presenter and beeper overrides last for the whole
 * process and, while set, replace the box and the system beep.
 */
#include "ui/library/LibraryFlowAlert.h"

#include "platform/Localization.h"
#include "ui/components/WindowOwner.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

namespace LibraryFlowAlert {

namespace {

// Returned by reference, so the setter and ask() work on the same function-local object.
Presenter& presenterOverride()
{
    static Presenter presenter;
    return presenter;
}

std::function<void()>& beeperOverride()
{
    static std::function<void()> beeper;
    return beeper;
}

} // namespace

QString okTitle()
{
    return Localization::text("alert.button.ok", "OK");
}

QString cancelTitle()
{
    return Localization::text("alert.button.cancel", "Cancel");
}

void bringApplicationForward()
{
    QWidget* main = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow*>(widget) && widget->isVisible()) {
            main = widget;
            break;
        }
    // Without a visible main window nothing is raised, and ask() still opens its box.
    if (!main)
        return;
    main->raise();
    main->activateWindow();
}

void setPresenterForTesting(Presenter presenter)
{
    presenterOverride() = std::move(presenter);
}

void setBeeperForTesting(std::function<void()> beeper)
{
    beeperOverride() = std::move(beeper);
}

void beep()
{
    if (beeperOverride())
        beeperOverride()();
    else
        QApplication::beep();
}

Answer ask(const std::function<Question()>& texts)
{
    if (presenterOverride()) {
        // A copy: the presenter may replace itself while it runs.
        const Presenter presenter = presenterOverride();
        return presenter(texts);
    }

    bringApplicationForward();
    QMessageBox box;
    box.setWindowModality(Qt::ApplicationModal);
    // This first result settles whether there is a second button and a checkbox; later results
    // change only the texts and the icon.
    const Question initial = texts();
    QPushButton* first = box.addButton(QString(), QMessageBox::AcceptRole);
    QPushButton* second = initial.secondButton.isEmpty()
        ? nullptr
        : box.addButton(QString(), QMessageBox::RejectRole);
    // An auto-default button takes Return while it has the focus, so the first one gives that up
    // for Return to reach the second.
    if (initial.returnCancels && second) {
        first->setAutoDefault(false);
        box.setDefaultButton(second);
    } else {
        box.setDefaultButton(first);
    }
    // Escape presses the second button, or the only one: dismissing a one-button box reports
    // `first` as true.
    box.setEscapeButton(second ? static_cast<QAbstractButton*>(second) : first);
    QCheckBox* checkbox = nullptr;
    if (!initial.checkbox.isEmpty()) {
        checkbox = new QCheckBox(&box);
        box.setCheckBox(checkbox);
    }
    const auto apply = [&box, first, second, checkbox](const Question& q) {
        box.setIcon(q.warning ? QMessageBox::Warning : QMessageBox::Information);
        box.setWindowTitle(q.message);
        box.setText(q.message);
        box.setInformativeText(q.informative);
        first->setText(q.firstButton);
        if (second)
            second->setText(q.secondButton);
        if (checkbox)
            checkbox->setText(q.checkbox);  // the state stays as it is
    };
    apply(initial);
    // The box is the context object, so the connection ends with it and `apply` never runs on a
    // destroyed box.
    QObject::connect(&Localization::shared(), &Localization::languageChanged, &box,
                     [apply, texts] { apply(texts()); });
    WindowOwner::attach(&box);
    box.exec();
    Answer answer;
    answer.first = box.clickedButton() == first;
    // A tick counts only together with the first button: ticked and then cancelled gives false.
    answer.checked = answer.first && checkbox && checkbox->isChecked();
    return answer;
}

void show(const std::function<Texts()>& texts)
{
    ask([texts] {
        const Texts t = texts();
        Question q;
        q.warning = t.warning;
        q.message = t.message;
        q.informative = t.informative;
        q.firstButton = okTitle();
        return q;
    });
}

} // namespace LibraryFlowAlert
