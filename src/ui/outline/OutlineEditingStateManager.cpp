/*
 * Ends a running title edit when the mouse is pressed elsewhere or a menu opens, then turns the
 * final text into a rename. startMonitoring puts an event filter on the whole application;
 * finishEdit takes it off, works out the title to show and hands a changed one to commitRename,
 * which puts the call off to a later turn of the event loop.
 */
#include "ui/outline/OutlineEditingStateManager.h"

#include "book/BookmarksViewModel.h"
#include "book/ChaptersService.h"
#include "ui/outline/ChapterOutlineDelegate.h"
#include "ui/outline/ChapterOutlineView.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>

OutlineEditingStateManager::OutlineEditingStateManager(ChapterOutlineView* outline, BookmarksViewModel* viewModel)
    : m_outline(outline), m_viewModel(viewModel)
{
}

OutlineEditingStateManager::~OutlineEditingStateManager()
{
    stopMonitoring();
}

void OutlineEditingStateManager::startMonitoring(int row)
{
    // Drops the filter of an earlier edit first. stopMonitoring leaves editingRow alone;
    // finishEdit is what clears it here.
    stopMonitoring();
    editingRow = row;
    qApp->installEventFilter(this);
    m_monitoring = true;
}

void OutlineEditingStateManager::stopMonitoring()
{
    if (!m_monitoring)
        return;
    qApp->removeEventFilter(this);
    m_monitoring = false;
}

bool OutlineEditingStateManager::eventFilter(QObject* watched, QEvent* event)
{
    // The filter sees the events of all objects in the application, so it leaves at once unless a
    // title is being edited. m_outline turns null when the view is destroyed.
    if (!m_outline || !m_outline->isEditingTitle())
        return false;
    QLineEdit* editor = m_outline->outlineDelegate()->currentEditor();
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (widget == editor || editor->isAncestorOf(widget))
            return false;
        // A click anywhere else ends the edit first; the click still does its own work.
        m_outline->commitRunningEdit();
    } else if (event->type() == QEvent::Show && qobject_cast<QMenu*>(watched)) {
        m_outline->commitRunningEdit();
    }
    // No path returns true: events are only watched, and still reach their targets.
    return false;
}

QString OutlineEditingStateManager::finishEdit(const QUuid& id, const QString& oldTitle, const QString& text)
{
    stopMonitoring();
    editingRow.reset();
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return oldTitle;
    if (trimmed != oldTitle)
        commitRename(id, oldTitle, trimmed);
    return trimmed;
}

void OutlineEditingStateManager::commitRename(const QUuid& id, const QString& oldTitle, const QString& newTitle)
{
    if (newTitle.isEmpty() || newTitle == oldTitle)
        return;
    // The timer may fire after the view model is gone, so the lambda holds a guarded pointer and
    // copies of the strings. With `this` as context, the call is dropped if the manager is
    // destroyed first. A set onRename takes the place of the service call.
    QPointer<BookmarksViewModel> viewModel = m_viewModel;
    QTimer::singleShot(0, this, [viewModel, id, oldTitle, newTitle] {
        if (!viewModel)
            return;
        if (viewModel->onRename)
            viewModel->onRename(id, newTitle);
        else if (viewModel->chapters())
            viewModel->chapters()->renameBookmark(id, newTitle);
    });
}
