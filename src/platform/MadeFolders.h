#pragma once

// The folders a build makes for its output. A build that fails takes them
// away again while they are empty, so that no failure leaves an empty folder
// behind; a folder that was there before, or that holds anything, stays.

#include <QString>
#include <QStringList>

class MadeFolders {
public:
    // Makes `path` with the folders above it that are missing, and notes
    // those it made; false when it cannot.
    bool make(const QString& path);
    // Makes `path` itself in a step that refuses a folder that is there
    // (made by another process a moment before), with the folders above it
    // that are missing; false (errno EEXIST when it was there) when it cannot.
    bool makeNew(const QString& path);
    // Removes the noted folders, deepest first, each only while it is empty.
    // Answers those it removed.
    QStringList removeEmpty();

private:
    QStringList m_made; // outermost first
};
