#pragma once
// A dark palette as a desktop's dark theme hands it to the application:
// `light` with dark window and base colours and light texts, the rest
// (the placeholder colour among them) as `light` has it.

#include <QColor>
#include <QPalette>

inline QPalette darkDesktopPalette(const QPalette& light)
{
    QPalette dark = light;
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        dark.setColor(group, QPalette::Window, QColor(0x35, 0x35, 0x35));
        dark.setColor(group, QPalette::WindowText, QColor(0xee, 0xee, 0xee));
        dark.setColor(group, QPalette::Base, QColor(0x24, 0x24, 0x24));
        dark.setColor(group, QPalette::Text, QColor(0xee, 0xee, 0xee));
    }
    return dark;
}
