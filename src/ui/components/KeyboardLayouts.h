#pragma once
// The keys of the keyboard layout a language's users type with, as far as
// Alt and a letter go: which key a letter lies on, and whether a plain
// press of that key types it (no dead key, no AltGr, no Shift beyond the
// letter's case).
//
// A key is named by the character a US layout types there: on a Russian
// keyboard (Russian with US beside it, as such a desktop is set up) 'в' and
// 'd' lie on one key, "d", and so do 'т' and 'n'. Qt matches Alt and a
// Cyrillic letter against the Latin letter of the same key too, so two
// mnemonics on one key make both ambiguous: a press only moves the focus.

#include <QChar>
#include <QString>

namespace KeyboardLayouts {

// The key `letter` is typed with in the layout of `language` ("ru",
// "zh-Hans"…), case aside; a null QChar where that layout types it only
// with a dead key, AltGr, or not at all ('í' in Spanish, 'ы' in Ukrainian).
QChar keyOf(QChar letter, const QString& language);

} // namespace KeyboardLayouts
