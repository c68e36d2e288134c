#pragma once

// Remembered access to a file or folder: the absolute path plus the file's
// identity (device and inode), with the size and modification time it had
// when it was remembered. Resolving finds the path again and reports the
// bookmark as stale when the item at that path is no longer the one that was
// remembered (replaced, or moved away and another put in its place). Files are
// reached by path: there is no access to start or stop.

#include "platform/FileContentIdentity.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <optional>

class SecurityScopedBookmark {
public:
    struct Resolved {
        QUrl url;
        bool isStale = false;
    };

    // The bookmark data of an existing local file or folder; none (with a
    // reason in `error`) when the URL is not local or the item does not exist.
    static std::optional<QByteArray> create(const QUrl& url, QString* error = nullptr);

    // The remembered item; none (with a reason in `error`) when the data is no
    // bookmark or nothing exists at the path any more.
    static std::optional<Resolved> resolve(const QByteArray& data, QString* error = nullptr);

    // What the bookmark remembered: the path and the identity of the item
    // there then (`hasContent` false for bookmarks made before the size and
    // time were kept: their identity holds device and inode only; its
    // change time and edge digest where the bookmark kept them, else 0);
    // none when the data is no bookmark.
    struct Remembered {
        QString path;
        FileContentIdentity identity;
        bool hasContent = false;
    };
    static std::optional<Remembered> remembered(const QByteArray& data);
};
