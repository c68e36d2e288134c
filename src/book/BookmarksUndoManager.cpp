/*
 * Runs an edit, then moves its command back and forth between the two stacks as it is undone and
 * redone. The flags go out once both stacks hold their new contents. Commands leaving for good are
 * gathered first and announced last, with the files they name.
 */
#include "book/BookmarksUndoManager.h"

#include <utility>

BookmarksUndoManager::BookmarksUndoManager(QObject* parent) : QObject(parent) {}

QSet<QUuid> BookmarksUndoManager::execute(std::shared_ptr<UndoCommand> command)
{
    // The edit runs before it is recorded, and its selection goes back to the caller; the
    // performing flag and the two callbacks belong to undo and redo.
    const QSet<QUuid> selection = command->execute();
    m_undoStack.append(std::move(command));
    const QList<std::shared_ptr<UndoCommand>> dropped = std::exchange(m_redoStack, {});
    publishFlags();
    drop(dropped);
    return selection;
}

void BookmarksUndoManager::undo()
{
    if (m_undoStack.isEmpty())
        return;
    std::shared_ptr<UndoCommand> command = m_undoStack.takeLast();
    // The performing flag covers the command alone: it is down again before the other flags go
    // out, and onUndoRedoComplete runs ahead of the new selection.
    setPerforming(true);
    const QSet<QUuid> selection = command->undo();
    setPerforming(false);
    m_lastUndoneCommand = command;
    m_redoStack.append(command);
    publishFlags();
    if (onUndoRedoComplete)
        onUndoRedoComplete();
    if (onSelectionChange)
        onSelectionChange(selection);
}

void BookmarksUndoManager::redo()
{
    if (m_redoStack.isEmpty())
        return;
    std::shared_ptr<UndoCommand> command = m_redoStack.takeLast();
    setPerforming(true);
    const QSet<QUuid> selection = command->execute();
    setPerforming(false);
    m_undoStack.append(command);
    publishFlags();
    if (onUndoRedoComplete)
        onUndoRedoComplete();
    if (onSelectionChange)
        onSelectionChange(selection);
}

void BookmarksUndoManager::clear()
{
    QList<std::shared_ptr<UndoCommand>> dropped = std::exchange(m_undoStack, {});
    dropped += std::exchange(m_redoStack, {});
    publishFlags();
    drop(dropped);
}

void BookmarksUndoManager::drop(const QList<std::shared_ptr<UndoCommand>>& steps)
{
    if (steps.isEmpty())
        return;
    QSet<QUrl> files;
    // A step that cannot tell its files is passed over. A file named here can still be held by a
    // step left in the stacks, which referencedFiles() answers.
    for (const std::shared_ptr<UndoCommand>& step : steps)
        if (const std::optional<QSet<QUrl>> held = step->referencedFiles())
            files.unite(*held);
    emit stepsDropped(files);
}

std::optional<QSet<QUrl>> BookmarksUndoManager::referencedFiles() const
{
    QSet<QUrl> files;
    for (const QList<std::shared_ptr<UndoCommand>>* stack : {&m_undoStack, &m_redoStack})
        for (const std::shared_ptr<UndoCommand>& step : *stack) {
            const std::optional<QSet<QUrl>> held = step->referencedFiles();
            // One step that cannot tell makes the whole answer none; empty stacks give an empty
            // set instead.
            if (!held)
                return std::nullopt;
            files.unite(*held);
        }
    return files;
}

std::shared_ptr<UndoCommand> BookmarksUndoManager::lastUndoCommand() const
{
    return m_undoStack.isEmpty() ? nullptr : m_undoStack.last();
}

std::shared_ptr<UndoCommand> BookmarksUndoManager::lastRedoCommand() const
{
    return m_redoStack.isEmpty() ? nullptr : m_redoStack.last();
}

void BookmarksUndoManager::publishFlags()
{
    m_canUndo = !m_undoStack.isEmpty();
    emit canUndoChanged(m_canUndo);
    m_canRedo = !m_redoStack.isEmpty();
    emit canRedoChanged(m_canRedo);
}

void BookmarksUndoManager::setPerforming(bool performing)
{
    m_isPerformingUndoRedo = performing;
    emit isPerformingUndoRedoChanged(performing);
}
