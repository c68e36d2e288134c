/*
 * Hands a URL to a replaceable handler and, when the URL is invalid or the handler reports
 * failure, puts up an alert from which the address can be copied.
 */
#include "ui/components/LinkOpener.h"

#include "platform/Localization.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>

namespace {

LinkOpener::Handler& handler()
{
    // Empty until a handler is set and again after a reset; empty means the desktop's own services
    // are used.
    static LinkOpener::Handler current;
    return current;
}

bool openWithHandler(const QUrl& url)
{
    if (handler())
        return handler()(url);
    return QDesktopServices::openUrl(url);
}

} // namespace

void LinkOpener::setHandler(Handler h)
{
    handler() = std::move(h);
}

void LinkOpener::resetHandler()
{
    handler() = {};
}

QMessageBox* LinkOpener::openOrShowAddress(const QUrl& url, const FallbackTexts& texts, QWidget* parent)
{
    if (url.isValid() && openWithHandler(url))
        return nullptr;

    auto* box = new QMessageBox(QMessageBox::Information, texts.title, texts.message, QMessageBox::NoButton, parent);
    box->setObjectName(QStringLiteral("link.fallback"));
    // The alert deletes itself on closing, so a caller must not use the returned pointer after
    // that.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformativeText(texts.address);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPushButton* copy = box->addButton(Localization::text("link.copy", "&Copy"), QMessageBox::ActionRole);
    copy->setObjectName(QStringLiteral("link.copy"));
    // Copied for the lambda: the click comes after this function has returned, when the caller's
    // texts may be gone.
    const QString address = texts.address;
    QObject::connect(box, &QMessageBox::buttonClicked, box, [copy, address](QAbstractButton* clicked) {
        if (clicked == copy)
            QApplication::clipboard()->setText(address);
    });
    QPushButton* ok = box->addButton(QMessageBox::Ok);
    box->setDefaultButton(ok);
    // With Copy beside it no button is the cancelling one by itself: Escape
    // closes the alert as OK does.
    box->setEscapeButton(ok);
    // Without a parent there is no window to block, so the alert blocks the whole application.
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    // open() does not wait for an answer, so the caller gets the alert while it is still showing.
    box->open();
    return box;
}
