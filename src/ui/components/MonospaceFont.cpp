#include "ui/components/MonospaceFont.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>

namespace MonospaceFont {

bool drawsOneWidth(const QFont& font)
{
    const QFontMetricsF metrics(font);
    const qreal narrow = metrics.horizontalAdvance(QLatin1Char('i'));
    return narrow > 0 && qAbs(metrics.horizontalAdvance(QLatin1Char('W')) - narrow) < 0.01
        && qAbs(metrics.horizontalAdvance(QLatin1Char('.')) - narrow) < 0.01;
}

QString family()
{
    static const QString chosen = [] {
        const QFont desktop = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        const QFontInfo resolved(desktop);
        if (resolved.fixedPitch() || drawsOneWidth(desktop))
            return resolved.family();
        // The desktop's choice draws proportional glyphs: the first family
        // marked fixed pitch, the common coding faces first.
        const QStringList installed = QFontDatabase::families();
        for (const char* known :
             {"DejaVu Sans Mono", "Noto Mono", "Liberation Mono", "Noto Sans Mono", "Nimbus Mono PS", "FreeMono"}) {
            const QString name = QString::fromLatin1(known);
            if (installed.contains(name) && QFontDatabase::isFixedPitch(name))
                return name;
        }
        for (const QString& name : installed)
            if (!QFontDatabase::isPrivateFamily(name) && QFontDatabase::isFixedPitch(name))
                return name;
        return resolved.family();
    }();
    return chosen;
}

QFont font(const QFont& sizeFrom)
{
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setFamilies({family()});
    mono.setStyleHint(QFont::TypeWriter);
    // Asked for as fixed pitch: the face is one width even where the font
    // file does not say so.
    mono.setFixedPitch(true);
    if (sizeFrom.pixelSize() > 0)
        mono.setPixelSize(sizeFrom.pixelSize());
    else
        mono.setPointSizeF(sizeFrom.pointSizeF());
    return mono;
}

} // namespace MonospaceFont
