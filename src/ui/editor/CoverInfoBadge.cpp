/*
 * Draws a line of facts about a cover as white text on a dark rounded capsule. setValues() stores
 * what to show and resizes the widget; pieces() turns those values into texts, and sizeHint() and
 * paintEvent() both lay out that same list with the same font and gap constants. The two walks
 * have to stay in step, because one measures the width that the other fills.
 */
#include "ui/editor/CoverInfoBadge.h"

#include "model/TextHelpers.h"

#include <QLocale>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

constexpr double kSpacing = 6;
constexpr double kBarSpace = 1.5;
constexpr double kInsetV = 4;
constexpr double kInsetH = 7;

QFont badgeFont(QFont font)
{
    font.setPixelSize(9);
    font.setWeight(QFont::Medium);
    return font;
}

} // namespace

CoverInfoBadge::CoverInfoBadge(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("editor.cover.badge"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
}

void CoverInfoBadge::setValues(std::optional<QByteArray> data, QSize pixelSize, bool isDark, bool resolutionOnly)
{
    m_data = std::move(data);
    m_pixelSize = pixelSize;
    m_isDark = isDark;
    m_resolutionOnly = resolutionOnly;
    updateGeometry();
    // The owner positions the badge by hand, so it takes its new size here and can be centred by
    // width() right after this call.
    resize(sizeHint());
    update();
}

QString CoverInfoBadge::pixelSizeText(QSize pixelSize)
{
    return QStringLiteral("%1 \u00d7 %2 px").arg(pixelSize.width()).arg(pixelSize.height());
}

QString CoverInfoBadge::formatText(const std::optional<QByteArray>& data)
{
    if (!data)
        return QStringLiteral("IMAGE");
    const std::optional<QString> ext = imageFileExtension(*data);
    return ext && !ext->isEmpty() ? ext->toUpper() : QStringLiteral("IMAGE");
}

QString CoverInfoBadge::byteSizeText(qint64 bytes)
{
    if (bytes <= 0)
        return QStringLiteral("ZERO KB");
    const QLocale c = QLocale::c();
    if (bytes < 1000000) {
        // Anything from 1 byte up counts as at least 1 KB. 999,500 bytes round to 1000 KB, which
        // fails the test below and falls through to be shown as 1.0 MB.
        const qint64 kb = std::max<qint64>(1, std::llround(double(bytes) / 1000.0));
        if (kb < 1000)
            return QStringLiteral("%1 KB").arg(kb);
    }
    const double mb = double(bytes) / 1000000.0;
    return QStringLiteral("%1 MB").arg(c.toString(mb, 'f', 1));
}

QStringList CoverInfoBadge::pieces() const
{
    QStringList p {pixelSizeText(m_pixelSize)};
    if (!m_resolutionOnly)
        p << formatText(m_data) << byteSizeText(m_data ? m_data->size() : 0);
    return p;
}

QSize CoverInfoBadge::sizeHint() const
{
    const QFontMetricsF fm(badgeFont(font()));
    double width = 0;
    const QStringList parts = pieces();
    for (int i = 0; i < parts.size(); ++i) {
        // A gap is 6 + 1.5 + 1 + 1.5 + 6 = 16 wide, the same as the steps paintEvent() takes
        // around each bar.
        if (i > 0)
            width += kSpacing + kBarSpace + 1 + kBarSpace + kSpacing;
        width += fm.horizontalAdvance(parts.at(i));
    }
    const double height = std::max(fm.height(), 11.0);
    return {int(std::ceil(width + 2 * kInsetH)), int(std::ceil(height + 2 * kInsetV))};
}

void CoverInfoBadge::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in, so that the one-pixel outline falls on whole pixels and stays inside the
    // widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath capsule;
    capsule.addRoundedRect(box, 12, 12);
    p.fillPath(capsule, QColor(0, 0, 0, int(std::lround(capsuleOpacity() * 255))));
    p.setPen(QPen(QColor(255, 255, 255, int(std::lround(0.16 * 255))), 1));
    p.drawPath(capsule);

    const QFont f = badgeFont(font());
    p.setFont(f);
    const QFontMetricsF fm(f);
    double x = kInsetH;
    const QStringList parts = pieces();
    for (int i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            x += kSpacing + kBarSpace;
            p.fillRect(QRectF(x, (height() - 11) / 2.0, 1, 11), QColor(255, 255, 255, int(std::lround(0.38 * 255))));
            x += 1 + kBarSpace + kSpacing;
        }
        p.setPen(Qt::white);
        const double w = fm.horizontalAdvance(parts.at(i));
        p.drawText(QRectF(x, 0, w + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, parts.at(i));
        x += w;
    }
}
