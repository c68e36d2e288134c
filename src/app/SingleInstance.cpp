#include "app/SingleInstance.h"

#include "platform/Log.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How long before a later start gives up the running instance must have read
// its request to act on it.
constexpr qint64 handOverMarginMs = 250;

QString applicationDataFolder() { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); }

// The folder as the file system resolves it, made when missing: one folder
// reached by two paths gives one name.
QString resolvedFolder(const QString& folder)
{
    QDir().mkpath(folder);
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QFileInfo(folder).absoluteFilePath()) : canonical;
}

// A folder only this user can enter.
bool privateToUser(const QString& path)
{
    struct stat info {};
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode)
        && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

} // namespace

SingleInstance::SingleInstance(QObject* parent) : SingleInstance(QString(), applicationDataFolder(), parent) {}

SingleInstance::SingleInstance(QString key, QString dataFolder, QObject* parent) : QObject(parent)
{
    const QString folder = dataFolder.isEmpty() ? QString() : resolvedFolder(dataFolder);
    const QString base = !key.isEmpty() ? key : keyFor(folder.isEmpty() ? applicationDataFolder() : folder);
    const QString leaf = QStringLiteral("tolvane-")
        + QString::fromLatin1(QCryptographicHash::hash(base.toUtf8(), QCryptographicHash::Sha256).toHex().left(24));
    m_name = socketFolder() + QLatin1Char('/') + leaf;
    m_lockPath = folder.isEmpty() ? m_name + QStringLiteral(".lock") : folder + QStringLiteral("/instance.lock");
    // A data folder that cannot be written (read-only) has the lock in the
    // user's cache instead, named for the data folder, so that starts with
    // other runtime folders still find one another there.
    if (!folder.isEmpty())
        m_fallbackLockPath = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QLatin1Char('/') + leaf
            + QStringLiteral(".lock");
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
    int fd = ::open(QFile::encodeName(m_lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && !m_fallbackLockPath.isEmpty()) {
        Log::warning(QStringLiteral("Startup"), QStringLiteral("Single instance: cannot open the lock file: %1; "
                                                               "using one in the cache folder")
                                                    .arg(qt_error_string(errno)));
        QDir().mkpath(QFileInfo(m_fallbackLockPath).path());
        fd = ::open(QFile::encodeName(m_fallbackLockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                    0600);
    }
    if (fd < 0) {
        // No lock to be had anywhere: the socket probe alone decides, as it
        // did before there was a lock.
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
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // Socket paths are limited to about 100 bytes.
    if (privateToUser(runtime) && runtime.size() < 60)
        return runtime;
    const QString own = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/run");
    QDir().mkpath(own);
    QFile::setPermissions(own, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return own;
}

QString SingleInstance::defaultKey() { return keyFor(applicationDataFolder()); }

QString SingleInstance::keyFor(const QString& dataFolder)
{
    return qEnvironmentVariable("USER") + QLatin1Char('|') + resolvedFolder(dataFolder);
}

void SingleInstance::publishName()
{
    if (m_lockFd < 0)
        return;
    const QByteArray line = QFile::encodeName(m_name) + '\n';
    if (::ftruncate(m_lockFd, 0) != 0 || ::pwrite(m_lockFd, line.constData(), size_t(line.size()), 0) != line.size())
        Log::warning(QStringLiteral("Startup"),
                     QStringLiteral("Single instance: cannot name the socket in the lock file: %1")
                         .arg(qt_error_string(errno)));
}

QString SingleInstance::runningServerName() const { return runningServerNames().constFirst(); }

QStringList SingleInstance::runningServerNames() const
{
    QStringList names;
    for (const QString& path : {m_lockPath, m_fallbackLockPath}) {
        QFile lock(path);
        if (path.isEmpty() || !lock.open(QIODevice::ReadOnly))
            continue;
        const QString named = QFile::decodeName(lock.read(4096).split('\n').value(0));
        // Only a socket in a folder private to this user is taken at its word.
        const QFileInfo socket(named);
        if (!named.isEmpty() && socket.isAbsolute() && privateToUser(socket.path()) && !names.contains(named))
            names << named;
    }
    // A lock file that names a socket of an earlier run (one its holder
    // could not rewrite, in a read-only data folder) must not hide the
    // instance that listens under this start's own name.
    if (!names.contains(m_name))
        names << m_name;
    return names;
}

bool SingleInstance::anotherAnswers() const
{
    for (const QString& name : runningServerNames()) {
        QLocalSocket probe;
        probe.connectToServer(name);
        if (probe.waitForConnected(500))
            return true;
    }
    return false;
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
    if (anotherAnswers()) {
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
    if (m_server.listen(m_name)) {
        publishName();
        return true;
    }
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
    for (bool connected = false; !connected;) {
        const QStringList names = runningServerNames();
        for (const QString& name : names) {
            socket.connectToServer(name);
            // The last name waits out the deadline; the ones before it
            // answer at once or not at all.
            const int wait = name == names.constLast() ? int(std::max<qint64>(deadline.remainingTime(), 0)) : 100;
            if ((connected = socket.waitForConnected(wait)))
                break;
            socket.abort();
        }
        if (connected)
            break;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    if (deadline.hasExpired())
        return false;
    // The files are for now only: a running instance that reads them after
    // this start has given up (it was hung) leaves them, since this start
    // has told its user that they were not opened.
    const qint64 until = QDateTime::currentMSecsSinceEpoch() + timeoutMs - handOverMarginMs;
    QByteArray payload = "OPEN " + QByteArray::number(until) + '\n';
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
            const QList<QByteArray> opening = lines.isEmpty() ? QList<QByteArray>() : lines.first().split(' ');
            if (opening.isEmpty() || opening.first() != "OPEN" || opening.size() > 2) {
                socket->abort();
                return;
            }
            bool timed = false;
            const qint64 until = opening.size() == 2 ? opening[1].toLongLong(&timed) : 0;
            if (opening.size() == 2 && !timed) {
                socket->abort();
                return;
            }
            if (timed && QDateTime::currentMSecsSinceEpoch() > until) {
                // Its start gave up waiting for this instance and told its
                // user so: nothing of it is opened behind the user's back.
                Log::warning(QStringLiteral("Startup"),
                             QStringLiteral("Single instance: a later start's request came after it had given up; "
                                            "its %1 file(s) are not opened")
                                 .arg(std::max<qsizetype>(lines.size() - 3, 0)));
                buffer->clear();
                socket->write("LATE\n");
                socket->flush();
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
