#pragma once

#include <QString>
#include <QUrl>

#include <functional>

class QMessageBox;
class QWidget;

// Opens web and mail links with the desktop's handler. When no handler
// answers (no browser or mail program set), the address is shown in a
// window-modal alert with a Copy button, so the user can still reach it.
namespace LinkOpener {

using Handler = std::function<bool(const QUrl&)>;

// The desktop's handler by default; tests put their own in its place.
void setHandler(Handler handler);
void resetHandler();

struct FallbackTexts {
    QString title;   // the alert's window title, e.g. the menu item's text
    QString message; // says what could not be opened
    QString address; // shown selectable and copied by Copy
};

// Opens `url`; when that fails, shows `texts` with Copy and OK and returns
// the alert (deleted when it closes). Returns nullptr when the link opened.
QMessageBox* openOrShowAddress(const QUrl& url, const FallbackTexts& texts, QWidget* parent);

} // namespace LinkOpener
