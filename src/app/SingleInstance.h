#pragma once

#include <QList>
#include <QLocalServer>
#include <QObject>
#include <QUrl>

#include <functional>

// One running instance per user and data folder. The first start takes a
// lock file beside the socket and listens on a local socket; a later start
// finds the lock taken, hands its files to the running instance and ends.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `key` names the instance; by default it is derived from the user and
    // the application's data folder.
    explicit SingleInstance(QString key = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is the running instance: it holds the lock for
    // as long as it lives, and listens (a socket that cannot be made is
    // logged; the lock alone still keeps a second instance out). False when
    // another process holds the lock or answers on the socket.
    bool becomePrimary();
    // Hands `urls` to the running instance; true when it took them. A
    // running instance that has taken the lock but does not listen yet is
    // waited for, up to `timeoutMs`.
    bool handOver(const QList<QUrl>& urls, int timeoutMs = 3000) const;

    // Becomes the running instance, or hands `urls` to the one that runs.
    // Returns true to go on as the running instance, false when the files
    // were handed over. A running instance that holds the lock but answers
    // nothing within `patienceMs` (hung, or ending) leaves `*answered` false.
    bool becomePrimaryOrHandOver(const QList<QUrl>& urls, bool* answered, int patienceMs = 15000);

    // For tests: called while becomePrimary holds the lock, between its probe
    // of the socket and its listen.
    static std::function<void()>& betweenProbeAndListen();

    QString serverName() const { return m_name; }
    static QString defaultKey();
    // Where the socket lives: the user's runtime folder (mode 0700, owned by
    // the user), else a folder of the same kind in the application's data.
    static QString socketFolder();

signals:
    // Files handed over by a later start (possibly none: it only asked to be shown).
    void filesReceived(const QList<QUrl>& urls);

private:
    void accept();
    // Takes the instance lock without waiting; true when this object holds it.
    bool takeLock();

    QString m_name;
    QLocalServer m_server;
    int m_lockFd = -1;
};
