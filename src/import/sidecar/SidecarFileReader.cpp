#include "import/sidecar/SidecarFileReader.h"

#include "import/sidecar/SidecarFileCache.h"
#include "import/sidecar/SidecarText.h"
#include "import/tags/CodePageText.h"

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

namespace {

enum class Utf16 { none, littleEndian, bigEndian };

Utf16 utf16ByteOrder(const QByteArray& bytes)
{
    if (bytes.startsWith("\xFF\xFE"))
        return Utf16::littleEndian;
    if (bytes.startsWith("\xFE\xFF"))
        return Utf16::bigEndian;
    return Utf16::none;
}

// The text after the byte-order mark; nothing when the rest is no whole UTF-16 text.
std::optional<QString> decodeUtf16(const QByteArray& bytes, Utf16 order)
{
    QStringDecoder decoder(order == Utf16::littleEndian ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE,
                           QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(QByteArrayView(bytes).sliced(2));
    if (decoder.hasError() || bytes.size() % 2 != 0)
        return std::nullopt;
    return text;
}

// A Windows-1252 reading, or the Cyrillic or Central European one that the
// bytes prove they are (every changed word Cyrillic; letters where
// Windows-1252 gives a control character or a sign inside a word).
std::optional<SidecarFileReader::Decoded> decodeWindows(const QByteArray& bytes)
{
    const auto western = CodePageText::decode(bytes, CodePage::windows1252);
    if (!western)
        return std::nullopt;
    for (const auto& [page, label] : {std::pair{CodePage::windows1251, "Windows-1251"},
                                      std::pair{CodePage::windows1250, "Windows-1250"}}) {
        const auto reread = CodePageText::decode(bytes, page);
        if (reread && CodePageText::provesRereadingAlone(*western, *reread, page))
            return SidecarFileReader::Decoded{*reread, QString::fromLatin1(label)};
    }
    return SidecarFileReader::Decoded{*western, QStringLiteral("Windows-1252")};
}

} // namespace

std::optional<Decoded> decodeNamed(const QByteArray& bytes)
{
    if (const Utf16 order = utf16ByteOrder(bytes); order != Utf16::none)
        if (auto text = decodeUtf16(bytes, order))
            return Decoded{*text, QString::fromLatin1(order == Utf16::littleEndian ? "UTF-16LE" : "UTF-16BE")};
    {
        QStringDecoder utf8(QStringDecoder::Utf8,
                            QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        QString text = utf8.decode(bytes);
        if (!utf8.hasError()) {
            if (text.startsWith(QChar(0xFEFF)))
                text.remove(0, 1);
            return Decoded{text, QStringLiteral("UTF-8")};
        }
    }
    if (auto windows = decodeWindows(bytes))
        return windows;
    for (const auto& [page, label] : {std::pair{CodePage::macRoman, "MacRoman"}, std::pair{CodePage::latin1, "ISO Latin-1"}})
        if (auto text = CodePageText::decode(bytes, page))
            return Decoded{*text, QString::fromLatin1(label)};
    return std::nullopt;
}

std::optional<QString> decode(const QByteArray& bytes)
{
    auto decoded = decodeNamed(bytes);
    if (!decoded)
        return std::nullopt;
    return std::move(decoded->text);
}

QString decodePrefix(const QByteArray& bytes)
{
    if (const Utf16 order = utf16ByteOrder(bytes); order != Utf16::none) {
        QStringDecoder decoder(order == Utf16::littleEndian ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE,
                               QStringDecoder::Flag::Stateless);
        // A cut inside a character leaves an odd byte or half a pair at the end: dropped.
        return decoder.decode(QByteArrayView(bytes).sliced(2, (bytes.size() - 2) & ~qsizetype(1)));
    }
    return QString::fromUtf8(bytes);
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
