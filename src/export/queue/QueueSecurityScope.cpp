/*
 * Turns a stored bookmark back into a URL through SecurityScopedBookmark, and reports access as
 * begun without asking the system.
 */
#include "export/queue/QueueSecurityScope.h"

#include "platform/SecurityScopedBookmark.h"

std::optional<QUrl> QueueSecurityScope::resolve(const QByteArray& bookmark)
{
    const auto resolved = SecurityScopedBookmark::resolve(bookmark);
    if (!resolved)
        return std::nullopt;
    return resolved->url;
}

bool QueueSecurityScope::startAccessing(const QUrl&)
{
    return true;
}

void QueueSecurityScope::stopAccessing(const QUrl&)
{
}
