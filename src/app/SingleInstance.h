#pragma once

#include <QList>
#include <QLocalServer>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <functional>

// One running instance per user and data folder. The first start takes a
// lock file in the data folder (in the user's cache folder, when the data
// folder cannot be written) and listens on a local socket in the user's
// runtime folder, whose name it writes into the lock file; a later start
// finds the lock taken, hands its files to the socket the lock file names
// and ends. Two starts that see the data folder under different paths, or
// run with different runtime folders, still find one another.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The instance of the application's data folder.
    explicit SingleInstance(QObject* parent = nullptr);
    // `key` names the socket; the lock lives in `dataFolder` (made when
    // missing), or, when that is empty, beside the socket.
    explicit SingleInstance(QString key, QString dataFolder = {}, QObject* parent = nullptr);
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
    // The socket the lock's holder listens on, as its lock file names it;
    // this start's own name when the file names none (yet).
    QString runningServerName() const;
    // Every socket a running instance of this data folder may listen on:
    // those its lock files name (the data folder's, and the cache folder's
    // that stands in for it when the data folder is read-only), then this
    // start's own name.
    QStringList runningServerNames() const;
    QString lockPath() const { return m_lockPath; }
    QString fallbackLockPath() const { return m_fallbackLockPath; }
    // The user and the resolved path of the data folder.
    static QString defaultKey();
    static QString keyFor(const QString& dataFolder);
    // Where the socket lives: the user's runtime folder (mode 0700, owned by
    // the user), else a folder of the same kind in the application's data.
    static QString socketFolder();

signals:
    // Files handed over by a later start (possibly none: it only asked to be shown).
    void filesReceived(const QList<QUrl>& urls);

private:
    void accept();
    // Takes the instance lock without waiting; true when this object holds
    // it (or no lock can be had anywhere).
    bool takeLock();
    // Some running instance answers on one of the names.
    bool anotherAnswers() const;

    // Names the socket in the held lock file.
    void publishName();

    QString m_name;
    QString m_lockPath;
    QString m_fallbackLockPath;
    QLocalServer m_server;
    int m_lockFd = -1;
};
