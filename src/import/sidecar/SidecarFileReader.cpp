#include "import/sidecar/SidecarFileReader.h"

#include "import/sidecar/SidecarFileCache.h"
#include "import/sidecar/SidecarText.h"

#include <QFile>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Closes the descriptor when it goes out of scope.
struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

SidecarReadError posixError(int err, const QString& name)
{
    return {SidecarReadError::posixDomain, err,
            QStringLiteral("Cannot open %1: %2").arg(name, QString::fromLocal8Bit(std::strerror(err)))};
}

SidecarReadError sidecarError(int code, const QString& description)
{
    return {SidecarReadError::sidecarDomain, code, description};
}

SidecarReadError tooLarge(const QString& name, std::int64_t size)
{
    return sidecarError(SidecarReadError::tooLarge, QStringLiteral("Sidecar file too large: %1 (%2 KB > 1 MB limit)")
                                                        .arg(name)
                                                        .arg(qint64(size >> 10)));
}

// Opens for reading without blocking on a pipe or device; fails for anything
// but a regular file.
bool openRegular(const QString& path, Descriptor& d, struct stat& st, int& err, bool& notRegular)
{
    notRegular = false;
    d.fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (d.fd < 0) {
        err = errno;
        return false;
    }
    if (::fstat(d.fd, &st) != 0) {
        err = errno;
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        notRegular = true;
        return false;
    }
    return true;
}

// Reads up to `limit` bytes; false on a read error.
bool readUpTo(int fd, qint64 limit, QByteArray& out)
{
    out.clear();
    char buffer[65536];
    while (out.size() < limit) {
        const qint64 want = std::min<qint64>(sizeof buffer, limit - out.size());
        const ssize_t got = ::read(fd, buffer, size_t(want));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (got == 0)
            break;
        out.append(buffer, qsizetype(got));
    }
    return true;
}

}

namespace SidecarFileReader {

std::optional<QString> decode(const QByteArray& bytes)
{
    {
        QStringDecoder utf8(QStringDecoder::Utf8,
                            QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        QString text = utf8.decode(bytes);
        if (!utf8.hasError()) {
            if (text.startsWith(QChar(0xFEFF)))
                text.remove(0, 1);
            return text;
        }
    }
    for (const char* name : {"windows-1252", "macintosh", "ISO-8859-1"}) {
        QStringDecoder decoder(name, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        if (!decoder.isValid())
            continue;
        QString text = decoder.decode(bytes);
        if (!decoder.hasError())
            return text;
    }
    return std::nullopt;
}

std::optional<QByteArray> readPrefix(const QString& path, qint64 maxBytes)
{
    Descriptor d;
    struct stat st {};
    int err = 0;
    bool notRegular = false;
    if (!openRegular(path, d, st, err, notRegular))
        return std::nullopt;
    QByteArray bytes;
    if (!readUpTo(d.fd, maxBytes, bytes))
        return std::nullopt;
    return bytes;
}

SidecarReadResult read(const QUrl& url)
{
    const QString path = url.toLocalFile();
    const QString name = SidecarText::lastPathComponent(url);
    SidecarReadResult result;

    Descriptor d;
    struct stat st {};
    int err = 0;
    bool notRegular = false;
    if (!openRegular(path, d, st, err, notRegular)) {
        result.error = notRegular ? sidecarError(SidecarReadError::notRegularFile,
                                                 QStringLiteral("Not a regular file: %1").arg(name))
                                  : posixError(err, name);
        return result;
    }

    const SidecarFileStamp stamp{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::int64_t(st.st_size),
                                 std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
    if (auto cached = SidecarFileCache::shared().text(url, stamp)) {
        result.text = *cached;
        return result;
    }

    if (std::int64_t(st.st_size) > sizeCap) {
        result.error = tooLarge(name, std::int64_t(st.st_size));
        return result;
    }

    // One byte more than the cap tells a file that grew since it was measured.
    QByteArray bytes;
    if (!readUpTo(d.fd, sizeCap + 1, bytes)) {
        result.error = posixError(errno, name);
        return result;
    }
    if (bytes.size() > sizeCap) {
        struct stat now {};
        const std::int64_t size = ::fstat(d.fd, &now) == 0 ? std::int64_t(now.st_size) : bytes.size();
        result.error = tooLarge(name, std::max<std::int64_t>(size, bytes.size()));
        return result;
    }

    auto text = decode(bytes);
    if (!text) {
        result.error = sidecarError(SidecarReadError::undecodable,
                                    QStringLiteral("Cannot decode %1: unsupported encoding").arg(name));
        return result;
    }
    SidecarFileCache::shared().store(*text, url, stamp);
    result.text = *text;
    return result;
}

}
