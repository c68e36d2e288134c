/*
 * Supplies the About windows with text sizes, button symbols, link opening and a push button that
 * paints itself as a wrapping link. symbol() tries the desktop theme first and renders a built-in
 * drawing otherwise. The link button measures its text in heightForWidth() and draws it in
 * paintEvent() with the same padding and wrapping rules, so the height it asks for matches what it
 * paints. Resizing one link refits the fonts of that link and its siblings together, starting from
 * the fonts they had before the first fitting.
 */
#include "ui/about/AboutStyle.h"

#include "platform/Localization.h"
#include "ui/components/LinkButtonKeys.h"
#include "ui/components/LinkOpener.h"
#include "ui/components/Symbols.h"
#include "ui/components/WordFit.h"

#include <QEnterEvent>
#include <QFontInfo>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QSvgRenderer>

namespace AboutStyle {

QFont scaled(const QFont& base, double pixels, QFont::Weight weight)
{
    QFont font = base;
    // QFontInfo reports the size in pixels even when the base font was set in points, where
    // QFont::pixelSize() would give -1.
    const double body = QFontInfo(base).pixelSize() > 0 ? QFontInfo(base).pixelSize() : 13.0;
    // With a 16 px base, a caption of 10 becomes 16 * 10 / 13 = 12.3, rounded to 12 px. Nothing
    // goes below 8 px.
    font.setPixelSize(qMax(8, qRound(body * pixels / 13.0)));
    font.setWeight(weight);
    return font;
}

QFont caption(const QFont& base)
{
    return scaled(base, 10);
}

QFont callout(const QFont& base)
{
    return scaled(base, 12);
}

QFont headline(const QFont& base)
{
    return scaled(base, 13, QFont::Bold);
}

QFont caption2(const QFont& base)
{
    return scaled(base, 11);
}

int fittingHeight(const QWidget* widget, int width)
{
    QLayout* layout = widget->layout();
    if (!layout)
        return widget->sizeHint().height();
    // Brings a layout with pending changes up to date before it is measured.
    layout->activate();
    // Only a layout holding wrapping items depends on `width`; for others the plain size hint is
    // the answer.
    return layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
}

void makeSecondary(QLabel* label)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Symbols::secondary(palette));
    label->setPalette(palette);
}

namespace about_style_detail {

// 24 by 24 drawings with "currentColor" strokes.
QString drawing(const QString& name)
{
    if (name == QLatin1String("link"))
        return QStringLiteral(
            R"(<path d="M10 14a4.5 4.5 0 0 0 6.4 0l3.2-3.2a4.5 4.5 0 0 0-6.4-6.4l-1.4 1.4" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round"/>)"
            R"(<path d="M14 10a4.5 4.5 0 0 0-6.4 0l-3.2 3.2a4.5 4.5 0 0 0 6.4 6.4l1.4-1.4" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round"/>)");
    if (name == QLatin1String("envelope"))
        return QStringLiteral(
            R"(<rect x="2.5" y="5" width="19" height="14" rx="2.2" fill="none" stroke="currentColor" stroke-width="1.8"/>)"
            R"(<path d="M3.5 6.5l8.5 6.5 8.5-6.5" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linejoin="round"/>)");
    if (name == QLatin1String("doc.text"))
        return QStringLiteral(
            R"(<path d="M6 2.8h8l4.5 4.5v13.9H6z" fill="none" stroke="currentColor" stroke-width="1.7" stroke-linejoin="round"/>)"
            R"(<path d="M9 11h6.5M9 14.5h6.5M9 18h4" fill="none" stroke="currentColor" stroke-width="1.6" stroke-linecap="round"/>)");
    if (name == QLatin1String("chevron.left.forwardslash.chevron.right"))
        return QStringLiteral(
            R"(<path d="M7 7l-5 5 5 5M17 7l5 5-5 5M14 4.5l-4 15" fill="none" stroke="currentColor" stroke-width="1.9" stroke-linecap="round" stroke-linejoin="round"/>)");
    if (name == QLatin1String("safari"))
        return QStringLiteral(
            R"(<circle cx="12" cy="12" r="9.5" fill="none" stroke="currentColor" stroke-width="1.7"/>)"
            R"(<path d="M15.8 8.2l-2.3 5.3-5.3 2.3 2.3-5.3z" fill="currentColor"/>)");
    return {};
}

QString themeName(const QString& name)
{
    if (name == QLatin1String("link"))
        return QStringLiteral("insert-link");
    if (name == QLatin1String("envelope"))
        return QStringLiteral("mail-message-new");
    if (name == QLatin1String("doc.text"))
        return QStringLiteral("text-x-generic");
    if (name == QLatin1String("chevron.left.forwardslash.chevron.right"))
        return QStringLiteral("text-x-script");
    if (name == QLatin1String("safari"))
        return QStringLiteral("web-browser");
    return {};
}

} // namespace about_style_detail

QIcon symbol(const QString& name, const QColor& color)
{
    const QString theme = about_style_detail::themeName(name);
    // A theme icon keeps its own colours; `color` affects the built-in drawings only.
    if (!theme.isEmpty() && QIcon::hasThemeIcon(theme))
        return QIcon::fromTheme(theme);
    const QString body = about_style_detail::drawing(name);
    // A name without a drawing ends here as a null icon.
    if (body.isEmpty())
        return {};
    QString svg =
        QStringLiteral(R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">)") + body
        + QStringLiteral("</svg>");
    // The colour is fixed into the pixmaps, so an icon has to be made again to follow a palette
    // change. HexRgb drops the alpha, so a translucent colour is drawn opaque.
    svg.replace(QStringLiteral("currentColor"), color.name(QColor::HexRgb));
    QSvgRenderer renderer(svg.toUtf8());
    QIcon icon;
    // The drawing is rendered afresh at each size, which keeps its strokes sharper than scaling
    // one pixmap would.
    for (int size : {16, 24, 32, 48}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter);
        // Painting has to end before the pixmap is handed to the icon, since a pixmap should not
        // be copied while a painter is active on it.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

void open(const QUrl& url, const QString& title, const QString& shownAddress, QWidget* parent)
{
    if (!url.isValid() || url.isEmpty())
        return;
    // An empty `shownAddress` means the whole URL is shown; AboutView::openMail() passes the bare
    // mail address instead.
    LinkOpener::openOrShowAddress(
        url,
        {title, Localization::text("about.link.noHandler", "No program could be opened for this link. Its address:"),
         shownAddress.isEmpty() ? url.toString() : shownAddress},
        parent);
}

} // namespace AboutStyle

AboutLinkButton::AboutLinkButton(const QString& text, QWidget* parent) : QPushButton(text, parent)
{
    setFlat(true);
    // Keeps the link from becoming the default button of a dialog, which Enter would press.
    setAutoDefault(false);
    setCursor(Qt::PointingHandCursor);
    LinkButtonKeys::install(this);
    // Maximum lets a layout make the link narrower, which then wraps and grows taller, but does
    // not stretch it past sizeHint().
    QSizePolicy policy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

namespace about_style_detail {
// Room around the text: 2 px at the left, 4 at the right, 2 above and below.
constexpr int linkPaddingX = 6;
constexpr int linkPaddingY = 4;
} // namespace about_style_detail

int AboutLinkButton::textFlags(int textWidth, const QFont& font) const
{
    const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic;
    // Lines break where the language allows it (at spaces and soft hyphens,
    // between most Japanese or Chinese characters, not before a closing
    // bracket); only a word that still does not fit breaks anywhere.
    const QRect wrapped =
        QFontMetrics(font).boundingRect(QRect(0, 0, textWidth, 10000), flags | Qt::TextWordWrap, text());
    return flags | (wrapped.width() > textWidth ? Qt::TextWrapAnywhere : Qt::TextWordWrap);
}

QList<AboutLinkButton*> AboutLinkButton::linksBeside() const
{
    QList<AboutLinkButton*> links;
    // Only links with the same parent widget count as neighbours, even when they sit in nested
    // layouts; links inside a child widget do not.
    if (parentWidget())
        links = parentWidget()->findChildren<AboutLinkButton*>(Qt::FindDirectChildrenOnly);
    links.removeAll(this);
    return links;
}

QFont AboutLinkButton::fontFor(int width) const
{
    // Starts from the font before any step down, so that repeated fittings do not shrink an
    // already reduced font further.
    const auto fitted = [](const AboutLinkButton* link, int w) {
        return WordFit::fitting(link->text(), link->m_fullFont.value_or(link->font()),
                                w - about_style_detail::linkPaddingX);
    };
    // A font set in pixels reports a point size of -1, so its pixel size is compared instead.
    const auto size = [](const QFont& f) { return f.pointSizeF() > 0 ? f.pointSizeF() : double(f.pixelSize()); };
    // Links beside each other share one size: the smallest one of them needs.
    QFont font = fitted(this, width);
    // `width` may be a width the layout is only trying out for this link, while the neighbours are
    // judged at their current widths. A neighbour of zero width has no room to fit words to and is
    // skipped.
    for (const AboutLinkButton* link : linksBeside())
        if (link->width() > 0)
            if (const QFont other = fitted(link, link->width()); size(other) < size(font))
                font = other;
    return font;
}

QSize AboutLinkButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    // The rectangle is far larger than a caption and no wrap flag is set, so this measures the
    // text unwrapped. Text 80 px wide asks for 80 + 1 + 6 = 87 px.
    const QRect text =
        metrics.boundingRect(QRect(0, 0, 10000, 1000), Qt::AlignLeft | Qt::TextShowMnemonic, this->text());
    // One pixel more than the rounded text width, so the text never wraps at its own width.
    return {text.width() + 1 + about_style_detail::linkPaddingX, metrics.height() + about_style_detail::linkPaddingY};
}

QSize AboutLinkButton::minimumSizeHint() const
{
    // Four average characters are enough as a minimum because the text can wrap; a shorter text
    // needs only its own hint. At 7 px a character this is 4 * 7 + 6 = 34 px.
    const QFontMetrics metrics(font());
    return {qMin(sizeHint().width(), metrics.averageCharWidth() * 4 + about_style_detail::linkPaddingX),
            metrics.height() + about_style_detail::linkPaddingY};
}

int AboutLinkButton::heightForWidth(int width) const
{
    // A width of 6 px or less would leave zero or negative room, so at least 1 px is kept.
    const int textWidth = qMax(1, width - about_style_detail::linkPaddingX);
    const QFont font = fontFor(width);
    const QFontMetrics metrics(font);
    const QRect text = metrics.boundingRect(QRect(0, 0, textWidth, 10000), textFlags(textWidth, font), this->text());
    // One line is the least height, even for an empty text. Text measured at 34 px asks for 34 + 4
    // = 38 px.
    return qMax(text.height(), metrics.height()) + about_style_detail::linkPaddingY;
}

void AboutLinkButton::resizeEvent(QResizeEvent* event)
{
    QPushButton::resizeEvent(event);
    QList<AboutLinkButton*> links = linksBeside();
    links << this;
    // The full fonts of all the links are recorded before any font is set below; otherwise a
    // neighbour's reduced font could be taken for its full one.
    for (AboutLinkButton* link : std::as_const(links))
        if (!link->m_fullFont)
            link->m_fullFont = link->font();
    const QFont fitted = fontFor(width());
    // A new font can make the layout run again and resize the links, so those already at the
    // fitted font are left alone.
    for (AboutLinkButton* link : std::as_const(links))
        if (fitted != link->font())
            link->setFont(fitted);
}

void AboutLinkButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QFont f = font();
    // The underline goes on a copy, so the widget's own font, which the measuring uses, stays as
    // it is.
    f.setUnderline(m_hovered || hasFocus());
    painter.setFont(f);
    // The Active group is used even in an inactive window, so the link colour does not change when
    // the window loses focus.
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Link));
    // 2 px off the left and 4 off the right leave the width less 6, the same room heightForWidth()
    // measured with.
    const QRect textRect = rect().adjusted(2, 0, 2 - about_style_detail::linkPaddingX, 0);
    // Given its full width, the text stays on one line whatever the painter's
    // own measure says; narrower, it wraps as heightForWidth() measured.
    const int flags = width() >= sizeHint().width() ? Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic
                                                    : textFlags(textRect.width(), font());
    painter.drawText(textRect, flags, text());
    // QPushButton's own painting is not called, so the focus frame has to be drawn here.
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = rect();
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}

void AboutLinkButton::enterEvent(QEnterEvent* event)
{
    // The flag only matters in paintEvent(), so a repaint is requested on entering and on leaving.
    m_hovered = true;
    update();
    QPushButton::enterEvent(event);
}

void AboutLinkButton::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QPushButton::leaveEvent(event);
}
