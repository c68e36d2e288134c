#include "app/InterfaceFont.h"

#include "platform/Localization.h"

#include <QApplication>
#include <QWidget>

#include <fontconfig/fontconfig.h>

namespace {

// Fontconfig's language tag for an interface language code.
QByteArray fontconfigLanguage(const QString& languageCode)
{
    if (languageCode.startsWith(QLatin1String("zh-Hant")))
        return QByteArrayLiteral("zh-tw");
    if (languageCode.startsWith(QLatin1String("zh")))
        return QByteArrayLiteral("zh-cn");
    return languageCode.section(QLatin1Char('-'), 0, 0).toLower().toLatin1();
}

} // namespace

QString InterfaceFont::familyFor(const QString& family, const QString& languageCode)
{
    const QByteArray name = family.toUtf8();
    const QByteArray language = fontconfigLanguage(languageCode);
    FcPattern* pattern = FcPatternCreate();
    if (!pattern)
        return family;
    if (!name.isEmpty())
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.constData()));
    // Set before the default substitution, which would otherwise add the
    // session's language.
    if (!language.isEmpty())
        FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>(language.constData()));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    QString chosen;
    FcChar8* matched = nullptr;
    if (match && FcPatternGetString(match, FC_FAMILY, 0, &matched) == FcResultMatch && matched)
        chosen = QString::fromUtf8(reinterpret_cast<const char*>(matched));
    if (match)
        FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return chosen.isEmpty() ? family : chosen;
}

QFont InterfaceFont::forLanguage(const QFont& desktop, const QString& languageCode)
{
    QStringList families = desktop.families();
    if (families.isEmpty())
        families << desktop.family();
    const QString chosen = familyFor(families.constFirst(), languageCode);
    families.removeAll(chosen);
    families.prepend(chosen);
    QFont font = desktop;
    font.setFamilies(families);
    return font;
}

void InterfaceFont::apply(const QString& languageCode)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    // The desktop may give some kinds of widget a font of their own (menus,
    // tooltips, item views); setting the application font drops those, so
    // they are kept and set again, each with the language's family.
    struct Desktop {
        QFont font;
        QList<std::pair<const char*, QFont>> classes;
    };
    static const Desktop desktop = [] {
        Desktop d{QApplication::font(), {}};
        for (const char* name : {"QMenu", "QMenuBar", "QTipLabel", "QStatusBar", "QMdiSubWindowTitleBar",
                                 "QDockWidgetTitle", "QPushButton", "QCheckBox", "QRadioButton", "QToolButton",
                                 "QAbstractItemView", "QListView", "QHeaderView", "QComboMenuItem", "QComboLineEdit",
                                 "QSmallFont", "QMiniFont"})
            if (const QFont own = QApplication::font(name); own != d.font)
                d.classes.append({name, own});
        return d;
    }();
    const QFont font = forLanguage(desktop.font, languageCode);
    const QFont before = QApplication::font();
    if (font == before)
        return;
    QApplication::setFont(font);
    for (const auto& [name, own] : desktop.classes)
        QApplication::setFont(forLanguage(own, languageCode), name);
    // A widget with a font of its own (a bold title, a larger heading) keeps
    // the family it was made with, which was the language's then: it takes
    // the new language's family, its size and style staying.
    const QString was = before.families().value(0, before.family());
    const QString now = font.families().value(0, font.family());
    if (was == now)
        return;
    for (QWidget* widget : QApplication::allWidgets()) {
        if (!widget->testAttribute(Qt::WA_SetFont))
            continue;
        QFont own = widget->font();
        if (!(own.resolveMask() & (QFont::FamilyResolved | QFont::FamiliesResolved)))
            continue;
        QStringList families = own.families();
        if (families.isEmpty())
            families << own.family();
        if (families.constFirst() != was)
            continue;
        families.removeAll(now);
        families[0] = now;
        own.setFamilies(families);
        widget->setFont(own);
    }
}

void InterfaceFont::follow()
{
    apply(Localization::shared().language());
    static const bool connected = [] {
        QObject::connect(&Localization::shared(), &Localization::languageChanged, qApp,
                         [](const QString& code) { apply(code); });
        return true;
    }();
    Q_UNUSED(connected);
}
