#include "ui/library/LibraryFlowAlert.h"

#include "platform/Localization.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QWidget>

namespace LibraryFlowAlert {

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
    if (!main)
        return;
    main->raise();
    main->activateWindow();
}

void show(const std::function<Texts()>& texts)
{
    bringApplicationForward();
    QMessageBox box;
    box.setWindowModality(Qt::ApplicationModal);
    box.setStandardButtons(QMessageBox::Ok);
    const auto apply = [&box, texts] {
        const Texts t = texts();
        box.setIcon(t.warning ? QMessageBox::Warning : QMessageBox::Information);
        box.setWindowTitle(t.message);
        box.setText(t.message);
        box.setInformativeText(t.informative);
        if (QAbstractButton* ok = box.button(QMessageBox::Ok))
            ok->setText(okTitle());
    };
    apply();
    QObject::connect(&Localization::shared(), &Localization::languageChanged, &box, [apply] { apply(); });
    box.exec();
}

} // namespace LibraryFlowAlert
