/*
 * Collects URLs behind a single-shot timer, 150 ms by default: each non-empty enqueue restarts it,
 * and its timeout runs flush.
 */
#include "app/FileOpenInbox.h"

#include <QDir>
#include <QSet>

FileOpenInbox& FileOpenInbox::shared()
{
    static FileOpenInbox* inbox = new FileOpenInbox();
    return *inbox;
}

FileOpenInbox::FileOpenInbox(QObject* parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(std::chrono::milliseconds(150));
    connect(&m_timer, &QTimer::timeout, this, &FileOpenInbox::flush);
}

void FileOpenInbox::enqueue(const QList<QUrl>& urls)
{
    if (urls.isEmpty())
        return;
    m_pending += urls;
    m_timer.start();
}

void FileOpenInbox::flush()
{
    if (!m_handler || m_pending.isEmpty())
        return;
    QSet<QString> seen;
    QList<QUrl> batch;
    for (const QUrl& url : std::as_const(m_pending)) {
        // Only the comparison uses this cleaned form: /a/./b and /a/b count as one file, and the
        // first is passed on as received.
        const QString standard = url.isLocalFile() ? QDir::cleanPath(url.toLocalFile())
                                                   : url.adjusted(QUrl::NormalizePathSegments).toString();
        if (seen.contains(standard))
            continue;
        seen.insert(standard);
        batch << url;
    }
    // Emptied before the call, so URLs the handler itself enqueues wait for the next flush.
    m_pending.clear();
    m_handler(batch);
}
