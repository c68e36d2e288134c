/*
 * Reads small chapter files from disk and turns their bytes into text. A file is opened without
 * blocking, checked to be regular and measured through the same descriptor, then looked up in the
 * shared cache, and only on a miss is it read and decoded. Decoding tries a UTF-16 mark, then
 * strict UTF-8, then single-byte code pages. Prefix reading for the folder scan uses the same
 * opening step but bypasses the cache.
 */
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
    // The size is rounded down to whole KB, so 1,048,577 bytes print as 1024 KB. The limit in the
    // message is literal text, not derived from sizeCap.
    return sidecarError(SidecarReadError::tooLarge, QStringLiteral("Sidecar file too large: %1 (%2 KB > 1 MB limit)")
                                                        .arg(name)
                                                        .arg(qint64(size >> 10)));
}

// Opens for reading without blocking on a pipe or device; fails for anything
// but a regular file.
bool openRegular(const QString& path, Descriptor& d, struct stat& st, int& err, bool& notRegular)
{
    notRegular = false;
    // Without O_NONBLOCK, opening a pipe that has no writer would hang the thread.
    d.fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (d.fd < 0) {
        err = errno;
        return false;
    }
    // Asks the open descriptor, not the path, so the file checked is the one read even if the path
    // is replaced meanwhile. On failure the descriptor is closed by its owner in the caller.
    if (::fstat(d.fd, &st) != 0) {
        err = errno;
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        // err is left untouched here, so callers must look at notRegular before they use err.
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
        // Bounds the last read so that the result never exceeds the limit.
        const qint64 want = std::min<qint64>(sizeof buffer, limit - out.size());
        const ssize_t got = ::read(fd, buffer, size_t(want));
        if (got < 0) {
            // A signal interrupted the call before any data arrived, so it is tried again. A short
            // read is not the end either; only zero bytes are.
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

// Any result but none guarantees at least two bytes, which the slices that skip the mark depend
// on: nine bytes leave seven after it, cut to six.
Utf16 utf16ByteOrder(const QByteArray& bytes)
{
    if (bytes.startsWith("\xFF\xFE"))
        return Utf16::littleEndian;
    if (bytes.startsWith("\xFE\xFF"))
        return Utf16::bigEndian;
    return Utf16::none;
}

// The text after the byte-order mark. An odd last byte (a file cut inside a
// character) is dropped, and a half surrogate pair becomes U+FFFD: after its
// mark the file is UTF-16 whatever else it holds.
QString decodeUtf16(const QByteArray& bytes, Utf16 order)
{
    QStringDecoder decoder(order == Utf16::littleEndian ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE,
                           QStringDecoder::Flag::Stateless);
    return decoder.decode(QByteArrayView(bytes).sliced(2, (bytes.size() - 2) & ~qsizetype(1)));
}

// Returns none on any invalid sequence, which sends the caller on to the single-byte pages. Pure
// ASCII and empty input are valid UTF-8 and stop here.
std::optional<QString> decodeUtf8(const QByteArray& bytes)
{
    // The flag keeps a leading mark as U+FEFF, and exactly one is then removed below.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        return std::nullopt;
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

// The file's lines, each without its line end.
QList<QByteArrayView> linesOf(const QByteArray& bytes)
{
    QList<QByteArrayView> lines;
    qsizetype start = 0;
    // Runs one step past the last byte to emit the final line. Each CR and LF ends a line on its
    // own, so "a\r\nb" gives "a", an empty line and "b".
    for (qsizetype i = 0; i <= bytes.size(); ++i) {
        if (i == bytes.size() || bytes.at(i) == '\n' || bytes.at(i) == '\r') {
            lines.append(QByteArrayView(bytes).sliced(start, i - start));
            start = i + 1;
        }
    }
    return lines;
}

const char* pageLabel(CodePage page)
{
    switch (page) {
    case CodePage::windows1250:
        return "Windows-1250";
    case CodePage::windows1251:
        return "Windows-1251";
    default:
        return "Windows-1252";
    }
}

// A single-byte file: in the page its own words prove, else in the album's,
// line by line where that page reads the line better; else Windows-1252.
SidecarFileReader::Decoded decodeSingleByte(const QByteArray& bytes, const SidecarFileReader::AlbumCodePage& album)
{
    const QList<QByteArrayView> lines = linesOf(bytes);
    CodePageProof::Evidence evidence;
    for (QByteArrayView line : lines)
        evidence.addBytes(line.toByteArray());
    // The file's own evidence outranks the album's page.
    const std::optional<CodePageProof::Verdict> verdict = evidence.verdict() ? evidence.verdict() : album;
    QString text;
    text.reserve(bytes.size());
    CodePage used = CodePage::windows1252;
    qsizetype at = 0;
    for (QByteArrayView line : lines) {
        const QByteArray lineBytes = line.toByteArray();
        const QString read = CodePageProof::read(lineBytes, verdict);
        // The page is named only if it changed the reading of at least one line; otherwise the
        // label stays Windows-1252.
        if (verdict && read != CodePageProof::read(lineBytes, std::nullopt))
            used = verdict->page;
        text += read;
        at += line.size();
        // Puts back the very byte that ended the line, so CR LF pairs survive. After the last line
        // the position equals the size and nothing is added.
        if (at < bytes.size())
            text += QChar(uchar(bytes.at(at++)));
    }
    return {text, QString::fromLatin1(pageLabel(used))};
}

} // namespace

std::optional<Decoded> decodeNamed(const QByteArray& bytes, const AlbumCodePage& album)
{
    if (const Utf16 order = utf16ByteOrder(bytes); order != Utf16::none)
        return Decoded{decodeUtf16(bytes, order), QString::fromLatin1(order == Utf16::littleEndian ? "UTF-16LE" : "UTF-16BE")};
    // Must come before the single-byte step, which has no failure to report and would take UTF-8
    // text as well.
    if (auto text = decodeUtf8(bytes))
        return Decoded{*text, QStringLiteral("UTF-8")};
    return decodeSingleByte(bytes, album);
}

std::optional<QString> decode(const QByteArray& bytes, const AlbumCodePage& album)
{
    auto decoded = decodeNamed(bytes, album);
    if (!decoded)
        return std::nullopt;
    return std::move(decoded->text);
}

std::optional<QByteArray> singleByteText(const QString& path)
{
    // One byte beyond the cap is enough to tell an oversized file from one that just fits.
    auto bytes = readPrefix(path, sizeCap + 1);
    if (!bytes || bytes->size() > sizeCap || utf16ByteOrder(*bytes) != Utf16::none || decodeUtf8(*bytes))
        return std::nullopt;
    return bytes;
}

QString decodePrefix(const QByteArray& bytes)
{
    if (const Utf16 order = utf16ByteOrder(bytes); order != Utf16::none) {
        QStringDecoder decoder(order == Utf16::littleEndian ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE,
                               QStringDecoder::Flag::Stateless);
        // A cut inside a character leaves an odd byte or half a pair at the end: dropped.
        return decoder.decode(QByteArrayView(bytes).sliced(2, (bytes.size() - 2) & ~qsizetype(1)));
    }
    // Lenient on purpose, unlike decodeUtf8: a prefix may end inside a character, and strict
    // decoding would then reject the whole text.
    return QString::fromUtf8(bytes);
}

// A file shorter than maxBytes comes back whole. An empty one gives an empty array, not none, so
// callers that need content must test for both.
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

namespace {

// The album's page as the cache tells readings apart.
std::uint64_t readingKey(const AlbumCodePage& album)
{
    if (!album)
        return 0;
    // Adding one keeps a page whose enum value is 0 apart from the key 0 that means no album page.
    return (std::uint64_t(int(album->page)) + 1) << 32 | album->languages;
}

} // namespace

SidecarReadResult read(const QUrl& url, const AlbumCodePage& album)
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

    // Taken before the content is read, so if the file's size or time changes later, the next call
    // gets a different stamp and misses the cache.
    const SidecarFileStamp stamp{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::int64_t(st.st_size),
                                 std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                                 readingKey(album)};
    // A hit skips the size check as well, because only texts that passed it are stored.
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
        // errno still belongs to the failed read, so no other call may come between.
        result.error = posixError(errno, name);
        return result;
    }
    if (bytes.size() > sizeCap) {
        struct stat now {};
        // Measured again for the message, since the first size was within the cap. The larger of
        // this and the bytes read is reported.
        const std::int64_t size = ::fstat(d.fd, &now) == 0 ? std::int64_t(now.st_size) : bytes.size();
        result.error = tooLarge(name, std::max<std::int64_t>(size, bytes.size()));
        return result;
    }

    auto text = decode(bytes, album);
    if (!text) {
        result.error = sidecarError(SidecarReadError::undecodable,
                                    QStringLiteral("Cannot decode %1: unsupported encoding").arg(name));
        return result;
    }
    // Only successes are cached; a failed file is tried afresh on each call.
    SidecarFileCache::shared().store(*text, url, stamp);
    result.text = *text;
    return result;
}

}
