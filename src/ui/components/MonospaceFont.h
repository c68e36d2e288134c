#pragma once

// The fixed-pitch face for patterns, paths, logs and file names, on whatever
// fonts the desktop has: the desktop's fixed font (fontconfig's "monospace")
// when its glyphs are in fact all one width, else the first installed family
// the font database marks fixed pitch. Some families fontconfig offers for
// "monospace" carry no spacing mark, so the glyphs themselves are measured.

#include <QFont>
#include <QString>

namespace MonospaceFont {

// The family chosen, worked out once per process.
QString family();

// A fixed-pitch font at `sizeFrom`'s size (the text it stands beside).
QFont font(const QFont& sizeFrom);

// Whether `font` draws every character at one width ("i" as wide as "W").
bool drawsOneWidth(const QFont& font);

} // namespace MonospaceFont
