#pragma once
// Hosts the library window's three panes: the editor content (the main
// window's content without the library), the books column and the sources
// column, each in a host widget of its own, placed in the three-pane
// controller. The books column's host carries the identifier
// "tolvane.library.sidebarHost" (as its objectName), so focus inside the
// books column can be told by walking up from the focus widget. Updating
// refreshes the two columns every time and the editor only when the
// interface language changed, then puts the toolbar head back in place.

#include "ui/library/window/LibraryThreePaneController.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <limits>

// The two columns, built by the application into the host they are given.
struct LibraryPaneFactories {
    std::function<QWidget*(QWidget* parent)> books;
    std::function<QWidget*(QWidget* parent)> sources;
    // Called with the column's widget on every update (optional).
    std::function<void(QWidget*)> refreshBooks;
    std::function<void(QWidget*)> refreshSources;
    // Called with the editor content when the interface language changed (optional).
    std::function<void(QWidget*)> refreshEditor;
};

class LibraryThreePaneContainer : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* sidebarHostID = "tolvane.library.sidebarHost";
    static constexpr qint64 noLocalization = std::numeric_limits<qint64>::min();

    // `editor` is the main window's content; it is reparented into its host.
    LibraryThreePaneContainer(QWidget* editor, LibraryPaneFactories factories, qint64 localizationID,
                              LibraryThreePaneEnvironment env, QWidget* parent = nullptr);

    // Refreshes the columns, the editor when `localizationID` is new, and the toolbar head.
    void refresh(qint64 localizationID);

    LibraryThreePaneController* controller() const { return m_controller; }
    QWidget* editorHost() const { return m_editorHost; }
    QWidget* booksHost() const { return m_booksHost; }
    QWidget* sourcesHost() const { return m_sourcesHost; }
    QWidget* editorContent() const { return m_editor; }
    QWidget* booksColumn() const { return m_booksColumn; }
    QWidget* sourcesColumn() const { return m_sourcesColumn; }
    qint64 lastLocalizationID() const { return m_lastLocalizationID; }

    // Whether `widget` is, or lies inside, the books column's host.
    static bool isInsideBooksColumn(const QWidget* widget);

private:
    LibraryPaneFactories m_factories;
    QWidget* m_editorHost = nullptr;
    QWidget* m_booksHost = nullptr;
    QWidget* m_sourcesHost = nullptr;
    QPointer<QWidget> m_editor;
    QPointer<QWidget> m_booksColumn;
    QPointer<QWidget> m_sourcesColumn;
    QPointer<LibraryThreePaneController> m_controller;
    qint64 m_lastLocalizationID = noLocalization;
};
