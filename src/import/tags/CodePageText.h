#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Strict conversions between text and the single-byte code pages that tag
// text is commonly mis-decoded with. Every conversion stops at the first
// character or byte the code page cannot represent and then gives nothing.
enum class CodePage {
    latin1,       // ISO 8859-1
    windows1250,  // Central European
    windows1251,  // Cyrillic
    windows1252,  // Western
    macRoman,     // Mac OS Roman
};

namespace CodePageText {

// The converter name of a code page ("windows-1251").
const char* name(CodePage page);

// Encodes `text` without loss; nothing when a character has no byte in `page`.
std::optional<QByteArray> encode(const QString& text, CodePage page);

// Decodes `bytes`; nothing when a byte is undefined in `page`.
std::optional<QString> decode(const QByteArray& bytes, CodePage page);

// Decodes well-formed UTF-8; nothing for ill-formed input.
std::optional<QString> decodeUtf8(const QByteArray& bytes);

// A text read byte for byte as ISO 8859-1 (an ID3v1 field, an ID3v2 frame of
// text encoding 0) as the Windows-1252 that its writers meant: what Latin-1
// calls the C1 control characters U+0080..U+009F are Windows-1252's
// punctuation and letters ("\u0096" is "–", "\u0092" is "’"). The five bytes
// that Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) stay as
// they were read, for a repair that proves another code page.
QString asWindows1252(const QString& latin1Reading);

// The bytes a single-byte reading came from: the text encoded as ISO 8859-1,
// or, for a text read through asWindows1252, as Windows-1252. Nothing for a
// text that neither reading can give.
std::optional<QByteArray> singleByteForm(const QString& text);

// Whether the text holds a C1 control character (U+0080..U+009F).
bool hasC1Controls(const QString& text);
// The text with each C1 control character replaced by a space, as the tag
// sanitiser does with every control character it does not keep.
QString withoutC1Controls(const QString& text);

} // namespace CodePageText
