#pragma once
// One undoable edit of the open book. execute() applies the edit and records
// what undo() needs; both return the ids the interface selects afterwards.

#include <QSet>
#include <QString>
#include <QUuid>

class UndoCommand {
public:
    virtual ~UndoCommand() = default;
    virtual QSet<QUuid> execute() = 0;
    virtual QSet<QUuid> undo() = 0;
    virtual QString actionName() const = 0;
};
