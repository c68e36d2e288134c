#pragma once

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

// Reads a chapter file: regular files only (a named pipe or device is never
// opened for a blocking read), at most sizeCap bytes, decoded as decode()
// says, through the process-wide cache (a cached text is used while the
// file's size, modification time, device and inode are unchanged).
SidecarReadResult read(const QUrl& url);

// A decoded chapter file and the name of the encoding it was read in
// ("UTF-8", "UTF-16LE", "Windows-1251", ...).
struct Decoded {
    QString text;
    QString encoding;
};

// Decodes bytes as Windows editors and other programs save chapter files:
// UTF-16 (little or big endian) after its byte-order mark, UTF-8 (its
// byte-order mark dropped), else Windows-1252 — or, where the text itself
// proves it (as the tag repair proves a code page), the Cyrillic Windows-1251
// or the Central European Windows-1250 — and last Mac OS Roman or ISO Latin-1.
std::optional<Decoded> decodeNamed(const QByteArray& bytes);
std::optional<QString> decode(const QByteArray& bytes);

// The start of a file (a few hundred bytes, maybe cut inside a character)
// as text for a quick look: UTF-16 after its byte-order mark, else UTF-8 with
// each ill-formed sequence replaced.
QString decodePrefix(const QByteArray& bytes);

// Opens a regular file without blocking and reads at most `maxBytes` from its start.
// None when it cannot be opened, is not a regular file or cannot be read.
std::optional<QByteArray> readPrefix(const QString& path, qint64 maxBytes);

}
