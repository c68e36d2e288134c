#pragma once
// The application of the desktop tier, started once for the whole run, and
// the real keyboard that drives it: key events made by the X server's test
// extension (XTest), so they travel the way a person's keys do — through the
// X server, the window manager's focus and Qt's own shortcut handling.

#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class AppController;
class MainWindow;
class QAbstractItemView;
class QWidget;

namespace DesktopSession {

// Started at the first call: the application over preferences of its own,
// in `language` (English first), holding a book of three chapters.
AppController& controller();
MainWindow* mainWindow();
// The main window's chapter outline.
QAbstractItemView* chapterOutline();

// Every window but the main window closed (alerts, popups and menus too),
// the main window active with the chapter outline focused.
void reset();

// Alerts that stayed open for seconds with no row waiting for them (closed
// then, so the run goes on), since the last call.
QStringList takeStrayAlerts();

// Switches the interface language ("en", "de", "ja") as the Language menu does.
void setLanguage(const QString& code);

// Ends the application (before the QApplication goes).
void end();

// The window named `name` once it shows and is active (a deadline of a
// minute: a busy machine maps windows late), or nullptr.
QWidget* waitForWindow(const QString& name, int timeoutMs = 60000);
// The active window, once one is active.
QWidget* activeWindow();

// Polls `done` while the event loop runs, until it holds or `timeoutMs`
// passes (by default a minute, for what must come on a busy machine).
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 60000);

// Waits until the application has done what it was given so far: a marker
// posted behind every queued event comes back, `rounds` times over (what a
// handled event queues in turn is done too). False when one never came.
bool settle(int rounds = 3);

// `window`'s outer frame as the X server has it, in the screen's pixels:
// the window manager's frame, or the window itself while it has none
// (`framed` tells which); nullopt when it cannot be read (no X server).
// Where the application's own reading of a frame differs, this is what a
// user sees.
struct ServerFrame {
    QRect rect;
    bool framed = false;
};
std::optional<ServerFrame> serverFrame(const QWidget* window);

// A window of the application opened as a user opens it, from a quiet main
// window: "main", "editor", "settings", "components", "whatsnew", "queue",
// "export", "about", "lookup" (Fetch Metadata from the editor), "batchrename"
// (every chapter selected), "diaglog" (the diagnostic log, by its keys);
// nullptr when it did not open.
QWidget* openWindow(const QString& which);

} // namespace DesktopSession

namespace XKeys {

// Presses and releases `combo` ("Return", "space", "ctrl+comma", "shift+F10",
// "alt+f": modifiers ctrl, shift, alt joined by "+", then an X key name), and
// waits until the application has seen the key's release — so every event
// before it has been handled. False when the release never arrived.
bool tap(const QString& combo);

// The press alone, and the release alone, of a key without modifiers.
void press(const QString& key);
bool release(const QString& key);

// Types `text` (ASCII letters, digits, space and the characters of a path:
// "/", ".", "-", "_") key by key.
void type(const QString& text);

} // namespace XKeys
