#pragma once
// The library window's three panes side by side: the sources column, the
// books column and the editor. The two columns are shown and hidden
// together and keep their widths between runs; showing or hiding them
// widens or narrows the window (its left edge kept where the screen allows),
// animated unless Reduce Motion is on. Esc hides the columns; a focus request
// from the chapter outline puts keyboard focus in the books list. The
// controller also keeps the library's toolbar head in front of the editor's
// toolbar items and the columns' scroll positions inside their content.

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <optional>

class LibraryColumnScrollClamp;
class QAbstractItemView;
class LibraryToolbarHead;
class QAbstractScrollArea;
class QSettings;
class QSplitter;
class QToolBar;
class QVariantAnimation;

// What the controller needs of its surroundings; each slot left empty takes
// the application's own.
struct LibraryThreePaneEnvironment {
    // The preferences store holding widths, panels state and sort order.
    QSettings* settings = nullptr;
    // Reduce Motion (default: the application's appearance preference).
    std::function<bool()> reduceMotion;
    // The usable area of the window's screen (default: its available geometry).
    std::function<std::optional<QRect>(const QWidget* window)> screenArea;
    // The system beep.
    std::function<void()> beep;
    // Whether a library book is open (default: none is).
    std::function<bool()> hasActiveBook;
    // The window's toolbar the head goes into (default: the first toolbar
    // of the controller's main window).
    std::function<QToolBar*(QWidget* window)> toolbar;
};

class LibraryThreePaneController : public QWidget {
    Q_OBJECT
public:
    static constexpr int showDurationMs = 220;
    static constexpr int dividerDurationMs = 120;
    static constexpr int dividerThickness = 1;

    // Takes the three panes (reparented into the split).
    LibraryThreePaneController(QWidget* sources, QWidget* books, QWidget* editor, LibraryThreePaneEnvironment env,
                               QWidget* parent = nullptr);
    ~LibraryThreePaneController() override;

    QSplitter* splitter() const { return m_splitter; }
    QWidget* sourcesPane() const { return m_sources; }
    QWidget* booksPane() const { return m_books; }
    QWidget* editorPane() const { return m_editor; }
    LibraryToolbarHead* toolbarHead() const { return m_head; }
    LibraryColumnScrollClamp* scrollClamp() const { return m_clamp; }

    // The columns show unless both are hidden.
    bool columnsVisible() const;
    // Where the screen has no room for the three panes side by side, the
    // columns show in the editor's place (the editor hidden), one pane at a
    // time: hiding them (the toggle, Esc), Return on a book, a click on one,
    // or Right to the chapters gives the editor back.
    bool columnsInsteadOfEditor() const { return m_columnsInsteadOfEditor; }
    bool isTogglingPanels() const { return m_toggling; }
    bool isWidthPersistSuppressed() const { return m_suppressPersist; }
    QString currentSearchQuery() const;

    // Shows or hides both columns (ignored during a toggle or when already so).
    void setPanelsVisible(bool show, bool animated);
    // The toolbar's toggle: flips the columns, animated.
    void toggleColumns();
    // Sets the window's minimum width: the panes shown, the editor's content
    // and the menu bar's titles (again after a language change).
    void updateWindowMinimumWidth();
    // The View menu's toggle: as toggleColumns, only while the window is shown.
    void handleToggleNotification();
    // The chapter outline's focus request.
    void focusBooksColumn();
    // The focus goes to the book: its chapters, else the editor's first control.
    void focusEditor();
    // Puts the toolbar head in place (after each showing and container update).
    void installToolbarProxy();
    // Places the dividers for the stored widths in the split's current width.
    void applyStoredColumnWidths();

    // The column scroll areas (sources, then books; a column without one is left out).
    QList<QAbstractScrollArea*> columnScrollAreas() const;

    // The first widget of type T at or below `root`, looking at each widget
    // before its children.
    template <typename T>
    static T* firstDescendant(QWidget* root)
    {
        if (!root)
            return nullptr;
        if (auto* hit = qobject_cast<T*>(root))
            return hit;
        for (QObject* child : root->children())
            if (auto* w = qobject_cast<QWidget*>(child))
                if (T* hit = firstDescendant<T>(w))
                    return hit;
        return nullptr;
    }

signals:
    // A toggle has ended (after its last animation).
    void panelToggleFinished(bool visible);

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The sources pane's width range: its usual one, widened to what its
    // rows need.
    void updateSourcesWidthRange();
    bool hasWindow() const;
    bool windowIsResized() const;
    std::optional<QRect> screenArea() const;
    int storedSourcesWidth() const;
    int storedBooksWidth() const;
    void setColumnsShown(bool show);
    int editorExtraWidth() const;
    // The window's least width with the columns shown or hidden.
    int leastWindowWidth(bool columns) const;
    // Whether the screen (or the window, when it is not resized) has room
    // for the three panes with the editor's content.
    bool threePanesFit() const;
    // `focusBooks`: the books column takes the focus, its first book chosen
    // where none is open.
    void showColumnsInsteadOfEditor(bool focusBooks = true);
    // Three panes that no longer fit (longer texts after a language switch)
    // give way: the columns come in the editor's place.
    void keepPanesOnTheScreen();
    void showEditorInsteadOfColumns(bool focusChapters);
    void fitWindowForPanels();
    // Watches the clicks on the books column's list.
    void watchBooksList();
    // The columns a start had to hide (no room beside the editor's content
    // as it first showed) come back once the editor needs less.
    void restoreColumnsThatFit();
    void settleColumns();
    void persistColumnWidths();
    void finishPanelToggle(bool show, bool animate);
    void endPanelToggle(bool show);
    void scheduleTracking();
    // The window is never narrower than the panes shown need.

    LibraryThreePaneEnvironment m_env;
    QSplitter* m_splitter = nullptr;
    QWidget* m_sources = nullptr;
    QWidget* m_books = nullptr;
    QWidget* m_editor = nullptr;
    // The books column's list (its clicks are watched).
    QPointer<QAbstractItemView> m_booksList;
    LibraryToolbarHead* m_head = nullptr;
    LibraryColumnScrollClamp* m_clamp = nullptr;
    QPointer<QVariantAnimation> m_animation;
    bool m_suppressPersist = true;
    bool m_toggling = false;
    bool m_trackingQueued = false;
    bool m_minimumWidthQueued = false;
    double m_lastSourcesWidth = 0;
    double m_lastBooksWidth = 0;
    bool m_sourcesWidthQueued = false;
    bool m_columnsInsteadOfEditor = false;
    // The user had the columns shown; the start hid them for want of room.
    bool m_restoreColumns = false;
};
