#include "app/SingleInstance.h"

#include "platform/Log.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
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

SingleInstance::~SingleInstance()
{
    // The socket goes before the lock: closing a server unlinks its name, and
    // once the lock is free a new instance may already listen under it.
    m_server.close();
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

std::function<void()>& SingleInstance::betweenProbeAndListen()
{
    static std::function<void()> hook;
    return hook;
}

bool SingleInstance::takeLock()
{
    if (m_lockFd >= 0)
        return true;
    const QByteArray path = QFile::encodeName(m_name + QStringLiteral(".lock"));
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        // No lock to be had (a folder that cannot be written): the socket
        // probe alone decides, as it did before there was a lock.
        Log::warning(QStringLiteral("Startup"),
                     QStringLiteral("Single instance: cannot open the lock file: %1").arg(qt_error_string(errno)));
        return true;
    }
    int result = 0;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        ::close(fd);
        return false;
    }
    m_lockFd = fd;
    return true;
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
    if (m_server.isListening())
        return true;
    // The probe, the removal of a stale name and the listen happen under the
    // lock: two starts at the same moment cannot both find the name free.
    if (!takeLock())
        return false;
    // Ask first: listening would quietly replace the socket of a running instance.
    QLocalSocket probe;
    probe.connectToServer(m_name);
    if (probe.waitForConnected(500)) {
        if (m_lockFd >= 0) {
            ::close(m_lockFd);
            m_lockFd = -1;
        }
        return false;
    }
    if (const std::function<void()> hook = betweenProbeAndListen())
        hook();
    // Nobody answers: a socket left by an instance that ended without closing it.
    QLocalServer::removeServer(m_name);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (m_server.listen(m_name))
        return true;
    if (m_lockFd < 0)
        return false;
    Log::warning(QStringLiteral("Startup"),
                 QStringLiteral("Single instance: cannot listen on %1: %2").arg(m_name, m_server.errorString()));
    return true;
}

bool SingleInstance::becomePrimaryOrHandOver(const QList<QUrl>& urls, bool* answered, int patienceMs)
{
    if (answered)
        *answered = true;
    QElapsedTimer waited;
    waited.start();
    while (!becomePrimary()) {
        if (handOver(urls))
            return false;
        // The lock's holder took no files: it is still starting, hung, or
        // ending (its socket closed, its lock not yet free). Try again until
        // it lets go or our patience runs out.
        if (waited.elapsed() > patienceMs) {
            if (answered)
                *answered = false;
            return false;
        }
    }
    return true;
}

bool SingleInstance::handOver(const QList<QUrl>& urls, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    // A running instance that holds the lock but has not listened yet has
    // no socket: ask again until it has one.
    for (;;) {
        socket.connectToServer(m_name);
        if (socket.waitForConnected(int(std::max<qint64>(deadline.remainingTime(), 0))))
            break;
        socket.abort();
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    if (deadline.hasExpired())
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
