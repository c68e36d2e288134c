/*
 * Builds the window's panes once and then only refreshes them. The constructor fills the hosts
 * before it creates the controller, because the controller measures the sources host when it sets
 * that column's width range. The content widgets and the controller are held by guarded pointers,
 * so refresh skips one that is absent or has been deleted.
 */
#include "ui/library/window/LibraryThreePaneContainer.h"

#include <QVBoxLayout>

namespace {

// The host starts without a parent; the controller's splitter adopts it. Zero margins let the
// content reach the dividers.
QWidget* makeHost(const char* name)
{
    auto* host = new QWidget;
    if (name)
        host->setObjectName(QLatin1String(name));
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return host;
}

// Null content leaves the host empty and is passed back as null, which refresh later takes as
// nothing to update.
QWidget* hostContent(QWidget* host, QWidget* content)
{
    if (content) {
        content->setParent(host);
        host->layout()->addWidget(content);
    }
    return content;
}

} // namespace

LibraryThreePaneContainer::LibraryThreePaneContainer(QWidget* editor, LibraryPaneFactories factories,
                                                     qint64 localizationID, LibraryThreePaneEnvironment env,
                                                     QWidget* parent)
    : QWidget(parent), m_factories(std::move(factories))
{
    setObjectName(QStringLiteral("library.threePaneContainer"));
    m_editorHost = makeHost(nullptr);
    m_booksHost = makeHost(sidebarHostID);
    m_sourcesHost = makeHost(nullptr);
    m_editor = hostContent(m_editorHost, editor);
    if (m_factories.books)
        m_booksColumn = hostContent(m_booksHost, m_factories.books(m_booksHost));
    if (m_factories.sources)
        m_sourcesColumn = hostContent(m_sourcesHost, m_factories.sources(m_sourcesHost));
    // Remembering the initial language means a first refresh with the same id leaves the editor
    // alone.
    m_lastLocalizationID = localizationID;
    m_controller = new LibraryThreePaneController(m_sourcesHost, m_booksHost, m_editorHost, std::move(env), this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_controller);
}

void LibraryThreePaneContainer::refresh(qint64 localizationID)
{
    if (m_booksColumn && m_factories.refreshBooks)
        m_factories.refreshBooks(m_booksColumn);
    if (m_sourcesColumn && m_factories.refreshSources)
        m_factories.refreshSources(m_sourcesColumn);
    if (localizationID != m_lastLocalizationID) {
        m_lastLocalizationID = localizationID;
        if (m_editor && m_factories.refreshEditor)
            m_factories.refreshEditor(m_editor);
    }
    // Repeated on every refresh because the controller does nothing while it finds no toolbar, so
    // a toolbar that arrives later is still picked up.
    if (m_controller)
        m_controller->installToolbarProxy();
}

bool LibraryThreePaneContainer::isInsideBooksColumn(const QWidget* widget)
{
    // The walk goes by name and needs no container instance; a null widget gives false.
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (w->objectName() == QLatin1String(sidebarHostID))
            return true;
    return false;
}
