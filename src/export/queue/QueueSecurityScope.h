#pragma once

// Remembered access to the queue's destination folders, candidate files and
// previous outputs. Every start that succeeds is paired with one stop by its
// holder. On this platform resolving finds the remembered path again and
// starting and stopping access do nothing; tests record the pairs.

#include <QByteArray>
#include <QUrl>

#include <optional>

class QueueSecurityScope {
public:
    virtual ~QueueSecurityScope() = default;
    // Where the bookmark leads now (a stale bookmark is used all the same);
    // none when it does not resolve.
    virtual std::optional<QUrl> resolve(const QByteArray& bookmark);
    // Whether access began.
    virtual bool startAccessing(const QUrl& url);
    virtual void stopAccessing(const QUrl& url);
};
