#pragma once
// The library's items at the head of the window's toolbar, in front of the
// editor's own: over the sources column a flexible space and the panels
// toggle, a separator space that follows divider 0, over the books column
// the search field and the sort menu, a separator space that follows
// divider 1, and a space before the editor's items. With the columns hidden
// the head is the toggle and a space. The head puts itself back in front
// whenever the toolbar loses one of its items (the editor's toolbar rebuilds
// itself on every change of mode). The search field and the sort menu talk
// to the books column only through the library bus.

#include "library/LibrarySortOrder.h"

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

class QAction;
class QLineEdit;
class QMenu;
class QSettings;
class QToolBar;
class QToolButton;
class QWidget;
class QWidgetAction;

class LibraryToolbarHead : public QObject {
    Q_OBJECT
public:
    static constexpr const char* togglePanelsID = "library.toolbar.togglePanels";
    static constexpr const char* searchID = "library.toolbar.search";
    static constexpr const char* sortID = "library.toolbar.sort";
    static constexpr const char* separator0ID = "library.toolbar.sep0";
    static constexpr const char* separator1ID = "library.toolbar.sep1";
    static constexpr const char* flexibleSpaceID = "library.toolbar.flexibleSpace";
    static constexpr const char* spaceID = "library.toolbar.space";
    static constexpr int searchFieldWidth = 190;
    static constexpr int fixedSpaceWidth = 8;
    // The toggle stops this far short of divider 0.
    static constexpr int toggleDividerGap = 4;

    // `settings` holds the stored sort order the menu ticks.
    explicit LibraryToolbarHead(QSettings* settings, QObject* parent = nullptr);
    ~LibraryToolbarHead() override;

    // The head identifiers for shown or hidden columns, in toolbar order.
    static QStringList headIdentifiers(bool columnsVisible);

    // The toggle button's action.
    void setToggleHandler(std::function<void()> handler) { m_onToggle = std::move(handler); }
    // The x of divider 0 and divider 1 in the toolbar's window, none while
    // the columns are hidden; both below 0 where the columns stand in the
    // editor's place (the toggle then keeps the toolbar's start, and
    // separator 1 its fixed width).
    void setDividerTracker(std::function<std::optional<std::pair<int, int>>()> tracker)
    {
        m_dividers = std::move(tracker);
    }

    // Follows `toolbar` (the window's toolbar); a new toolbar replaces the old.
    void attach(QToolBar* toolbar);
    QToolBar* toolbar() const { return m_toolbar; }

    // Puts the head for shown or hidden columns in front of the toolbar's
    // items. Unless forced, a head already complete and in front is kept.
    void install(bool columnsVisible, bool force);
    // The identifiers installed last.
    const QStringList& installedIdentifiers() const { return m_installedIDs; }
    // Whether every installed item is in the toolbar, leading it in order.
    bool isHeadInPlace() const;

    // Sizes the two separator spaces so the head follows the dividers.
    void updateTracking();
    // Whether the toggle button reaches more than 4 past `sourcesRight`
    // (window x of the sources column's right edge).
    bool toggleOverhangs(int sourcesRight) const;

    QString currentSearchQuery() const { return m_searchQuery; }
    QAction* action(const QString& identifier) const;
    QLineEdit* searchField() const { return m_searchField; }
    QToolButton* sortButton() const { return m_sortButton; }
    QMenu* sortMenu() const { return m_sortMenu; }

    void retranslate();

    // Glyphs of the two buttons, drawn in the palette's text colour.
    static QIcon panelsGlyph(const QPalette& palette);
    static QIcon sortGlyph(const QPalette& palette);

signals:
    // The toolbar lost a head item; sent on the next event-loop turn.
    void reinstallRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidgetAction* makeSpacer(const char* identifier, int width);
    void searchEdited(const QString& text);
    void resetViewFilters();
    void tickSortMenu();
    // Ticks `order` in the menu and reads it after the button's name.
    void showSortOrder(LibrarySortOrder order);

    QSettings* m_settings = nullptr;
    QPointer<QToolBar> m_toolbar;
    QPointer<QObject> m_watched; // the same toolbar, for the event filter
    std::function<void()> m_onToggle;
    std::function<std::optional<std::pair<int, int>>()> m_dividers;
    QList<QAction*> m_all;
    QAction* m_toggle = nullptr;
    QWidgetAction* m_flexible = nullptr;
    QWidgetAction* m_sep0 = nullptr;
    QWidgetAction* m_search = nullptr;
    QWidgetAction* m_sort = nullptr;
    QWidgetAction* m_sep1 = nullptr;
    QWidgetAction* m_space = nullptr;
    QLineEdit* m_searchField = nullptr;
    QToolButton* m_sortButton = nullptr;
    QMenu* m_sortMenu = nullptr;
    QList<QAction*> m_installed;
    QStringList m_installedIDs;
    QString m_searchQuery;
    bool m_reinstallQueued = false;
    bool m_installing = false;
};
