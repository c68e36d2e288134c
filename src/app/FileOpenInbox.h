#pragma once

#include <QList>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>

// Gathers files opened from outside (command line, a second start, the file
// manager), waits until none have arrived for a short moment, drops repeats
// and hands the batch to one handler. Files that arrive before the handler is
// installed wait for the next flush. Main thread only.
class FileOpenInbox : public QObject {
    Q_OBJECT
public:
    static FileOpenInbox& shared();
    explicit FileOpenInbox(QObject* parent = nullptr);

    using Handler = std::function<void(const QList<QUrl>&)>;
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    bool hasHandler() const { return bool(m_handler); }

    // Appends `urls` and restarts the wait; an empty list changes nothing.
    void enqueue(const QList<QUrl>& urls);
    // Hands the pending files (first arrival of each, as received) to the handler.
    void flush();

    const QList<QUrl>& pending() const { return m_pending; }
    void setCoalesceWindow(std::chrono::milliseconds window) { m_timer.setInterval(window); }

private:
    Handler m_handler;
    QList<QUrl> m_pending;
    QTimer m_timer;
};
