#pragma once

#include <QString>
#include <QUuid>

// One chapter's new title beside the one it had: what a batch rename gives
// and what its undo step keeps.
struct ChapterRename {
    QUuid id;
    QString oldTitle;
    QString newTitle;
};
