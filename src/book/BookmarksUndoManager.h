#pragma once
// The history of edits of the open book: two stacks of commands, no size
// limit, no merging; a new edit drops everything that could be redone.

#include "book/UndoCommand.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class BookmarksUndoManager : public QObject {
    Q_OBJECT
public:
    explicit BookmarksUndoManager(QObject* parent = nullptr);

    QSet<QUuid> execute(std::shared_ptr<UndoCommand> command);
    void undo();
    void redo();
    void clear();

    bool canUndo() const { return m_canUndo; }
    bool canRedo() const { return m_canRedo; }
    bool isPerformingUndoRedo() const { return m_isPerformingUndoRedo; }
    std::shared_ptr<UndoCommand> lastUndoneCommand() const { return m_lastUndoneCommand; }
    std::shared_ptr<UndoCommand> lastUndoCommand() const;
    std::shared_ptr<UndoCommand> lastRedoCommand() const;
    qsizetype undoCount() const { return m_undoStack.size(); }
    // The commands that can be undone, oldest first (the last one is undone next).
    const QList<std::shared_ptr<UndoCommand>>& undoStack() const { return m_undoStack; }
    qsizetype redoCount() const { return m_redoStack.size(); }
    // The files every step that can still be undone or redone holds; none
    // when a step cannot tell.
    std::optional<QSet<QUrl>> referencedFiles() const;

    std::function<void(const QSet<QUuid>&)> onSelectionChange;
    std::function<void()> onUndoRedoComplete;

signals:
    // Sent on every assignment of the two flags, also when a value stays.
    void canUndoChanged(bool canUndo);
    void canRedoChanged(bool canRedo);
    void isPerformingUndoRedoChanged(bool performing);
    // Steps left the history for good (a new edit after an undo, or a
    // clear), holding these files (the ones they could tell).
    void stepsDropped(const QSet<QUrl>& files);

private:
    void publishFlags();
    void setPerforming(bool performing);
    void drop(const QList<std::shared_ptr<UndoCommand>>& steps);

    QList<std::shared_ptr<UndoCommand>> m_undoStack;
    QList<std::shared_ptr<UndoCommand>> m_redoStack;
    std::shared_ptr<UndoCommand> m_lastUndoneCommand;
    bool m_canUndo = false;
    bool m_canRedo = false;
    bool m_isPerformingUndoRedo = false;
};
