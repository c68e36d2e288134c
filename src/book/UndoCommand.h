#pragma once
// One undoable edit of the open book. execute() applies the edit and records
// what undo() needs; both return the ids the interface selects afterwards.

#include "model/Bookmark.h"
#include "model/Track.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

class UndoCommand {
public:
    virtual ~UndoCommand() = default;
    virtual QSet<QUuid> execute() = 0;
    virtual QSet<QUuid> undo() = 0;
    virtual QString actionName() const = 0;
    // The files of the tracks this step holds to put back or take away
    // again; none when it cannot tell, and then any file may be among them.
    virtual std::optional<QSet<QUrl>> referencedFiles() const { return std::nullopt; }

    static QSet<QUrl> filesOf(const QList<Track>& tracks)
    {
        QSet<QUrl> files;
        for (const Track& track : tracks)
            files.insert(track.url());
        return files;
    }
    static QSet<QUrl> filesOf(const QList<Bookmark>& bookmarks)
    {
        QSet<QUrl> files;
        for (const Bookmark& bookmark : bookmarks)
            files.unite(filesOf(bookmark.tracks));
        return files;
    }
};
