#pragma once
// The application's font follows the interface language, not the session's
// locale: the desktop's font, with its family as fontconfig chooses it for
// the language ("Sans Serif" is a Japanese face in Japanese and a Latin and
// Cyrillic one in Russian). A start in a language and a live switch to it
// therefore draw every text with the same faces, whichever language the
// application started in and whatever LANG the session has.

#include <QFont>
#include <QString>

namespace InterfaceFont {

// The family fontconfig prefers for `family` in the interface language
// `languageCode` ("ja", "zh-Hans"); `family` itself when fontconfig finds none.
QString familyFor(const QString& family, const QString& languageCode);

// `desktop` with its family chosen for `languageCode`; its other families
// follow as fallbacks, its size and style stay.
QFont forLanguage(const QFont& desktop, const QString& languageCode);

// Sets the application font for `languageCode` (a widget application only).
// The desktop's font is the application font as it was at the first call.
void apply(const QString& languageCode);

// Applies the active language's font now and again at every language change.
void follow();

} // namespace InterfaceFont
