#pragma once

#include "import/tags/CodePageProof.h"

#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>

// A failed chapter-file read. Domain "Sidecar" with code -1 (above the size
// cap), -2 (no encoding accepts the bytes) or -3 (not a regular file);
// domain "POSIX" with the errno value for a file-system failure.
struct SidecarReadError {
    QString domain;
    int code = 0;
    QString description;

    static inline const QString sidecarDomain = QStringLiteral("Sidecar");
    static inline const QString posixDomain = QStringLiteral("POSIX");
    enum Code { tooLarge = -1, undecodable = -2, notRegularFile = -3 };

    bool operator==(const SidecarReadError&) const = default;
};

struct SidecarReadResult {
    std::optional<QString> text;
    SidecarReadError error; // meaningful when there is no text

    bool ok() const { return text.has_value(); }
};

namespace SidecarFileReader {

// Files above this size are refused (1000 × 1024 bytes).
inline constexpr std::int64_t sizeCap = 1'024'000;

// The code page of the album a chapter file lies beside, as its tags proved
// it: what a file that proves no page of its own is read in.
using AlbumCodePage = std::optional<CodePageProof::Verdict>;

// Reads a chapter file: regular files only (a named pipe or device is never
// opened for a blocking read), at most sizeCap bytes, decoded as decode()
// says, through the process-wide cache (a cached text is used while the
// file's size, modification time, device and inode are unchanged).
SidecarReadResult read(const QUrl& url, const AlbumCodePage& album = std::nullopt);

// A decoded chapter file and the name of the encoding it was read in
// ("UTF-8", "UTF-16LE", "Windows-1251", ...).
struct Decoded {
    QString text;
    QString encoding;
};

// Decodes bytes as Windows editors and other programs save chapter files:
// UTF-16 (little or big endian) after its byte-order mark (an odd last byte,
// half a character, dropped), UTF-8 (its byte-order mark dropped), else a
// single-byte code page: Windows-1252, or the Cyrillic Windows-1251 or the
// Central European Windows-1250 where the file's words prove it or, when
// they prove nothing, its album's tags did (CodePageProof). Each line is read
// in the proven page where that page reads it better, so a correct Western
// name beside Central European titles keeps its letters.
std::optional<Decoded> decodeNamed(const QByteArray& bytes, const AlbumCodePage& album = std::nullopt);
std::optional<QString> decode(const QByteArray& bytes, const AlbumCodePage& album = std::nullopt);

// The bytes of a chapter file whose text is no Unicode text (no byte-order
// mark, not UTF-8): evidence of its album's code page. None otherwise, or
// when it cannot be read or is larger than the size cap.
std::optional<QByteArray> singleByteText(const QString& path);

// The start of a file (a few hundred bytes, maybe cut inside a character)
// as text for a quick look: UTF-16 after its byte-order mark, else UTF-8 with
// each ill-formed sequence replaced.
QString decodePrefix(const QByteArray& bytes);

// Opens a regular file without blocking and reads at most `maxBytes` from its start.
// None when it cannot be opened, is not a regular file or cannot be read.
std::optional<QByteArray> readPrefix(const QString& path, qint64 maxBytes);

}
