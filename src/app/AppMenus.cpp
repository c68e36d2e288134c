/*
 * Fills the main window's menu bar and carries out its commands. The constructor runs the build
 * methods in bar order; addMenu() and addItem() store title and enabled functions, which
 * retranslate() and refreshEnabledStates() run again on a language change, an edit of the book or
 * a menu about to show. A command reads Dependencies::shared() when it runs, so it acts on the
 * objects of that moment, and it hands alerts and player calls to a later turn of the event loop.
 * The kept in-place answer, the alert presenter and the beep recorder are statics without a lock,
 * so this code has to run on the window's thread.
 */
#include "app/AppMenus.h"
#include "app/BuildAllEdited.h"
#include "app/QueueWiring.h"
#include "library/LibraryBus.h"
#include "library/LibraryStore.h"

#include "app/AppController.h"
#include "app/ContentWiring.h"
#include "platform/FutureThen.h"
#include "ui/editor/BookMetadataEditorWindow.h"
#include "ui/library/LibraryDataFolder.h"
#include "ui/ChapterOutline.h"
#include "ui/whatsnew/WhatsNewCoordinator.h"
#include "app/LocalizationManager.h"
#include "app/SettingsWiring.h"
#include "app/SoftwareUpdater.h"
#include "app/SupportEmail.h"
#include "book/BookMetadataStore.h"
#include "book/BookmarksStore.h"
#include "book/BookmarksUndoManager.h"
#include "book/BookmarksViewModel.h"
#include "book/PlaybackServices.h"
#include "ui/components/Mnemonics.h"
#include "ui/outline/RevealInFileManager.h"
#include "export/inplace/InPlaceEligibility.h"
#include "export/ChaptersExportService.h"
#include "model/SuppressibleAlert.h"
#include "platform/Localization.h"
#include "ui/SuppressibleAlertDialog.h"
#include "ui/about/AboutAudioEngineView.h"
#include "ui/about/AboutWindowController.h"
#include "ui/components/LinkOpener.h"
#include "ui/import/AudioOpenPanel.h"
#include "ui/settings/LanguageSettingsRow.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTextEdit>
#include <QTimer>
#include <QUndoStack>
#include <QtConcurrent/QtConcurrentRun>

// Makes a function instead of a text, so the words are looked up at each call and follow a
// language change. The lambda captures nothing, so both arguments have to be literals or other
// expressions that need no capture.
#define TV_TEXT(key, english) [] { return Localization::text(key, english); }

namespace app_menus_detail {

// The last in-place answer and the book it holds for: kept until the book
// changes (its store's revision), so the menus and the export window ask for
// it as often as they like.
struct KeptEligibility {
    // Weak, so a kept answer does not hold a closed book or its service in memory. Once either is
    // gone, lock() gives null, which does not match the live pointer in keptFor().
    std::weak_ptr<InPlaceEligibilityService> service;
    std::weak_ptr<BookmarksStore> store;
    // The store's revision the answer belongs to. An edit that raises it makes the answer stale
    // without anyone having to clear it.
    quint64 revision = 0;
    InPlaceEligibility eligibility;
};

// Empty until the first answer is in. The reference is writable: keptFor() reads through it, while
// the blocking check and the worker's reply replace the whole value through it.
std::optional<KeptEligibility>& keptEligibility()
{
    static std::optional<KeptEligibility> kept;
    return kept;
}

// Gives the kept answer when service, store and revision all match. An answer kept at revision 7
// is not used at revision 8. The caller must have checked that the service and the store are set:
// the revision is read through the store, and two null pointers would count as a match.
std::optional<InPlaceEligibility> keptFor(const Dependencies& d)
{
    const std::optional<KeptEligibility>& kept = keptEligibility();
    if (kept && kept->service.lock() == d.inPlaceEligibilityService && kept->store.lock() == d.bookmarksStore
        && kept->revision == d.bookmarksStore->revision())
        return kept->eligibility;
    return std::nullopt;
}

// Whether the open book's built files can take its changes in place; none
// without an eligibility service. Worked out now when not kept.
std::optional<InPlaceEligibility> inPlaceEligibility(const Dependencies& d)
{
    if (!d.inPlaceEligibilityService || !d.bookmarksStore)
        return std::nullopt;
    if (const std::optional<InPlaceEligibility> kept = keptFor(d))
        return kept;
    // Runs on the calling thread and returns when the check is done, so this road suits a command
    // that needs its answer now. Refreshes of the menu take knownInPlaceEligibility() instead.
    InPlaceEligibility eligibility = d.inPlaceEligibilityService->checkEligibility(
        d.bookmarksStore->bookmarks(), d.bookmarksStore->cachedSourceInfo(), d.bookmarksStore->originalChapterSnapshot());
    // A refusal is kept just like a yes, so a book that cannot be updated in place is not checked
    // again until it changes.
    keptEligibility() = KeptEligibility{d.inPlaceEligibilityService, d.bookmarksStore, d.bookmarksStore->revision(), eligibility};
    return eligibility;
}

// The same answer when it is kept. Otherwise none, and a worker works it out
// (once per revision of the book): the check opens every file of the book for
// writing, which for thousands of files must not hold the window at each
// edit. `arrived` runs on `context`'s thread once the answer is kept.
std::optional<InPlaceEligibility> knownInPlaceEligibility(const Dependencies& d, QObject* context,
                                                          std::function<void()> arrived)
{
    if (!d.inPlaceEligibilityService || !d.bookmarksStore)
        return std::nullopt;
    if (const std::optional<InPlaceEligibility> kept = keptFor(d))
        return kept;
    // What was last handed to a worker, as opposed to what was answered. The two differ while a
    // check is running.
    static std::weak_ptr<BookmarksStore> askedStore;
    static quint64 askedRevision = 0;
    const quint64 revision = d.bookmarksStore->revision();
    // A check for this revision was already started, so no second one is. With revision 12 asked,
    // ten refreshes in a row start one worker between them; an edit that makes it 13 starts the
    // next.
    if (askedStore.lock() == d.bookmarksStore && askedRevision == revision)
        return std::nullopt;
    askedStore = d.bookmarksStore;
    askedRevision = revision;
    // The reply holds service and store weakly, so a check that takes long does not keep a closed
    // book alive.
    const std::weak_ptr<InPlaceEligibilityService> service = d.inPlaceEligibilityService;
    const std::weak_ptr<BookmarksStore> store = d.bookmarksStore;
    // The worker gets its own copies of the chapters, source facts and snapshot, all taken here on
    // the calling thread. It never touches the store, which may be edited while the files are
    // being checked. The service is held by a shared pointer until the check ends.
    thenOn(QtConcurrent::run([checker = d.inPlaceEligibilityService, chapters = d.bookmarksStore->bookmarks(),
                       info = d.bookmarksStore->cachedSourceInfo(),
                       snapshot = d.bookmarksStore->originalChapterSnapshot()] {
        return checker->checkEligibility(chapters, info, snapshot);
    }), context, [service, store, revision, arrived](const InPlaceEligibility& eligibility) {
        // An answer for chapters that changed meanwhile is dropped: their
        // change asks again.
        const std::shared_ptr<BookmarksStore> current = store.lock();
        if (!current || current->revision() != revision)
            return;
        // Kept before `arrived` is called: the menu's callback leads to a refresh that asks again,
        // and that call has to find the answer here.
        keptEligibility() = KeptEligibility{service, store, revision, eligibility};
        if (arrived)
            arrived();
    });
    return std::nullopt;
}

// Compares the fingerprint taken at load with one made from the fields as they are now. Without a
// metadata store or a fingerprint from the load there is nothing to compare with, which counts as
// unchanged.
bool metadataChangedSinceLoad(const Dependencies& d)
{
    return d.bookMetadataStore && d.bookMetadataStore->originalFingerprint()
           && !(*d.bookMetadataStore->originalFingerprint() == d.bookMetadataStore->makeFingerprint());
}

// While this is empty, AppAlerts::showInfo() shows a message box; once set, the presenter gets
// title and message instead.
AppAlerts::Presenter& presenterSlot()
{
    static AppAlerts::Presenter presenter;
    return presenter;
}

// While this is empty, AppAlerts::beep() makes the sound; once set, the recorder is called in its
// place.
std::function<void()>& beepRecorderSlot()
{
    static std::function<void()> recorder;
    return recorder;
}

QString okTitle()
{
    return Localization::text("alert.button.ok", "OK", "OK button");
}

// The window the menus act on: the active window, else the main window.
QWidget* keyOrMainWindow()
{
    if (QWidget* active = QApplication::activeWindow())
        return active;
    // No window of the application is active, for example while another program is in front. A
    // hidden main window is passed over, so the result can be null and callers have to allow for
    // it.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String(AppController::mainWindowIdentifier) && w->isVisible())
            return w;
    return nullptr;
}

// Looks for any of the words anywhere in the title, with case. "Export" also blocks a window
// titled "Export Chapters", while "Build Settings" does not block one titled "Building".
bool titleBlocks(const QString& title, std::initializer_list<const char*> words)
{
    for (const char* word : words)
        if (title.contains(QLatin1String(word)))
            return true;
    return false;
}

bool alertActive()
{
    const Dependencies d = Dependencies::shared();
    return d.alertStateObserver && d.alertStateObserver->isAlertActive();
}

bool hasChapters()
{
    const Dependencies d = Dependencies::shared();
    return d.bookmarksStore && !d.bookmarksStore->bookmarks().isEmpty();
}

// The function may not be set; that counts as no import running.
bool importRunning(const Dependencies& d)
{
    return d.isImporting && d.isImporting();
}

// Looks at the single export alone. Other work in the queue does not make this true, and without a
// queue nothing blocks.
bool queueBlocksOpenBook(const Dependencies& d)
{
    if (!d.queueActivity)
        return false;
    const QueueActivity q = d.queueActivity();
    return q.singleExportActive;
}

// The metadata editor's text-editing history while it is the active window.
// Once the focused field has nothing left to undo (or redo), the window's
// own history takes over: an applied lookup, with its action name.
struct EditorUndo {
    // False hands undo and redo to the book's own undo manager; the remaining fields then keep
    // their defaults.
    bool editorIsKey = false;
    // The focused text field, or null when the focus is on something without a text history, such
    // as a button.
    QWidget* target = nullptr;
    bool canUndo = false;
    bool canRedo = false;
    // Set when the window's history has to do the step. Null means that the field in `target` does
    // it.
    QUndoStack* undoFromWindow = nullptr;
    QUndoStack* redoFromWindow = nullptr;
    // Filled for steps of the window's history only. A field's own text edits have no name, so the
    // menu then shows a plain "Undo" or "Redo".
    QString undoName;
    QString redoName;
};

// The title, the enabled state and the action of both menu items call this afresh, so they agree
// on whose history is meant even after the focus has moved.
EditorUndo editorUndo()
{
    EditorUndo e;
    QWidget* key = QApplication::activeWindow();
    e.editorIsKey = key && key->objectName() == QLatin1String("metadata.editor.window");
    if (!e.editorIsKey)
        return e;
    QWidget* focus = QApplication::focusWidget();
    // An editable combo box keeps its text history in the line edit inside it, so that is the
    // widget to ask. A box without a line edit ends up with no target.
    if (auto* box = qobject_cast<QComboBox*>(focus); box && box->lineEdit())
        focus = box->lineEdit();
    if (auto* line = qobject_cast<QLineEdit*>(focus)) {
        e.target = line;
        e.canUndo = line->isUndoAvailable();
        e.canRedo = line->isRedoAvailable();
    } else if (auto* text = qobject_cast<QTextEdit*>(focus)) {
        e.target = text;
        e.canUndo = text->document()->isUndoAvailable();
        e.canRedo = text->document()->isRedoAvailable();
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(focus)) {
        e.target = plain;
        e.canUndo = plain->document()->isUndoAvailable();
        e.canRedo = plain->document()->isRedoAvailable();
    }
    if (QUndoStack* stack = BookMetadataEditorWindow::currentUndoStack()) {
        // Undo and redo are decided separately. A field whose edits were all undone has nothing
        // left to undo but can still redo: undo then goes to the window's history, while redo
        // stays in the field.
        if (!e.canUndo && stack->canUndo()) {
            e.canUndo = true;
            e.undoFromWindow = stack;
            e.undoName = stack->undoText();
        }
        if (!e.canRedo && stack->canRedo()) {
            e.canRedo = true;
            e.redoFromWindow = stack;
            e.redoName = stack->redoText();
        }
    }
    return e;
}

// Picks the same three field types as editorUndo(). A null target fails all three casts, so
// nothing happens.
void editorPerform(QWidget* target, bool undo)
{
    if (auto* line = qobject_cast<QLineEdit*>(target))
        undo ? line->undo() : line->redo();
    else if (auto* text = qobject_cast<QTextEdit*>(target))
        undo ? text->undo() : text->redo();
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(target))
        undo ? plain->undo() : plain->redo();
}

} // namespace app_menus_detail

// ------------------------------------------------------------------ alerts

void AppAlerts::setPresenter(Presenter presenter)
{
    // Replaces the message box for later alerts. An empty presenter brings the box back.
    app_menus_detail::presenterSlot() = std::move(presenter);
}

void AppAlerts::beep()
{
    if (const std::function<void()>& recorder = app_menus_detail::beepRecorderSlot()) {
        recorder();
        return;
    }
    QApplication::beep();
}

void AppAlerts::setBeepRecorder(std::function<void()> recorder)
{
    app_menus_detail::beepRecorderSlot() = std::move(recorder);
}

// Returns before the alert is up: the box is shown in a later turn, so the command that asked for
// it has ended by then. Title and message come as functions, which lets an open alert change its
// language, and they are copied into the lambda because the caller's own are gone when it runs.
void AppAlerts::showInfo(TextFn title, TextFn message)
{
    QTimer::singleShot(0, qApp, [title, message] {
        if (const Presenter& presenter = app_menus_detail::presenterSlot()) {
            presenter(title(), message());
            return;
        }
        QMessageBox box(QMessageBox::Information, title(), title(), QMessageBox::Ok);
        auto apply = [&box, title, message] {
            box.setText(title());
            box.setInformativeText(message());
            if (QAbstractButton* ok = box.button(QMessageBox::Ok))
                ok->setText(app_menus_detail::okTitle());
        };
        apply();
        // `apply` refers to the box on this stack frame. That holds because exec() does not return
        // before the box is closed.
        LocalizationManager::observeLanguageChange(&box, apply);
        box.exec();
    });
}

// Searches depth first and tests a widget before its children, so the outermost outline wins, and
// among siblings the one whose branch comes first. A null view gives null.
ChapterOutline* findChapterOutline(QWidget* view)
{
    if (!view)
        return nullptr;
    if (auto* outline = dynamic_cast<ChapterOutline*>(view))
        return outline;
    // The children of a widget include objects that are not widgets, such as layouts and timers;
    // the cast leaves those out.
    for (QObject* child : view->children())
        if (auto* widget = qobject_cast<QWidget*>(child))
            if (ChapterOutline* found = findChapterOutline(widget))
                return found;
    return nullptr;
}

// ------------------------------------------------------------------ building

AppMenus::AppMenus(QMainWindow* window, AppController* controller)
    : QObject(window), m_window(window), m_controller(controller)
{
    buildApplicationMenu();
    buildFileMenu();
    buildEditMenu();
    buildViewMenu();
    buildChaptersMenu();
    buildPlaybackMenu();
    buildWindowMenu();
    buildHelpMenu();
    // The application's own commands answer from every window of the
    // application, not only from the main window that holds the menu bar.
    for (const char* key : {"app.quit", "menu.settings", "command.close.window", "library.command.toggle",
                             "window.main", "menu.window.buildQueue"})
        if (QAction* item = action(QString::fromLatin1(key)))
            item->setShortcutContext(Qt::ApplicationShortcut);
    // Menus and items are added with empty texts. The first titles and mnemonics are set here,
    // after all menus stand, because mnemonics are shared out among all entries of a menu.
    retranslate();
    refreshEnabledStates();
    connect(&LocalizationManager::shared(), &LocalizationManager::languageDidChange, this, &AppMenus::retranslate);
    // Read once, at construction: the signals below are connected to the store and undo manager of
    // this moment. Both therefore have to be in the shared container before the menus are built,
    // or edits would not refresh the items until a menu opens.
    const Dependencies d = Dependencies::shared();
    if (d.bookmarksStore)
        connect(d.bookmarksStore.get(), &BookmarksStore::bookmarksChanged, this,
                &AppMenus::scheduleEnabledStatesRefresh);
    // Undo and redo follow at once: their shortcuts may be pressed right
    // after the edit that enabled them. The other items follow a turn later,
    // as after any edit (some of them look at every chapter of the book).
    if (d.bookmarksUndoManager) {
        connect(d.bookmarksUndoManager.get(), &BookmarksUndoManager::canUndoChanged, this, &AppMenus::refreshUndoRedo);
        connect(d.bookmarksUndoManager.get(), &BookmarksUndoManager::canRedoChanged, this, &AppMenus::refreshUndoRedo);
    }
}

// Without a parent the menu goes into the menu bar and the list of top-level menus, otherwise it
// becomes a submenu. The key becomes the object name, by which menu() finds it; with two equal
// keys the first one wins.
QMenu* AppMenus::addMenu(QMenu* parent, const char* key, std::function<QString()> title)
{
    QMenu* menu = parent ? parent->addMenu(QString()) : m_window->menuBar()->addMenu(QString());
    menu->setObjectName(QString::fromUtf8(key));
    if (!parent)
        m_topLevel << menu;
    m_menuTitles.push_back({menu, std::move(title)});
    // Titles and states also depend on things that send no signal here, such as the focused field
    // or the selected rows. Working them out as a menu opens keeps what the user sees up to date.
    connect(menu, &QMenu::aboutToShow, this, [this] {
        retranslate();
        refreshEnabledStates();
    });
    return menu;
}

// An item without an enabled function stays on. The key is both the object name that action()
// searches for and, for most items, the key of its text, so changing it breaks lookups such as
// those for "undo" and "app.quit".
QAction* AppMenus::addItem(QMenu* menu, const char* key, std::function<QString()> title, const QKeySequence& shortcut,
                           std::function<bool()> enabled, std::function<void()> action)
{
    auto* item = menu->addAction(QString());
    item->setObjectName(QString::fromUtf8(key));
    if (!shortcut.isEmpty())
        item->setShortcut(shortcut);
    connect(item, &QAction::triggered, this, [action] {
        if (action)
            action();
    });
    m_items.push_back({item, std::move(title), std::move(enabled)});
    return item;
}

// Language entries are searched apart, as they are not built by addItem() and carry the language's
// own name. The result is null for an unknown key and for an item left out at construction, such
// as the build queue with the library switched off.
QAction* AppMenus::action(const QString& key) const
{
    for (const Item& item : m_items)
        if (item.action && item.action->objectName() == key)
            return item.action;
    for (QAction* a : m_languageActions)
        if (a->objectName() == key)
            return a;
    return nullptr;
}

QMenu* AppMenus::menu(const QString& key) const
{
    for (const MenuTitle& m : m_menuTitles)
        if (m.menu && m.menu->objectName() == key)
            return m.menu;
    return nullptr;
}

QList<QMenu*> AppMenus::topLevelMenus() const
{
    return m_topLevel;
}

// Works in two passes. The first collects the plain text of each known action; the second shares
// out mnemonics menu by menu and sets the results, which can only be done once all texts of a menu
// are known.
void AppMenus::retranslate()
{
    // Every text is worked out in full (with its mnemonic) before it is set,
    // and set only when it differs: a menu bar title that changes, even for a
    // moment, closes the menu the keyboard just opened (this also runs as a
    // menu is about to show).
    QHash<QAction*, QString> plain;
    QHash<QAction*, QString> english;
    // A text without letter case (Japanese, Chinese, Korean) takes its
    // English item's letter, so only such a text needs its English; this runs
    // each time a menu is about to show.
    const auto both = [&](QAction* a, const std::function<QString()>& title) {
        const QString text = title();
        plain.insert(a, text);
        if (std::none_of(text.cbegin(), text.cend(), Mnemonics::isUncasedLetter))
            return;
        // While this object lives, texts come out in English, so the same title function can be
        // called a second time for the hint. It ends with the lambda.
        const Localization::EnglishScope inEnglish;
        english.insert(a, title());
    };
    // A menu's title is the text of its menu action. Language and Playback Speed are therefore
    // marked together with the entries of the menu that holds them.
    for (const MenuTitle& m : m_menuTitles)
        if (m.menu)
            both(m.menu->menuAction(), m.title);
    for (const Item& item : m_items)
        if (item.action && item.title)
            both(item.action, item.title);
    const std::optional<QString> chosen = LocalizationManager::shared().userSelectedLanguage();
    for (QAction* a : std::as_const(m_languageActions)) {
        const QString code = a->data().toString();
        // The entry with the empty code stands for the system language and is checked when no
        // language was chosen. With "de" chosen, the entry whose code is "de" is checked and the
        // system entry is not.
        a->setChecked(code.isEmpty() ? !chosen : (chosen && *chosen == code));
        plain.insert(a, code.isEmpty() ? Localization::text("menu.language.system", "System Default", "Reset to system language")
                                       : Localization::text(a->objectName(), a->objectName()));
    }
    if (QAction* update = action(QStringLiteral("command.update.metadata")))
        update->setToolTip(updateMetadataTooltip());
    // Mnemonics are worked out from the texts of the current language, so
    // they stay unique within each menu whatever the language table holds.
    applyMnemonics(m_window->menuBar()->actions(), plain, english);
    for (const MenuTitle& m : m_menuTitles)
        if (m.menu)
            applyMnemonics(m.menu->actions(), plain, english);
}

// One call handles one menu or the menu bar itself, since a mnemonic has to be unique only among
// entries shown together.
void AppMenus::applyMnemonics(const QList<QAction*>& actions, const QHash<QAction*, QString>& plain,
                              const QHash<QAction*, QString>& english)
{
    // Actions of no known text (none today) keep theirs and take no letter.
    QStringList texts;
    QStringList hints;
    for (QAction* a : actions) {
        // A separator adds an empty text instead of being left out, so that position i means the
        // same action in the texts, the hints and the marked result.
        texts << (a->isSeparator() ? QString() : plain.value(a));
        // For a text that needs no hint the table has no entry and this adds an empty string,
        // which keeps both lists equally long.
        hints << english.value(a);
    }
    const QStringList marked = withMnemonics(texts, hints);
    for (qsizetype i = 0; i < actions.size(); ++i)
        if (!actions.at(i)->isSeparator() && plain.contains(actions.at(i)) && actions.at(i)->text() != marked.at(i))
            actions.at(i)->setText(marked.at(i));
}

QStringList AppMenus::withMnemonics(const QStringList& texts, const QStringList& englishTexts)
{
    return Mnemonics::marked(texts, {}, englishTexts);
}

// Gathers refreshes: the first call of a turn queues one, and further calls return until it has
// run. An edit that reports five changes costs one pass over the items.
void AppMenus::scheduleEnabledStatesRefresh()
{
    if (m_refreshScheduled)
        return;
    m_refreshScheduled = true;
    QMetaObject::invokeMethod(this, &AppMenus::refreshEnabledStates, Qt::QueuedConnection);
}

void AppMenus::refreshUndoRedo()
{
    // The two items are found by the keys that buildEditMenu() gives them. Their enabled functions
    // run at once, and the rest of the items wait for the queued refresh.
    for (const Item& item : m_items)
        if (item.action && item.enabled
            && (item.action->objectName() == QLatin1String("undo") || item.action->objectName() == QLatin1String("redo")))
            item.action->setEnabled(item.enabled());
    scheduleEnabledStatesRefresh();
}

// Runs each item's enabled function, so those functions have to be cheap: this follows edits of
// the book as well as the opening of a menu.
void AppMenus::refreshEnabledStates()
{
    // Cleared before the work starts, so a change reported during the refresh can queue another
    // one and is not lost.
    m_refreshScheduled = false;
    // The library switch is asked again here, so these two items appear or vanish without the
    // menus being built anew.
    if (m_libraryItem)
        m_libraryItem->setVisible(m_controller->libraryEnabled());
    if (m_convertItem)
        m_convertItem->setVisible(showsLibraryQueueItems());
    for (const Item& item : m_items)
        if (item.action)
            item.action->setEnabled(item.enabled ? item.enabled() : true);
}

void AppMenus::buildApplicationMenu()
{
    QMenu* app = addMenu(nullptr, "menu.app", [] { return QStringLiteral("Tolvane"); });
    const auto aboutTitle = [] {
        // The text holds a placeholder for the name, because its place in the sentence differs
        // between languages.
        return Localization::text("app.about", "About %@").replace(QStringLiteral("%@"), appDisplayName());
    };
    addItem(app, "app.about", aboutTitle, {}, {}, [] {
        AboutWindowController::shared().setMailComposer([] { return SupportEmail::composeURL({}, {}); });
        AboutWindowController::shared().show(AboutConfig::standard());
    });
    addItem(app, "app.checkforupdates", TV_TEXT("app.checkforupdates", "Check for Updates…"), {}, {},
            [] { SoftwareUpdater::shared().checkForUpdates(); });
    app->addSeparator();
    addItem(app, "app.about.audioengine", TV_TEXT("app.about.audioengine", "Third-Party Components"), {}, {},
            [] { AudioEngineSettingsWindow::show(Dependencies::sharedFFmpegConfigService()); });
    app->addSeparator();
    addItem(app, "menu.settings", TV_TEXT("menu.settings", "Settings…"), QKeySequence(Qt::CTRL | Qt::Key_Comma), {},
            [this] { SettingsWiring::show(*m_controller); });
    app->addSeparator();
    // Leaves the end to the controller's quit path, which can ask first and refuse. Closing the
    // application directly would skip that question.
    auto* quit = addItem(app, "app.quit", [] { return Localization::text("app.quit", "Quit Tolvane"); },
                         QKeySequence::Quit, {}, [this] { m_controller->requestQuit(); });
    // Tells Qt which item is Quit; on macOS it moves an item with this role into the application
    // menu.
    quit->setMenuRole(QAction::QuitRole);
}

void AppMenus::buildFileMenu()
{
    QMenu* file = addMenu(nullptr, "menu.file", TV_TEXT("menu.file", "File"));
    addItem(file, "command.new.book", TV_TEXT("command.new.book", "New Book"), QKeySequence(Qt::CTRL | Qt::Key_N),
            app_menus_detail::hasChapters, [this] {
                // Asked again when the command runs, because the enabled state may be a turn older
                // than the book.
                if (!app_menus_detail::hasChapters())
                    return;
                // Read before showMainWindow(), which changes the answer. A window that was
                // already up gets the signal at once; one that has just been opened is given 300
                // ms first.
                const bool anyWindow = m_window->isVisible();
                m_controller->showMainWindow();
                if (anyWindow)
                    emit showNewBookAlert();
                else
                    QTimer::singleShot(300, this, [this] { emit showNewBookAlert(); });
            });
    file->addSeparator();
    // A file dialog picks files or a folder, not both: Add Files… and Add Folder….
    const auto addThroughPanel = [this](AudioOpenPanelMode mode) {
        // Waits for the dialog. An empty list means that nothing was picked, and the book is left
        // as it is.
        const QList<QUrl> urls = presentAudioOpenPanel(m_window, mode);
        if (urls.isEmpty())
            return;
        const Dependencies d = Dependencies::shared();
        // Besides the import itself, the objects of the open book have to be there; if one is not,
        // the picked files are dropped without an alert.
        if (!d.startImport || !d.chapterViewModel || !d.bookMetadataStore || !d.bookmarksStore || !d.bookmarksUndoManager)
            return;
        d.startImport(urls);
    };
    addItem(file, "command.add.files", TV_TEXT("command.add.files", "Add Files…"), QKeySequence(Qt::CTRL | Qt::Key_O),
            [] { return bool(Dependencies::shared().startImport); },
            [addThroughPanel] { addThroughPanel(AudioOpenPanelMode::files); });
    addItem(file, "command.add.folder", TV_TEXT("command.add.folder", "Add Folder…"), QKeySequence(),
            [] { return bool(Dependencies::shared().startImport); },
            [addThroughPanel] { addThroughPanel(AudioOpenPanelMode::folder); });
    addItem(file, "command.build.zedudizok", TV_TEXT("command.build.zedudizok", "Build Zedudizok…"),
            QKeySequence(Qt::CTRL | Qt::Key_E),
            [] { return app_menus_detail::hasChapters() && bool(Dependencies::shared().openExportWindow); },
            [] {
                const Dependencies d = Dependencies::shared();
                if (!d.openExportWindow || !d.bookmarksStore || !d.bookMetadataStore)
                    return;
                // The item is off for an empty book, so this covers a book emptied since the last
                // refresh.
                if (d.bookmarksStore->bookmarks().isEmpty()) {
                    AppAlerts::showInfo(TV_TEXT("alert.no.audio.files.title", "No Audio Files"),
                                        TV_TEXT("alert.no.audio.files.message",
                                                "Please add audio files before building an zedudizok."));
                    return;
                }
                if (app_menus_detail::importRunning(d))
                    return;
                // False opens the window for a build. performMetadataUpdate() passes true to the
                // same function for an update of the original files.
                d.openExportWindow(false);
            });
    // Decided once, at construction. Unlike the Convert Library item, which is always built and
    // then hidden or shown, this one does not exist at all with the library switched off. An
    // unknown count is treated as 0, which leaves the item off.
    if (m_controller->libraryEnabled())
        // Library mode: every book edited since its last build goes into the queue.
        addItem(file, "library.command.buildAllEdited",
                [] { return BuildAllEdited::menuTitle(QueueWiring::buildAllEditedCount().value_or(0)); },
                QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_B),
                [] { return QueueWiring::buildAllEditedCount().value_or(0) > 0; },
                [] { QueueWiring::buildAllEdited(); });
    file->addSeparator();
    addItem(file, "command.fetch.metadata", TV_TEXT("command.fetch.metadata", "Fetch Metadata…"),
            QKeySequence(Qt::CTRL | Qt::Key_F), app_menus_detail::hasChapters, [this] {
                if (!app_menus_detail::hasChapters() || app_menus_detail::importRunning(Dependencies::shared()))
                    return;
                ContentWiring::showBookInfoWindow();
                // The editor shows the lookup once it is up.
                QTimer::singleShot(300, this, [] { BookMetadataEditorWindow::postShowFetchMetadata(); });
            });
    addItem(file, "command.update.metadata", TV_TEXT("command.update.metadata", "Update Metadata"),
            QKeySequence(Qt::CTRL | Qt::Key_U),
            [this] {
                if (!app_menus_detail::hasChapters())
                    return false;
                const Dependencies d = Dependencies::shared();
                // The update runs in the export window; without it the item stays off.
                if (!d.openExportWindow || app_menus_detail::queueBlocksOpenBook(d))
                    return false;
                // Off until the in-place answer for the book as it is came.
                return updatableChanges([this](const Dependencies& deps) {
                    // The first refresh after an edit gets no answer here and leaves the item off
                    // while a worker checks. When the answer is kept, the callback queues a
                    // refresh, which comes through here again, finds it and can turn the item on.
                    return app_menus_detail::knownInPlaceEligibility(deps, this,
                                                                     [this] { scheduleEnabledStatesRefresh(); });
                });
            },
            [this] { updateMetadata(); });
    // Kept in a member because its visibility changes later, when refreshEnabledStates() runs.
    m_convertItem = addItem(
        file, "library.command.convertLibrary",
        [] {
            return Localization::text("library.command.convertLibrary", "Convert Library…",
                                      "File menu: open the Convert Library preflight sheet");
        },
        QKeySequence(),
        [this] {
            // The store is null until the main window's start-up has made it. An empty library has
            // nothing to convert, so the item is off then too.
            const LibraryStore* store = m_controller->libraryStore();
            return store && !store->summaries().empty();
        },
        [this] {
            if (!showsLibraryQueueItems())
                return;
            // As with New Book, the visibility is read before the window is opened, and a window
            // that was hidden gets 300 ms before the request goes out.
            const bool anyWindow = m_window->isVisible();
            m_controller->showMainWindow();
            if (anyWindow)
                LibraryBus::shared().postShowConvert();
            else
                QTimer::singleShot(300, this, [] { LibraryBus::shared().postShowConvert(); });
        });
    // The library store is made by the main window's start-up, so an item built before that begins
    // hidden and is shown by a later refresh.
    m_convertItem->setVisible(showsLibraryQueueItems());
    file->addSeparator();
    addItem(file, "command.close.window", TV_TEXT("command.close.window", "Close Window"), QKeySequence(Qt::CTRL | Qt::Key_W),
            {}, [] {
                // Closes whichever window is active, not the main window in particular. Without an
                // active window nothing happens.
                if (QWidget* key = QApplication::activeWindow())
                    key->close();
            });
}

// Needs all three: the library switched on, its store made, and a way to put a book into the
// queue. Both the item's visibility and its action ask here.
bool AppMenus::showsLibraryQueueItems() const
{
    return m_controller->libraryEnabled() && m_controller->libraryStore()
        && bool(Dependencies::shared().enqueueLibraryBook);
}

void AppMenus::buildEditMenu()
{
    QMenu* edit = addMenu(nullptr, "menu.edit", TV_TEXT("menu.edit", "Edit"));
    // Called once with true and once with false, each call makes the function for one of the two
    // items. `enabled` and `perform` below work the same way, so undo and redo share their code.
    auto title = [](bool undo) {
        return [undo]() -> QString {
            const app_menus_detail::EditorUndo e = app_menus_detail::editorUndo();
            // While the metadata editor is active, the book's last command is not named, even if
            // the editor has nothing to undo: the item would not act on the book.
            QString actionName = e.editorIsKey ? (undo ? e.undoName : e.redoName) : QString();
            if (!e.editorIsKey) {
                const Dependencies d = Dependencies::shared();
                if (d.bookmarksUndoManager) {
                    // Null when that history is empty, which leaves the name empty and the plain
                    // title in use.
                    auto top = undo ? d.bookmarksUndoManager->lastUndoCommand() : d.bookmarksUndoManager->lastRedoCommand();
                    if (top)
                        actionName = top->actionName();
                }
            }
            if (actionName.isEmpty())
                return undo ? Localization::text("undo", "Undo") : Localization::text("redo", "Redo");
            // With the action name "Rename" this gives "Undo Rename"; the placeholder lets each
            // language put the name where it belongs.
            return (undo ? Localization::text("undo.action", "Undo %@") : Localization::text("redo.action", "Redo %@"))
                .replace(QStringLiteral("%@"), actionName);
        };
    };
    auto enabled = [](bool undo) {
        return [undo] {
            const app_menus_detail::EditorUndo e = app_menus_detail::editorUndo();
            // The editor answers for itself alone. If it has nothing to undo the item is off,
            // rather than reaching past the editor into the book.
            if (e.editorIsKey)
                return undo ? e.canUndo : e.canRedo;
            const Dependencies d = Dependencies::shared();
            return d.bookmarksUndoManager && (undo ? d.bookmarksUndoManager->canUndo() : d.bookmarksUndoManager->canRedo());
        };
    };
    auto perform = [](bool undo) {
        return [undo] {
            const app_menus_detail::EditorUndo e = app_menus_detail::editorUndo();
            if (e.editorIsKey) {
                // editorUndo() sets this pointer only when the field has nothing left for that
                // direction, so the field's own text steps come first.
                if (QUndoStack* stack = undo ? e.undoFromWindow : e.redoFromWindow)
                    undo ? stack->undo() : stack->redo();
                else
                    app_menus_detail::editorPerform(e.target, undo);
                return;
            }
            const Dependencies d = Dependencies::shared();
            if (d.bookmarksUndoManager)
                undo ? d.bookmarksUndoManager->undo() : d.bookmarksUndoManager->redo();
        };
    };
    addItem(edit, "undo", title(true), QKeySequence(Qt::CTRL | Qt::Key_Z), enabled(true), perform(true));
    addItem(edit, "redo", title(false), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), enabled(false), perform(false));
}

void AppMenus::buildViewMenu()
{
    QMenu* view = addMenu(nullptr, "menu.view", TV_TEXT("menu.view", "View"));
    QMenu* language = addMenu(view, "menu.language", TV_TEXT("menu.language", "Language"));
    auto* group = new QActionGroup(language);
    // Left to itself, the group unchecks nothing. retranslate() sets each check mark from the
    // chosen language, which also puts right an entry that a click has just toggled off.
    group->setExclusive(false);
    // Goes round addItem() because these entries are checkable and carry their language code as
    // data; retranslate() reads that code back to set the mark. The name serves as object name and
    // so as the key of the text.
    auto addLanguage = [&](const QString& name, const QString& code) {
        auto* a = language->addAction(name);
        a->setObjectName(name);
        a->setData(code);
        a->setCheckable(true);
        group->addAction(a);
        connect(a, &QAction::triggered, this, [code] {
            // An empty code means no choice of one's own: passing none returns to the system's
            // language.
            LocalizationManager::shared().setLanguage(code.isEmpty() ? std::nullopt : std::optional<QString>(code));
        });
        m_languageActions << a;
    };
    // The languages offered by their own names, as the Settings window offers them.
    for (const auto& [code, name] : LanguageSettingsRow::languages())
        addLanguage(name, code);
    language->addSeparator();
    // The key stands as the text only until retranslate() replaces it with the words for the
    // system default.
    addLanguage(QStringLiteral("menu.language.system"), QString());

    // Show or hide the library's side panes: only with the library switched
    // on (read each time the menu is rebuilt). Ctrl+Alt+S: desktops keep Ctrl+Meta+S.
    m_libraryItem = addItem(
        view, "library.command.toggle",
        [this] {
            // Read from the settings at each call, so the title offers the opposite of the present
            // state. Without a stored value the panes count as hidden.
            return m_controller->settings().value(QStringLiteral("library.sidebarVisible"), false).toBool()
                       ? Localization::text("library.command.hide", "Hide Library", "View menu: hide the Library sidebar")
                       : Localization::text("library.command.show", "Show Library", "View menu: show the Library sidebar");
        },
        QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S), [this] { return m_controller->libraryEnabled(); },
        [this] {
            // Only asks for the change. The setting that the title reads is not written here.
            if (m_controller->libraryEnabled())
                emit toggleLibrarySidebar();
        });
    m_libraryItem->setVisible(m_controller->libraryEnabled());
}

// ------------------------------------------------------------------ Chapters

bool AppMenus::canPerformChapterCommand()
{
    // Guards the chapter commands, whose shortcuts could otherwise act on the book behind an alert
    // or another window. It refuses while an alert is up, when no window is active, and when the
    // active window's title holds one of the words below, such as "Book Info".
    if (app_menus_detail::alertActive())
        return false;
    QWidget* key = QApplication::activeWindow();
    if (!key)
        return false;
    return !app_menus_detail::titleBlocks(key->windowTitle(), {"Build Settings", "Book Info", "Export", "Metadata"});
}

QString AppMenus::removeTitle(ChapterOutline* outline)
{
    BookmarksViewModel* vm = outline ? outline->outlineViewModel() : nullptr;
    if (!vm)
        return Localization::text("command.remove", "Remove", "Remove command");
    // Selected tracks count before selected chapters, in the same order as removeSelection() takes
    // them, so the title names what would go. With three tracks and one chapter selected it reads
    // "Remove 3 Tracks".
    const qsizetype tracks = vm->trackSelection().size();
    if (tracks == 1)
        return Localization::text("command.remove.track", "Remove Track");
    if (tracks > 1)
        return Localization::plural("command.remove.tracks", tracks, "Remove %ld Track", "Remove %ld Tracks")
            .replace(QStringLiteral("%ld"), Localization::number(tracks));
    const qsizetype chapters = vm->selection().size();
    if (chapters == 0)
        return Localization::text("command.remove", "Remove", "Remove command");
    if (chapters == 1)
        return Localization::text("command.remove.bookmark", "Remove Bookmark");
    return Localization::plural("command.remove.bookmarks", chapters, "Remove %ld Bookmark", "Remove %ld Bookmarks")
        .replace(QStringLiteral("%ld"), Localization::number(chapters));
}

// Makes a title usable as a file name: slashes, colons, backslashes and control characters become
// spaces, then each run of white space shrinks to one space and the ends are trimmed. "A/B: C"
// becomes "A B  C" and then "A B C".
QString AppMenus::sanitizedFileName(const QString& text)
{
    QString out;
    for (const QChar c : text) {
        const bool bad = c == QLatin1Char('/') || c == QLatin1Char(':') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control;
        out += bad ? QChar(QLatin1Char(' ')) : c;
    }
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    out.replace(spaces, QStringLiteral(" "));
    return out.trimmed();
}

namespace app_menus_detail {
// Looks in the active window first and in the main window when none is active. It is null when
// that window holds no outline.
ChapterOutline* activeOutline()
{
    return findChapterOutline(keyOrMainWindow());
}
// A function rather than a text, so that showInfo() can ask for it again when the language changes
// while the alert is open.
QString noOutlineMessage()
{
    return Localization::text("alert.no.bookmarks.view", "No bookmarks view found.", "No bookmarks view message");
}
// The active outline and its view model, or the no-outline alert under `title`
// (both none) when the chapter command guard allows acting at all.
std::pair<ChapterOutline*, BookmarksViewModel*> outlineOrAlert(const AppAlerts::TextFn& title)
{
    // A refusal by the guard stays silent, since an alert or another window is in front; only a
    // missing outline is worth an alert.
    if (!AppMenus::canPerformChapterCommand())
        return {nullptr, nullptr};
    ChapterOutline* outline = activeOutline();
    BookmarksViewModel* vm = outline ? outline->outlineViewModel() : nullptr;
    if (!vm)
        AppAlerts::showInfo(title, noOutlineMessage);
    // Either both are set or both are null, so callers need to test the view model only.
    return {vm ? outline : nullptr, vm};
}
} // namespace app_menus_detail

void AppMenus::joinOrSplit()
{
    const auto [outline, vm] = app_menus_detail::outlineOrAlert(TV_TEXT("alert.cannot.perform.action.title", "Cannot Perform Action"));
    if (!vm)
        return;
    // Split is tried before join. The alert comes up when the selection allows neither.
    if (vm->canSplit())
        vm->splitSelectedBookmark();
    else if (vm->canJoin())
        vm->joinSelectedBookmarks();
    else
        AppAlerts::showInfo(TV_TEXT("alert.cannot.join.split.title", "Cannot Join or Split"),
                            TV_TEXT("alert.cannot.join.split.message",
                                    "Please select either:\n• Multiple bookmarks to join them, or\n• A bookmark with multiple tracks to split it."));
}

// Chooses between typing a new name in the row and renaming several chapters at once. A missing
// selection or a track row ends in an alert that says what to select.
void AppMenus::renameSelection()
{
    auto title = TV_TEXT("alert.cannot.rename.title", "Cannot Rename");
    const auto [outline, vm] = app_menus_detail::outlineOrAlert(title);
    if (!vm)
        return;
    const int row = outline->selectedRow();
    if (row < 0) {
        AppAlerts::showInfo(title, TV_TEXT("alert.cannot.rename.no.selection", "Please select a bookmark to rename."));
        return;
    }
    if (outline->rowIsTrack(row)) {
        AppAlerts::showInfo(title, TV_TEXT("alert.cannot.rename.track", "Please select a bookmark (not a track) to rename."));
        return;
    }
    // Batch renaming needs at least two chapters and no tracks. Three chapters alone go to the
    // batch; three chapters and one track, or a single chapter, open the editor in the selected
    // row.
    if (vm->selection().size() < 2 || !vm->trackSelection().isEmpty()) {
        outline->beginInlineRename();
        return;
    }
    // The book comes from the outline itself here, not from the shared container, so the rename
    // works on what this outline shows.
    BookmarksStore* store = outline->outlineStore();
    const std::shared_ptr<BookMetadataStore> metadata = outline->outlineMetadataStore();
    if (!store || !metadata)
        return;
    vm->batchRenameSelectedBookmarks(store->bookmarks(), metadata->makeBookMetadata());
}

void AppMenus::removeSelection()
{
    auto title = TV_TEXT("alert.cannot.remove.title", "Cannot Remove");
    const auto [outline, vm] = app_menus_detail::outlineOrAlert(title);
    if (!vm)
        return;
    if (outline->selectedRow() < 0) {
        AppAlerts::showInfo(title, TV_TEXT("alert.cannot.remove.no.selection", "Please select a bookmark or track to remove."));
        return;
    }
    // Removes one kind per call: with both tracks and chapters selected, the tracks go and the
    // chapters stay.
    if (!vm->trackSelection().isEmpty())
        vm->removeSelectedTracks();
    else if (!vm->selection().isEmpty())
        vm->removeSelectedBookmarks();
}

// Writes the chapter list of the outline's book to a text file and shows the file in the file
// manager. A refused guard, a missing outline or an empty book ends it without an alert; only a
// failed write is reported.
void AppMenus::exportChapters()
{
    if (!canPerformChapterCommand())
        return;
    ChapterOutline* outline = app_menus_detail::activeOutline();
    if (!outline || !outline->outlineViewModel())
        return;
    BookmarksStore* store = outline->outlineStore();
    const std::shared_ptr<BookMetadataStore> metadata = outline->outlineMetadataStore();
    if (!store || !metadata || store->bookmarks().isEmpty())
        return;
    const QString trimmed = metadata->fields().title.trimmed();
    // A book without a title is offered as "Chapters".
    const QString proposed = trimmed.isEmpty() ? QStringLiteral("Chapters") : sanitizedFileName(trimmed);
    QString path;
    // When set, this function replaces the file dialog. It gets the name without an extension,
    // while the dialog is given the name with ".txt" in the documents folder.
    if (m_chooseSavePath) {
        path = m_chooseSavePath(proposed);
    } else {
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        path = QFileDialog::getSaveFileName(m_window, QString(), QDir(folder).filePath(proposed + QStringLiteral(".txt")),
                                            QStringLiteral("Text (*.txt)"));
    }
    // No path means that the choice was cancelled.
    if (path.isEmpty())
        return;
    const Dependencies d = Dependencies::shared();
    const ChaptersExportService fallback;
    // Bound by reference to either the shared service or the local one, so `d` and `fallback` have
    // to live as long as it does.
    const ChaptersExportService& service = d.chaptersExportService ? *d.chaptersExportService : fallback;
    if (const auto error = service.exportChapters(store->bookmarks(), QUrl::fromLocalFile(path))) {
        // Copied out, because the alert is shown after this method has returned and `error` is
        // gone.
        const QString description = error->description;
        AppAlerts::showInfo(TV_TEXT("alert.export.failed.title", "Export Failed"), [description] { return description; });
        return;
    }
    revealInFileManager({QUrl::fromLocalFile(path)}, m_window);
}

void AppMenus::buildChaptersMenu()
{
    QMenu* chapters = addMenu(nullptr, "command.menu.chapters", TV_TEXT("command.menu.chapters", "Chapters"));
    // The chapter items have no enabled function and so stay on. Their methods check the selection
    // when called, and can then tell the user why nothing was done.
    addItem(chapters, "command.join.split", TV_TEXT("command.join.split", "Join / Split"), QKeySequence(Qt::CTRL | Qt::Key_G),
            {}, [this] { joinOrSplit(); });
    addItem(chapters, "command.rename",
            [] {
                ChapterOutline* outline = app_menus_detail::activeOutline();
                BookmarksViewModel* vm = outline ? outline->outlineViewModel() : nullptr;
                // The selection decides the title when the menu is about to show: two or more
                // selected chapters make it a batch rename.
                if (vm && vm->selection().size() > 1)
                    return Localization::text("command.batchrename", "Batch Rename", "Batch rename command");
                return Localization::text("command.rename", "Rename", "Rename command");
            },
            QKeySequence(Qt::Key_Return), {}, [this] { renameSelection(); });
    chapters->addSeparator();
    addItem(chapters, "command.remove", [] { return removeTitle(app_menus_detail::activeOutline()); },
            QKeySequence(Qt::CTRL | Qt::Key_Backspace), {}, [this] { removeSelection(); });
    chapters->addSeparator();
    addItem(chapters, "command.export.chapters", TV_TEXT("command.export.chapters", "Export Chapters…"),
            QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E), {}, [this] { exportChapters(); });
}

// ------------------------------------------------------------------ Playback

bool AppMenus::canHandlePlaybackCommand()
{
    // Like the guard of the chapter commands, with more titles that block: Space and the arrow
    // shortcuts must not reach the player from the settings, a running build or the FFmpeg window
    // either.
    if (app_menus_detail::alertActive())
        return false;
    QWidget* key = QApplication::activeWindow();
    if (!key)
        return false;
    return !app_menus_detail::titleBlocks(
        key->windowTitle(), {"Build Settings", "Building", "Book Info", "Export", "Metadata", "Settings", "FFmpeg"});
}

// One command for starting and stopping. It first lets a player that stopped by itself go on, then
// needs an outline to know the selection, and leaves the choice between the remaining cases to
// decidePlayStop().
void AppMenus::playStop()
{
    const Dependencies d = Dependencies::shared();
    if (!d.player)
        return;
    if (!canHandlePlaybackCommand())
        return;
    const QList<Bookmark> bookmarks = d.bookmarksStore ? d.bookmarksStore->bookmarks() : QList<Bookmark>{};
    // The delayed calls below hold this pointer, so the player is still there when they run even
    // if the container has changed by then.
    std::shared_ptr<Dependencies::Player> player = d.player;
    // Each of the player's functions may be unset and is tested before its call; an unset one here
    // means not playing.
    const bool playing = player->isPlaying && player->isPlaying();
    // What stopped by itself (the sound output went away) plays on where it
    // stopped, as its alert says, whatever is selected.
    if (!playing && !bookmarks.isEmpty() && player->waitsToPlayOn && player->waitsToPlayOn()) {
        QTimer::singleShot(0, this, [player] { if (player->togglePlayPause) player->togglePlayPause(); });
        return;
    }
    ChapterOutline* outline = app_menus_detail::activeOutline();
    BookmarksViewModel* vm = outline ? outline->outlineViewModel() : nullptr;
    // A missing outline matters only when something has to be picked for playing. While sound
    // plays, or with an empty book, the decision goes on with empty selections.
    if (!vm && !playing && !bookmarks.isEmpty()) {
        AppAlerts::showInfo(TV_TEXT("alert.cannot.play.title", "Cannot Play"),
                            TV_TEXT("alert.cannot.play.message", "Please select a bookmark or track to play."));
        return;
    }
    const PlayStopDecision decision = decidePlayStop(playing, bookmarks, vm ? vm->selection() : QSet<QUuid>{},
                                                     vm ? vm->trackSelection() : QSet<QUuid>{});
    switch (decision.kind) {
    case PlayStopDecision::Kind::emptyBook:
        // An empty book has nothing to play, so the drop area is made to draw attention to itself
        // instead of an alert.
        emit dropZoneWiggle();
        return;
    case PlayStopDecision::Kind::pause:
        QTimer::singleShot(0, this, [player] { if (player->togglePlayPause) player->togglePlayPause(); });
        return;
    case PlayStopDecision::Kind::playBookmark:
        // The decision is captured by value, as the local one is gone when the timer fires.
        QTimer::singleShot(0, this, [player, decision] {
            if (player->playBookmark)
                player->playBookmark(decision.bookmarkID, decision.startFromTrackID);
        });
        return;
    case PlayStopDecision::Kind::nothingSelected:
        AppAlerts::showInfo(TV_TEXT("alert.cannot.play.title", "Cannot Play"),
                            TV_TEXT("alert.cannot.play.no.selection", "Please select a bookmark or track to play."));
        return;
    }
}

// Has no window guard, unlike the other playback commands, so the speed can be changed from any
// window where the shortcut arrives. Without a player the rate is neither set nor stored.
void AppMenus::setSpeed(float rate)
{
    const Dependencies d = Dependencies::shared();
    if (!d.player)
        return;
    std::shared_ptr<Dependencies::Player> player = d.player;
    QTimer::singleShot(0, this, [player, rate] { if (player->setPlaybackRate) player->setPlaybackRate(rate); });
    m_controller->settings().setValue(QStringLiteral("PlaybackRate"), rate);
}

// Shared by the four skip and track commands; the argument names the member function object of the
// player that is to be called.
void AppMenus::performWhilePlaying(std::function<void()> Dependencies::Player::*operation)
{
    const Dependencies d = Dependencies::shared();
    if (!d.player)
        return;
    if (!canHandlePlaybackCommand())
        return;
    std::shared_ptr<Dependencies::Player> player = d.player;
    // Asks for a loaded item, not for running sound, so skipping also works while paused. With
    // nothing loaded the alert asks to start playback first.
    if (player->hasLoadedItem && player->hasLoadedItem()) {
        QTimer::singleShot(0, this, [player, operation] {
            // The inner expression reads the function object out of the player, and the outer pair
            // of brackets in the next line calls it. It is read when the timer fires, not when the
            // command was given.
            if ((*player).*operation)
                ((*player).*operation)();
        });
        return;
    }
    AppAlerts::showInfo(TV_TEXT("alert.cannot.skip.title", "Cannot Skip"),
                        TV_TEXT("alert.cannot.skip.message", "Please start playback first."));
}

void AppMenus::buildPlaybackMenu()
{
    QMenu* playback = addMenu(nullptr, "command.menu.playback", TV_TEXT("command.menu.playback", "Playback"));
    auto hasPlayer = [] { return bool(Dependencies::shared().player); };
    addItem(playback, "command.play.stop", TV_TEXT("command.play.stop", "Play / Stop"), QKeySequence(Qt::Key_Space),
            hasPlayer, [this] { playStop(); });
    playback->addSeparator();
    QMenu* speed = addMenu(playback, "playback.speed.menu", TV_TEXT("playback.speed.menu", "Playback Speed"));
    struct Speed {
        const char* key;
        const char* english;
        Qt::Key shortcut;
        float rate;
    };
    // One row makes one menu item, so a new speed needs only a new row with a free key. Ctrl+3
    // sets 1.5, for example.
    static const Speed speeds[] = {{"playback.speed.normal", "1.0x (Normal)", Qt::Key_1, 1.0F},
                                   {"playback.speed.1.25x", "1.25x", Qt::Key_2, 1.25F},
                                   {"playback.speed.1.5x", "1.5x", Qt::Key_3, 1.5F},
                                   {"playback.speed.1.75x", "1.75x", Qt::Key_4, 1.75F},
                                   {"playback.speed.2.0x", "2.0x", Qt::Key_5, 2.0F}};
    // The row and its rate are captured by value, since the loop variable does not outlive the
    // loop while the items' functions do.
    for (const Speed& s : speeds)
        addItem(speed, s.key, [s] { return Localization::text(s.key, s.english); }, QKeySequence(Qt::CTRL | s.shortcut),
                hasPlayer, [this, rate = s.rate] { setSpeed(rate); });
    playback->addSeparator();
    addItem(playback, "command.skip.forward", TV_TEXT("command.skip.forward", "Skip Forward 30s"),
            QKeySequence(Qt::CTRL | Qt::Key_Right), hasPlayer,
            [this] { performWhilePlaying(&Dependencies::Player::skipForward); });
    addItem(playback, "command.skip.backward", TV_TEXT("command.skip.backward", "Skip Backward 30s"),
            QKeySequence(Qt::CTRL | Qt::Key_Left), hasPlayer,
            [this] { performWhilePlaying(&Dependencies::Player::skipBackward); });
    playback->addSeparator();
    addItem(playback, "command.next.track", TV_TEXT("command.next.track", "Next Track"),
            QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_Right), hasPlayer,
            [this] { performWhilePlaying(&Dependencies::Player::nextTrack); });
    addItem(playback, "command.previous.track", TV_TEXT("command.previous.track", "Previous Track"),
            QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_Left), hasPlayer,
            [this] { performWhilePlaying(&Dependencies::Player::previousTrack); });
}

// ------------------------------------------------------------------ Window, Help

void AppMenus::buildWindowMenu()
{
    QMenu* window = addMenu(nullptr, "menu.window", TV_TEXT("menu.window", "Window"));
    addItem(window, "window.main", TV_TEXT("window.main", "Main Window"), QKeySequence(Qt::CTRL | Qt::Key_0), {},
            [this] { m_controller->showMainWindow(); });
    // Built only when the library is switched on at construction. The item stays off until there
    // is a queue controller.
    if (m_controller->libraryEnabled())
        addItem(window, "menu.window.buildQueue", TV_TEXT("menu.window.buildQueue", "Build Queue"), {},
                [] { return bool(Dependencies::shared().queueController); }, [] { QueueWiring::showQueueWindow(); });
}

void AppMenus::buildHelpMenu()
{
    QMenu* help = addMenu(nullptr, "menu.help", TV_TEXT("menu.help", "Help"));
    addItem(help, "help.whatsnew", TV_TEXT("help.whatsnew", "What's New…"), {}, {},
            [] { DefaultWhatsNewCoordinator::shared().showManually(); });
    help->addSeparator();
    addItem(help, "help.website", TV_TEXT("help.website", "Website"), {}, {}, [this] { showWebsite(); });
    help->addSeparator();
    addItem(help, "help.support", TV_TEXT("help.support", "Get support"), {}, {}, [this] { showSupportMail(); });
    if (m_controller->libraryEnabled()) {
        help->addSeparator();
        // Enabled once the main window's start-up has wired the library.
        addItem(help, "help.libraryDataFolder", TV_TEXT("help.libraryDataFolder", "Show Library Data Folder"), {},
                [this] { return m_controller->libraryStore() != nullptr; },
                [this] { LibraryDataFolder::reveal(m_controller->libraryStore()); });
    }
}

// The address is passed twice, as the link to open and as text to show when no browser can be
// opened, so the user can still copy it.
void AppMenus::showWebsite()
{
    const QString address = QString::fromLatin1(SupportEmail::websiteAddress);
    LinkOpener::openOrShowAddress(
        QUrl(address),
        {Localization::text("help.website", "Website"),
         Localization::text("help.website.noBrowser", "No web browser could be opened. The website's address:"), address},
        m_window);
}

// Works like showWebsite() with a mail link. If no link could be composed an empty one is passed
// on, along with the address as text.
void AppMenus::showSupportMail()
{
    const std::optional<QUrl> url = SupportEmail::composeURL(QString(), QString());
    LinkOpener::openOrShowAddress(
        url.value_or(QUrl()),
        {Localization::text("help.support", "Get support"),
         Localization::text("help.support.noMailer", "No mail program could be opened. Write to:"),
         QString::fromLatin1(SupportEmail::supportAddress)},
        m_window);
}

// ------------------------------------------------------------------ Update Metadata

bool AppMenus::chapterTitlesChanged()
{
    // Compares titles position by position with the snapshot of the original chapters. A differing
    // count counts as changed; "One, Two" against "One, Second" differs at the second place.
    // Without a snapshot there is no original to differ from, so the answer is no.
    const Dependencies d = Dependencies::shared();
    if (!d.bookmarksStore || !d.bookmarksStore->originalChapterSnapshot())
        return false;
    const auto& snapshot = *d.bookmarksStore->originalChapterSnapshot();
    const auto& chapters = d.bookmarksStore->bookmarks();
    if (snapshot.size() != chapters.size())
        return true;
    for (qsizetype i = 0; i < snapshot.size(); ++i)
        if (snapshot[i].title != chapters[i].title)
            return true;
    return false;
}

bool AppMenus::hasUpdatableChanges()
{
    // Uses the check that answers at once, as a command needs it. The menu item runs the same
    // tests with the answer that may still be on its way.
    return updatableChanges(app_menus_detail::inPlaceEligibility);
}

bool AppMenus::updatableChanges(const std::function<std::optional<InPlaceEligibility>(const Dependencies&)>& eligibility)
{
    // The cheap answers first: the eligibility check looks at every source file,
    // and while a book is being imported nothing has been changed yet.
    const Dependencies d = Dependencies::shared();
    // A changed chapter structure rules the update out whatever else was edited, since it needs a
    // new build.
    if (d.bookmarksStore && d.bookmarksStore->chaptersChangedSinceSnapshot())
        return false;
    if (!app_menus_detail::metadataChangedSinceLoad(d) && !chapterTitlesChanged())
        return false;
    const std::optional<InPlaceEligibility> answer = eligibility(d);
    // No answer counts as no, so the update is not offered before the check has allowed it.
    return answer && answer->isEligible;
}

// Explains the state of the Update Metadata item. What stands in the way is told first: reasons
// against writing in place, then a changed chapter structure, and only after these whether there
// is anything to write.
QString AppMenus::updateMetadataTooltip()
{
    const Dependencies d = Dependencies::shared();
    const std::optional<InPlaceEligibility> eligibility = app_menus_detail::inPlaceEligibility(d);
    const QString chaptersChanged = Localization::text("export.idle.update.metadata.tooltip.chapters.changed",
                                                       "Chapter structure was modified — use Build Zedudizok instead");
    if (!eligibility)
        return ineligibilityTooltip({});
    if (!eligibility->isEligible) {
        // Only the first reason is told. Without any reason the format is assumed, which takes the
        // default branch; a reason about the order, bounds or number of chapters points to a new
        // build instead.
        switch (eligibility->reasons.isEmpty() ? IneligibilityReason::unsupportedFormat : eligibility->reasons.first()) {
        case IneligibilityReason::chaptersReordered:
        case IneligibilityReason::chapterBoundariesChanged:
        case IneligibilityReason::chaptersAddedOrRemoved:
            return chaptersChanged;
        default:
            return ineligibilityTooltip(eligibility->reasons);
        }
    }
    if (d.bookmarksStore && d.bookmarksStore->chaptersChangedSinceSnapshot())
        return chaptersChanged;
    if (app_menus_detail::metadataChangedSinceLoad(d) || chapterTitlesChanged())
        return Localization::text("export.idle.update.metadata.tooltip.enabled", "Update metadata in the original files without re-encoding");
    return Localization::text("export.idle.update.metadata.tooltip.no.changes", "No metadata changes to update");
}

// Checks everything again before touching the original files, because the item's state may be
// older than the book. A refusal is a beep; otherwise the user is asked, unless that question was
// switched off.
void AppMenus::updateMetadata()
{
    const Dependencies d = Dependencies::shared();
    if (!d.bookmarksStore || d.bookmarksStore->bookmarks().isEmpty() || app_menus_detail::importRunning(d)
        || app_menus_detail::queueBlocksOpenBook(d) || !hasUpdatableChanges()) {
        AppAlerts::beep();
        return;
    }
    QSettings& store = m_controller->settings();
    if (SuppressibleAlert(SuppressibleAlert::writeMetadata).isSuppressed(store)) {
        performMetadataUpdate();
        return;
    }
    // Always ask before writing the original files; without a window the
    // question is application-modal.
    QPointer<QWidget> parent = app_menus_detail::keyOrMainWindow();
    QTimer::singleShot(0, this, [this, parent] {
        QMessageBox box(QMessageBox::Warning, QString(), QString(), QMessageBox::NoButton, parent.data());
        box.setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
        // Both buttons start without a text; `apply` sets them, here and after a language change.
        QPushButton* update = box.addButton(QString(), QMessageBox::AcceptRole);
        QPushButton* cancel = box.addButton(QString(), QMessageBox::RejectRole);
        QCheckBox* checkbox = addSuppressionCheckbox(box);
        // Captures the box and its buttons by reference, which holds while exec() below keeps this
        // frame alive.
        auto apply = [&] {
            box.setText(Localization::text("alert.write.metadata.title", "Update Original Files?"));
            box.setInformativeText(Localization::text(
                "alert.write.metadata.message",
                "Your changes to the title, author, chapter names, and cover art will be saved to the original files. The audio itself won't be changed."));
            update->setText(Localization::text("alert.write.metadata.confirm", "Update"));
            cancel->setText(Localization::text("alert.button.cancel", "Cancel"));
            checkbox->setText(Localization::text("alert.dontshow", "Don't show this again"));
        };
        apply();
        LocalizationManager::observeLanguageChange(&box, apply);
        box.exec();
        // Closing the box in any other way than with the update button counts as a no.
        const bool confirmed = box.clickedButton() == update;
        // Recorded before the update starts. It gets both the check mark and the choice, so a
        // ticked box can be told apart from a ticked box on a cancelled question.
        SuppressibleAlert(SuppressibleAlert::writeMetadata).recordClose(m_controller->settings(), checkbox->isChecked(), confirmed);
        if (confirmed)
            performMetadataUpdate();
    });
}

// The common end of both roads, asked and not asked. It writes nothing itself: the export window
// runs the update.
void AppMenus::performMetadataUpdate()
{
    const Dependencies d = Dependencies::shared();
    if (!d.openExportWindow || !d.bookmarksStore || !d.bookMetadataStore)
        return;
    d.openExportWindow(true);
}
