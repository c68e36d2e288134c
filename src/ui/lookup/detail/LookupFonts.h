#pragma once

// The text sizes of the lookup's detail pane, in pixels on a standard screen.

#include <QFont>

namespace LookupFonts {

inline QFont sized(const QFont& base, int pixelSize, QFont::Weight weight = QFont::Normal)
{
    QFont font(base);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}
inline QFont caption(const QFont& base) { return sized(base, 10); }
inline QFont headline(const QFont& base) { return sized(base, 13, QFont::DemiBold); }
inline QFont body(const QFont& base) { return sized(base, 13); }

} // namespace LookupFonts
