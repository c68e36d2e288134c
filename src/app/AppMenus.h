#pragma once

#include "app/Dependencies.h"
#include "export/inplace/InPlaceEligibility.h"

#include <QKeySequence>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class AppController;
class ChapterOutline;
class QAction;
class QMainWindow;
class QMenu;
class QWidget;

// Informational alerts of the menus: one "OK" button, queued on the main
// loop, texts set again when the interface language changes while open.
namespace AppAlerts {
using TextFn = std::function<QString()>;
void showInfo(TextFn title, TextFn message);
// Replaces the modal alert (tests record the texts instead).
using Presenter = std::function<void(const QString& title, const QString& message)>;
void setPresenter(Presenter presenter);
// The system beep of a refused action.
void beep();
// Replaces the beep (tests count refusals instead).
void setBeepRecorder(std::function<void()> recorder);
} // namespace AppAlerts

// The menu bar of the main window: the application menu and the File, Edit,
// View (Language), Chapters, Playback, Window and Help menus. Every action is
// a QAction named by its title key; titles follow the interface language and
// enabled states are worked out again each time a menu is about to show.
// Items whose window or service is not part of this build stay disabled.
class AppMenus : public QObject {
    Q_OBJECT
public:
    AppMenus(QMainWindow* window, AppController* controller);

    // The action or menu whose object name is `key` (its title key).
    QAction* action(const QString& key) const;
    QMenu* menu(const QString& key) const;
    QList<QMenu*> topLevelMenus() const;

    void refreshEnabledStates();
    // One refresh on the next event-loop turn, however many changes ask for
    // it before then (a book opening changes its chapters many times).
    void scheduleEnabledStatesRefresh();
    // The undo and redo items now, the others a turn later.
    void refreshUndoRedo();
    void retranslate();

    // Gives each text a "&" marker before a letter no other text of the list
    // uses (case-insensitively): word starts first, then any letter. A text
    // with no free letter gets none; "&" already in a text is escaped ("&&").
    // Empty texts (separators) stay empty.
    static QStringList withMnemonics(const QStringList& texts, const QStringList& englishTexts = {});

    // Where Export Chapters… writes; empty: cancelled. Replaces the save dialog.
    using SavePathChooser = std::function<QString(const QString& proposedName)>;
    void setSavePathChooser(SavePathChooser chooser) { m_chooseSavePath = std::move(chooser); }

    // Chapters menu.
    static bool canPerformChapterCommand();
    static QString removeTitle(ChapterOutline* outline);
    static QString sanitizedFileName(const QString& text);
    void joinOrSplit();
    void renameSelection();
    void removeSelection();
    void exportChapters();

    // Playback menu.
    static bool canHandlePlaybackCommand();
    void playStop();
    void setSpeed(float rate);
    void performWhilePlaying(std::function<void()> Dependencies::Player::*operation);

    // File menu.
    static bool chapterTitlesChanged();
    static bool hasUpdatableChanges();
    // The same question with the in-place answer `eligibility` gives (none: not updatable).
    static bool updatableChanges(const std::function<std::optional<InPlaceEligibility>(const Dependencies&)>& eligibility);
    static QString updateMetadataTooltip();
    void updateMetadata();

    static constexpr const char* triggerDropZoneWiggle = "triggerDropZoneWiggle";

signals:
    // Posted to the main window's content.
    void showNewBookAlert();
    void dropZoneWiggle();
    // "tolvane.library.toggleSidebar": the library's three-pane view shows or hides its side panes.
    void toggleLibrarySidebar();

private:
    QPointer<QAction> m_libraryItem;
    // File menu: Convert Library…, shown with the library and a build queue.
    QPointer<QAction> m_convertItem;
    bool showsLibraryQueueItems() const;
    // Marks the texts of one menu's (or the menu bar's) actions with mnemonics.
    static void applyMnemonics(const QList<QAction*>& actions, const QHash<QAction*, QString>& plain,
                               const QHash<QAction*, QString>& english = {});
    struct Item {
        QPointer<QAction> action;
        std::function<QString()> title;
        std::function<bool()> enabled;
    };
    struct MenuTitle {
        QPointer<QMenu> menu;
        std::function<QString()> title;
    };

    QMenu* addMenu(QMenu* parent, const char* key, std::function<QString()> title);
    QAction* addItem(QMenu* menu, const char* key, std::function<QString()> title, const QKeySequence& shortcut,
                     std::function<bool()> enabled, std::function<void()> action);

    void buildApplicationMenu();
    void buildFileMenu();
    void buildEditMenu();
    void buildViewMenu();
    void buildChaptersMenu();
    void buildPlaybackMenu();
    void buildWindowMenu();
    void buildHelpMenu();

    void performMetadataUpdate();
    void showCheckForUpdates();
    void showWebsite();
    void showSupportMail();

    QMainWindow* m_window;
    bool m_refreshScheduled = false;
    AppController* m_controller;
    std::vector<Item> m_items;
    std::vector<MenuTitle> m_menuTitles;
    QList<QMenu*> m_topLevel;
    QList<QAction*> m_languageActions;
    SavePathChooser m_chooseSavePath;
};
