/*
 * Builds a titled section of text, link buttons and an optional logo and footer, and draws a logo
 * badge from a picture or, without one, from text. The section's constructor lays everything out
 * once; its paintEvent() then fills a rounded frame from the geometry the layout gave m_box. The
 * badge loads its picture in the constructor, and sizeHint() and paintEvent() both follow from
 * whether m_image is null.
 */
#include "ui/about/AttributionSection.h"

#include "platform/Localization.h"
#include "ui/about/AboutStyle.h"
#include "ui/components/Symbols.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

// The link list is moved into m_links before the buttons are made from it. A given logo or footer
// is reparented to m_box, which from then on deletes it.
AttributionSectionView::AttributionSectionView(const QString& title, const QString& description,
                                               std::vector<AttributionLink> links, LogoPlacement logoPlacement,
                                               QWidget* logo, QWidget* footer, QWidget* parent)
    : QWidget(parent), m_links(std::move(links))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    m_title = new QLabel(title, this);
    m_title->setObjectName(QStringLiteral("section.title"));
    m_title->setFont(AboutStyle::headline(font()));
    m_title->setAccessibleName(title);
    m_title->setAccessibleDescription(Localization::text("a11y.header", "Heading"));
    column->addWidget(m_title);

    // The box is painted by this widget (see paintEvent) behind m_box.
    m_box = new QWidget(this);
    m_box->setObjectName(QStringLiteral("section.box"));
    auto* box = new QVBoxLayout(m_box);
    box->setContentsMargins(12, 12, 12, 12);
    box->setSpacing(8);
    column->addWidget(m_box);

    m_description = new QLabel(description, m_box);
    m_description->setObjectName(QStringLiteral("section.description"));
    m_description->setFont(AboutStyle::callout(font()));
    m_description->setWordWrap(true);
    m_description->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_description->setTextInteractionFlags(Qt::TextSelectableByMouse);
    AboutStyle::makeSecondary(m_description);

    if (logoPlacement == LogoPlacement::above) {
        if (logo) {
            logo->setParent(m_box);
            box->addWidget(logo, 0, Qt::AlignLeft);
        }
        box->addWidget(m_description);
    } else {
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        row->addWidget(m_description, 1, Qt::AlignTop);
        if (logo) {
            logo->setParent(m_box);
            row->addWidget(logo, 0, Qt::AlignTop);
        }
        box->addLayout(row);
    }

    if (!m_links.empty()) {
        auto* buttons = new QHBoxLayout;
        buttons->setContentsMargins(0, 4, 0, 0);
        buttons->setSpacing(12);
        const QFont captionFont = AboutStyle::caption(font());
        for (const AttributionLink& link : m_links) {
            auto* button = new QPushButton(link.title, m_box);
            button->setObjectName(QStringLiteral("section.link"));
            button->setFont(captionFont);
            button->setAutoDefault(false);
            button->setIcon(AboutStyle::symbol(link.systemImage, palette().color(QPalette::ButtonText)));
            // The icon is a square as high as one line of the caption font, so it scales with the
            // text.
            const int side = QFontMetrics(captionFont).height();
            button->setIconSize(QSize(side, side));
            button->setToolTip(link.tooltip);
            button->setAccessibleName(link.a11yLabel);
            button->setAccessibleDescription(link.a11yHint);
            // The lambda holds its own copy of the action, so a click does not reach into m_links.
            // An empty function is skipped, since calling one would throw.
            const auto action = link.action;
            connect(button, &QPushButton::clicked, this, [action] {
                if (action)
                    action();
            });
            buttons->addWidget(button);
            m_buttons.push_back(button);
        }
        buttons->addStretch(1);
        box->addLayout(buttons);
    }

    if (footer) {
        footer->setParent(m_box);
        box->addWidget(footer);
    }
}

void AttributionSectionView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = Symbols::secondary(palette());
    // A tenth of the colour's own opacity: an alpha of 0.5 becomes 0.05.
    fill.setAlphaF(fill.alphaF() * 0.1);
    QPainterPath path;
    // m_box is a direct child, so its geometry is already in this widget's coordinates. Children
    // are painted after their parent, which puts the fill behind the texts.
    path.addRoundedRect(QRectF(m_box->geometry()), 8, 8);
    painter.fillPath(path, fill);
}

TMDBLogoView::TMDBLogoView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("tmdb.logo"));
    // The picture is an application resource when a build ships one.
    const QString asset = QStringLiteral(":/images/TMDBLogo.png");
    // A missing file leaves m_image null, and so does one that fails to load; both lead to the
    // text badge.
    if (QFile::exists(asset))
        m_image.load(asset);
    setAccessibleName(Localization::text("The Movie Database", "The Movie Database"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QFont TMDBLogoView::badgeFont() const
{
    QFont f = AboutStyle::scaled(font(), 15, QFont::Black);
    f.setStyleHint(QFont::SansSerif);
    return f;
}

QSize TMDBLogoView::sizeHint() const
{
    if (!m_image.isNull()) {
        const int height = 44;
        // A 200 by 100 picture gives 200 * 44 / 100 = 88 by 44. The inner qMax keeps the divisor
        // from being zero, the outer one keeps a very narrow picture at least one pixel wide.
        return {qMax(1, m_image.width() * height / qMax(1, m_image.height())), height};
    }
    const QSize text = QFontMetrics(badgeFont()).size(0, Localization::text("TMDB", "TMDB"));
    // Leaves 10 pixels at each side and 4 above and below, as the text is painted centred.
    return {text.width() + 20, text.height() + 8};
}

void TMDBLogoView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!m_image.isNull()) {
        // Stretches the picture to the whole widget; the proportions hold when a layout keeps to
        // sizeHint(), as the fixed size policy asks.
        painter.drawPixmap(rect(), m_image);
        return;
    }
    QLinearGradient gradient(rect().topLeft(), rect().topRight());
    gradient.setColorAt(0, QColor(1, 180, 228));
    gradient.setColorAt(1, QColor(144, 206, 161));
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 5, 5);
    painter.fillPath(path, gradient);
    painter.setPen(Qt::white);
    painter.setFont(badgeFont());
    painter.drawText(rect(), Qt::AlignCenter, Localization::text("TMDB", "TMDB"));
}
