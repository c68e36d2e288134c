#pragma once

#include <QList>
#include <QLocalServer>
#include <QObject>
#include <QUrl>

// One running instance per user and data folder. The first start listens on
// a local socket; a later start hands its files to it and ends.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `key` names the instance; by default it is derived from the user and
    // the application's data folder.
    explicit SingleInstance(QString key = {}, QObject* parent = nullptr);

    // True when this process is the running instance (it now listens).
    bool becomePrimary();
    // Hands `urls` to the running instance; true when it took them.
    bool handOver(const QList<QUrl>& urls, int timeoutMs = 3000) const;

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

    QString m_name;
    QLocalServer m_server;
};
