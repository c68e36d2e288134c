#include "ui/components/KeyboardLayouts.h"

namespace {

// A layout's letters beyond a to z that a plain key types, and the keys of
// a second script (the US character at the same place, index for index).
struct Layout {
    const char16_t* ownLetters; // beyond a-z, each on a key of its own
    const char16_t* script;     // letters of another script…
    const char16_t* scriptKeys; // …and the US keys they lie on
};

// ЙЦУКЕН, with Latin typed by the US group on the same keys.
constexpr Layout russian{u"", u"йцукенгшщзхъфывапролджэячсмитьбюё", u"qwertyuiop[]asdfghjkl;'zxcvbnm,.`"};
constexpr Layout ukrainian{u"", u"йцукенгшщзхїфівапролджєячсмитьбюґ", u"qwertyuiop[]asdfghjkl;'zxcvbnm,.\\"};
// Turkish Q types 'ı' on the I key and 'i' beside L; Qt reads both as Key_I
// (the upper case of either is 'I'), so they count as one. A mnemonic on
// 'İ' would wait for a key no layout sends.
constexpr Layout turkish{u"çğöşü", u"ı", u"i"};
constexpr Layout german{u"äöüß", u"", u""};
constexpr Layout spanish{u"ñç", u"", u""}; // á é í ó ú are typed with a dead key
constexpr Layout portuguese{u"ç", u"", u""};
constexpr Layout french{u"éèçàù", u"", u""}; // AZERTY: the digits come with Shift, as they do for any typing
constexpr Layout italian{u"àèìòù", u"", u""}; // é needs Shift
constexpr Layout latin{u"", u"", u""};

const Layout& layoutOf(const QString& language)
{
    const QString base = language.section(QLatin1Char('-'), 0, 0).section(QLatin1Char('_'), 0, 0).toLower();
    if (base == QLatin1String("ru"))
        return russian;
    if (base == QLatin1String("uk"))
        return ukrainian;
    if (base == QLatin1String("tr"))
        return turkish;
    if (base == QLatin1String("de"))
        return german;
    if (base == QLatin1String("es"))
        return spanish;
    if (base == QLatin1String("pt"))
        return portuguese;
    if (base == QLatin1String("fr"))
        return french;
    if (base == QLatin1String("it"))
        return italian;
    return latin; // English, and the languages typed in Latin on a US layout (Japanese, Korean, Chinese)
}

qsizetype indexIn(const char16_t* letters, QChar c)
{
    for (qsizetype i = 0; letters[i]; ++i)
        if (letters[i] == c.unicode())
            return i;
    return -1;
}

} // namespace

QChar KeyboardLayouts::keyOf(QChar letter, const QString& language)
{
    const QChar c = letter.toLower();
    const Layout& layout = layoutOf(language);
    if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
        return c;
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
        return c;
    if (indexIn(layout.ownLetters, c) >= 0)
        return c;
    if (const qsizetype at = indexIn(layout.script, c); at >= 0)
        return QChar(layout.scriptKeys[at]);
    return {};
}
