#include "app/SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

SingleInstance::SingleInstance(QString key, QObject* parent) : QObject(parent)
{
    const QString base = key.isEmpty() ? defaultKey() : key;
    const QString leaf = QStringLiteral("tolvane-")
        + QString::fromLatin1(QCryptographicHash::hash(base.toUtf8(), QCryptographicHash::Sha256).toHex().left(24));
    m_name = socketFolder() + QLatin1Char('/') + leaf;
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
}

QString SingleInstance::socketFolder()
{
    // A folder only this user can enter: nobody else can listen under the
    // name first, or connect and read what a later start hands over.
    const auto privateToUser = [](const QString& path) {
        struct stat info {};
        return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode)
            && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
    };
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // Socket paths are limited to about 100 bytes.
    if (privateToUser(runtime) && runtime.size() < 60)
        return runtime;
    const QString own = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/run");
    QDir().mkpath(own);
    QFile::setPermissions(own, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return own;
}

QString SingleInstance::defaultKey()
{
    return qEnvironmentVariable("USER") + QLatin1Char('|')
           + QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

bool SingleInstance::becomePrimary()
{
    // Ask first: listening would quietly replace the socket of a running instance.
    QLocalSocket probe;
    probe.connectToServer(m_name);
    if (probe.waitForConnected(500))
        return false;
    // Nobody answers: a socket left by an instance that ended without closing it.
    QLocalServer::removeServer(m_name);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    return m_server.listen(m_name);
}

bool SingleInstance::handOver(const QList<QUrl>& urls, int timeoutMs) const
{
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    QByteArray payload = "OPEN\n";
    for (const QUrl& url : urls)
        payload += url.toEncoded() + '\n';
    payload += "END\n";
    socket.write(payload);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    // The running instance answers once it has read everything.
    const bool answered = socket.waitForReadyRead(timeoutMs) && socket.readAll().startsWith("OK");
    socket.disconnectFromServer();
    return answered;
}

void SingleInstance::accept()
{
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
            *buffer += socket->readAll();
            if (buffer->size() > 16 * 1024 * 1024) { // a sane bound for a list of paths
                socket->abort();
                return;
            }
            if (!buffer->endsWith("END\n"))
                return;
            const QList<QByteArray> lines = buffer->split('\n');
            if (lines.isEmpty() || lines.first() != "OPEN") {
                socket->abort();
                return;
            }
            QList<QUrl> urls;
            for (qsizetype i = 1; i < lines.size(); ++i) {
                if (lines[i] == "END")
                    break;
                const QUrl url = QUrl::fromEncoded(lines[i], QUrl::StrictMode);
                if (url.isValid() && url.isLocalFile())
                    urls << url;
            }
            buffer->clear();
            socket->write("OK\n");
            socket->flush();
            emit filesReceived(urls);
        });
    }
}
