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

} // namespace CodePageText

namespace CodePageText {

// Whether `reread` (the bytes of `original` read in `page` instead) is shown to
// be the text that was meant, so that a repair may put it in place of a text
// that could itself be right. Read as Windows-1251, every word it changes
// must become a word of Cyrillic letters, one of them at least two letters
// long: "Ïðèâåò" is proven as "Привет", while "PEÑA" read as "PEСA" is not.
// Read in another code page, no letter may turn into a sign, and some
// character that no text is written with (a control character or a sign in
// place of a letter) must turn into a letter: "£ód\u009F" is proven as "Łódź",
// "Dvoøák" (letters already) is left as it is.
bool provesRereading(const QString& original, const QString& reread, CodePage page);

} // namespace CodePageText
