#pragma once
// The main window's toolbar: New Book, Add, Remove at the leading edge (left
// out in library mode); Join, Split, Rename or Batch Rename and Fetch
// Metadata in the centre; Build at the trailing edge. It keeps no state of
// its own: the window hands it the current flags on every change, and a click
// calls exactly one action. It cannot be moved, hidden or customised.

#include <QIcon>
#include <QString>
#include <QToolBar>

#include <functional>

class QAction;
class QToolButton;

struct MainToolbarState {
    bool canNewBook = false;
    bool canJoin = false;
    bool canSplit = false;
    bool canDelete = false;
    bool canRename = false;
    bool canBatchRename = false;
    bool canFetchMetadata = false;
    bool canBuild = false;
    bool libraryMode = false;
    // Whether the Batch Rename window exists; without it the rename button's
    // Batch Rename form is shown disabled.
    bool batchRenameAvailable = true;
    bool operator==(const MainToolbarState&) const = default;
};

struct MainToolbarActions {
    std::function<void()> onNewBook, onAdd, onRemove, onJoin, onSplit, onRename, onBatchRename, onFetchMetadata,
        onExport;
};

class MainToolbar : public QToolBar {
    Q_OBJECT
public:
    explicit MainToolbar(MainToolbarActions actions, QWidget* parent = nullptr);

    // Rebuilds the content from `state` (texts in the current language).
    void apply(const MainToolbarState& state);
    const MainToolbarState& state() const { return m_state; }

    // Build answers to Ctrl+E unless another item of the window carries it.
    void setBuildShortcutEnabled(bool enabled);

    // The buttons by title key ("toolbar.newbook", "toolbar.add", …, "toolbar.rename" for the rename button).
    QAction* button(const QString& key) const;
    // The buttons shown, in order.
    QList<QAction*> shownButtons() const;
    // The symbol name of the rename button at present.
    QString renameSymbol() const { return m_renameSymbol; }

    // A drawn symbol for a toolbar button (the desktop theme's icon where it has one).
    static QIcon symbolIcon(const QString& symbolName, const QPalette& palette, int pointSize = 14, bool semibold = false);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;
    // Every button added, the library's head among them, takes Tab.
    void actionEvent(QActionEvent* event) override;

private:
    QAction* makeButton(const QString& symbol, const char* key, std::function<void()> MainToolbarActions::*action);
    void retranslate();

    MainToolbarActions m_actions;
    MainToolbarState m_state;
    QAction* m_newBook = nullptr;
    QAction* m_add = nullptr;
    QAction* m_remove = nullptr;
    QAction* m_join = nullptr;
    QAction* m_split = nullptr;
    QAction* m_rename = nullptr;
    QAction* m_fetch = nullptr;
    QAction* m_build = nullptr;
    QList<QAction*> m_fileGroup;
    QAction* m_leadingSpacer = nullptr;
    QString m_renameSymbol;
    bool m_buildShortcut = true;
    bool m_applied = false;
};
