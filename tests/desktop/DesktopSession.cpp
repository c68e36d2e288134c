/*
 * Keeps one application session alive for the whole test process and lets test rows drive it with
 * key events faked through the X server. The session is built on the first call that needs it and
 * stays shared until end(), so rows inherit each other's state unless reset() runs between them. A
 * faked key travels through the X server and back into Qt's event loop, where a native filter
 * counts its release; a tap returns once that count rises. Waiting is done by pumping events
 * rather than sleeping, so the interface keeps working meanwhile. A QApplication must exist from
 * the first call until end() has returned.
 */
#include "DesktopSession.h"
#include "XServer.h"

#include "app/AppController.h"
#include "app/Dependencies.h"
#include "app/LocalizationManager.h"
#include "app/MainWindow.h"
#include "book/BookmarksStore.h"
#include "model/AppSettingsService.h"
#include "model/Bookmark.h"
#include "model/Track.h"
#include "ui/ChapterOutline.h"

#include <QAbstractItemView>
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QDateTime>
#include <QGuiApplication>
#include <QHash>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <QPointer>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>


#include <memory>

#include <xcb/xcb.h>

namespace {

// Counts the key releases of each key code the application reads from the X
// server, one per X event, before Qt turns them into key events: a release
// the application rightly keeps from its widgets (its press went to another
// window, or a modal alert blocks the window it falls on) counts too, so a
// tap that opens a window does not wait in vain for its release.
class ReleaseSpy : public QAbstractNativeEventFilter {
public:
    int releasesOf(int keyCode) const { return m_releases.value(keyCode); }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        // The message is an xcb event only under this type name; the cast below relies on that.
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit of response_type marks an event sent by another client, so it is masked off
        // before the type is compared.
        if ((event->response_type & 0x7f) == XCB_KEY_RELEASE)
            ++m_releases[static_cast<const xcb_key_release_event_t*>(message)->detail];
        // Returning true would swallow the event before Qt could deliver it.
        return false;
    }

private:
    QHash<int, int> m_releases;
};

// Closes an alert no row waits for (one that runs its own loop would stop
// the run) after a few seconds, and keeps its texts for the row to report.
class StrayAlerts : public QObject {
public:
    QStringList seen;

    StrayAlerts()
    {
        // A Qt timer also fires inside an alert's own nested loop, which is what lets sweep()
        // reach an alert that is holding up the row.
        m_timer.setInterval(250);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { sweep(); });
        m_timer.start();
    }

private:
    void sweep()
    {
        // The time each alert was first seen is kept on the alert itself: a
        // new alert may take the address of one that is gone.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible())
                continue;
            const QVariant since = box->property("desktopTierSeenAt");
            if (!since.isValid()) {
                box->setProperty("desktopTierSeenAt", now);
                continue;
            }
            // The first sweep only stamps the alert. With sweeps 250 ms apart, one stamped at 0 is
            // still left open at 8000 and is closed at about 8250.
            if (now - since.toLongLong() > 8000) {
                seen << box->windowTitle() + QStringLiteral(" / ") + box->text();
                box->done(0);
            }
        }
    }

    QTimer m_timer;
};

// Members are destroyed in reverse order, so the controller goes before the store, and the folder
// that holds prefs.ini goes last. The raw pointers are not released here; end() does that.
struct Session {
    QTemporaryDir dir;
    StrayAlerts* strays = nullptr;
    std::shared_ptr<QSettings> store;
    std::unique_ptr<AppController> controller;
    ReleaseSpy* spy = nullptr;
    void* display = nullptr;
};

// Gives a reference to the pointer, so that started() can set it and end() can clear it. Null
// means no session is running.
Session*& session()
{
    static Session* s = nullptr;
    return s;
}

Session& started()
{
    if (session())
        return *session();
    auto* s = new Session;
    // Published before the setup is done, so a nested call made while events are processed below
    // gets this session and does not start a second one.
    session() = s;
    s->display = XServer::open();
    s->spy = new ReleaseSpy;
    s->strays = new StrayAlerts;
    qApp->installNativeEventFilter(s->spy);
    s->store = std::make_shared<QSettings>(s->dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
    s->store->setValue(QStringLiteral("playSoundOnImportCompletion"), false);
    // With the library: its columns, its book menu and the build queue.
    s->store->setValue(QStringLiteral("library.enabled"), true);
    s->store->setValue(QStringLiteral("library.panelsState"), QStringLiteral("booksAndSources"));
    AppSettingsService::shared().defaults().setValue(QStringLiteral("playSoundOnImportCompletion"), false);
    s->controller = std::make_unique<AppController>(s->store);
    s->controller->start();
    MainWindow* main = s->controller->mainWindow();
    main->move(200, 120);
    QList<Bookmark> chapters;
    // Gives "Chapter 1" to "Chapter 3" with one track each, c0.mp3 to c2.mp3. Only the paths are
    // set; no such files are written here.
    for (int i = 0; i < 3; ++i) {
        TrackFields f;
        f.id = QUuid::createUuid();
        f.url = QUrl::fromLocalFile(s->dir.filePath(QStringLiteral("c%1.mp3").arg(i)));
        f.duration = 60;
        Bookmark b;
        b.title = QStringLiteral("Chapter %1").arg(i + 1);
        b.tracks = {Track(std::move(f))};
        chapters << b;
    }
    Dependencies::shared().bookmarksStore->setBookmarks(chapters);
    DesktopSession::waitUntil([main] { return main->isVisible() && main->isActiveWindow(); }, 15000);
    return *s;
}

// Takes every part but the last, which is the key itself: "ctrl+shift+s" gives Control_L and
// Shift_L, and "s" alone gives an empty list. Any modifier other than ctrl or shift counts as Alt.
QStringList modifierKeys(const QStringList& parts)
{
    QStringList keys;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        const QString m = parts.at(i).toLower();
        keys << (m == QLatin1String("ctrl") ? QStringLiteral("Control_L")
                 : m == QLatin1String("shift") ? QStringLiteral("Shift_L")
                 : QStringLiteral("Alt_L"));
    }
    return keys;
}

int fake(const QString& key, bool down)
{
    return XServer::fakeKey(started().display, key.toLatin1().constData(), down);
}

// Releases `key` and waits until the application has read that release.
bool releaseAndWait(const QString& key)
{
    const ReleaseSpy* spy = started().spy;
    const int code = fake(key, false);
    // The spy counts only while events are processed, so not yet this one.
    const int before = spy->releasesOf(code);
    // A key code of 0 fails at once. Otherwise, if the count stood at 4, this waits up to 30 s for
    // it to reach 5.
    return code && DesktopSession::waitUntil([spy, code, before] { return spy->releasesOf(code) > before; }, 30000);
}

} // namespace

AppController& DesktopSession::controller()
{
    return *started().controller;
}

MainWindow* DesktopSession::mainWindow()
{
    return started().controller->mainWindow();
}

// Tests the condition before the clock, so one that already holds returns without processing
// events, and one met in the last round still counts. The timeout is a lower bound: a handler that
// runs long delays the check.
bool DesktopSession::waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(10);
    }
    return true;
}

// A queued marker runs after the events posted before it at the same priority. Handlers may post
// further events behind that marker, and the next round's marker waits for those.
bool DesktopSession::settle(int rounds)
{
    for (int i = 0; i < rounds; ++i) {
        // Shared with the marker: it may come back after a wait that gave up.
        auto back = std::make_shared<bool>(false);
        QMetaObject::invokeMethod(qApp, [back] { *back = true; }, Qt::QueuedConnection);
        if (!waitUntil([back] { return *back; }))
            return false;
    }
    return true;
}

// The window must be active as well as visible, because faked keys go to whichever window has the
// focus. Gives null on timeout.
QWidget* DesktopSession::waitForWindow(const QString& name, int timeoutMs)
{
    QWidget* found = nullptr;
    waitUntil(
        [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == name && w->isVisible() && w->isActiveWindow()) {
                    found = w;
                    return true;
                }
            return false;
        },
        timeoutMs);
    return found;
}

std::optional<DesktopSession::ServerFrame> DesktopSession::serverFrame(const QWidget* window)
{
    int x = 0, y = 0, width = 0, height = 0;
    bool framed = false;
    // The platform is checked before winId() is used, since only under xcb is that number an X
    // window id.
    if (!window || QGuiApplication::platformName() != QLatin1String("xcb")
        || !XServer::frameOf(window->winId(), x, y, width, height, framed))
        return std::nullopt;
    return ServerFrame{QRect(x, y, width, height), framed};
}

QWidget* DesktopSession::activeWindow()
{
    waitUntil([] { return QApplication::activeWindow() != nullptr; });
    return QApplication::activeWindow();
}

// Closing a window can bring up another, so this repeats for up to five rounds and stops early
// once a round closes nothing. The main window is kept, raised and given the focus, with the
// chapter outline focused if there is one.
void DesktopSession::reset()
{
    MainWindow* main = mainWindow();
    for (int round = 0; round < 5; ++round) {
        bool closedAny = false;
        if (QWidget* popup = QApplication::activePopupWidget()) {
            popup->close();
            closedAny = true;
        }
        // Closing one window may close (and delete) others.
        QList<QPointer<QWidget>> windows;
        for (QWidget* w : QApplication::topLevelWidgets())
            windows << w;
        // An entry turns null if an earlier close deleted its window. Tooltips are passed over, so
        // they do not count as something closed.
        for (const QPointer<QWidget>& w : windows)
            if (w && w != main && w->isVisible() && w->isWindow() && w->windowType() != Qt::ToolTip) {
                if (auto* dialog = qobject_cast<QDialog*>(w))
                    dialog->reject();
                else
                    w->close();
                closedAny = true;
            }
        QTest::qWait(30);
        if (!closedAny)
            break;
    }
    main->raise();
    main->activateWindow();
    waitUntil([main] { return main->isActiveWindow(); });
    if (QWidget* outline = chapterOutline())
        outline->setFocus(Qt::OtherFocusReason);
    waitUntil([main] { return QApplication::focusWidget() && QApplication::focusWidget()->window() == main; }, 2000);
}

// Matches by class name through the meta-object, so the view's type need not be included here.
// Null when the main window has no such view.
QAbstractItemView* DesktopSession::chapterOutline()
{
    for (QAbstractItemView* view : mainWindow()->findChildren<QAbstractItemView*>())
        if (view->inherits("ChapterOutlineView"))
            return view;
    return nullptr;
}

// Hands over the texts and empties the list, so an alert is reported to one caller only.
QStringList DesktopSession::takeStrayAlerts()
{
    QStringList seen = started().strays->seen;
    started().strays->seen.clear();
    return seen;
}

void DesktopSession::setLanguage(const QString& code)
{
    started();
    LocalizationManager::shared().setLanguage(code == QLatin1String("en") ? std::nullopt : std::optional<QString>(code));
    QTest::qWait(50);
}

// Does nothing without a session; reset() would otherwise start one. The order matters: reset()
// needs the controller, the filter is removed before it is deleted, and the shared dependencies
// are replaced once the controller is gone.
void DesktopSession::end()
{
    Session* s = session();
    if (!s)
        return;
    reset();
    delete s->strays;
    qApp->removeNativeEventFilter(s->spy);
    delete s->spy;
    s->controller.reset();
    Dependencies::replaceShared(Dependencies::makeDefault());
    XServer::close(s->display);
    delete s;
    // Cleared last, because reset() above finds the session through this pointer. A later call
    // would start a fresh one.
    session() = nullptr;
}

// For "ctrl+shift+s", presses Control_L, Shift_L and s, releases s, then lets go of Shift_L and
// Control_L. The modifiers stay down until the application has read the release of s; their own
// releases are not waited for. False means that release was not seen.
bool XKeys::tap(const QString& combo)
{
    const QStringList parts = combo.split(QLatin1Char('+'));
    const QStringList mods = modifierKeys(parts);
    for (const QString& m : mods)
        fake(m, true);
    fake(parts.last(), true);
    const bool seen = releaseAndWait(parts.last());
    for (auto it = mods.crbegin(); it != mods.crend(); ++it)
        fake(*it, false);
    QCoreApplication::processEvents();
    return seen;
}

// Returns without waiting and leaves the key down until release() is called for it.
void XKeys::press(const QString& key)
{
    fake(key, true);
}

bool XKeys::release(const QString& key)
{
    return releaseAndWait(key);
}

void XKeys::type(const QString& text)
{
    for (QChar c : text) {
        static const QHash<QChar, QString> punctuation {
            {QLatin1Char(' '), QStringLiteral("space")},       {QLatin1Char('/'), QStringLiteral("slash")},
            {QLatin1Char('.'), QStringLiteral("period")},      {QLatin1Char('-'), QStringLiteral("minus")},
            {QLatin1Char('_'), QStringLiteral("shift+minus")},
        };
        // The table comes first, for characters whose key has a name of its own: "_" becomes
        // shift+minus. Then "A" becomes shift+a, and "7" is passed on as it is.
        if (punctuation.contains(c))
            tap(punctuation.value(c));
        else if (c.isUpper())
            tap(QStringLiteral("shift+") + c.toLower());
        else
            tap(QString(c));
    }
}
