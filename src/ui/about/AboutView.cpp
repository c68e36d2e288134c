/*
 * Builds the content of the About window in its constructor: the icon with the origin row on the
 * left; the name, version, maker and links on the right. Parts of the configuration that are
 * absent get no widgets, and the spacing that belongs to them is left out as well. Clicks lead
 * through openWebsite(), openMail() or a link's stored URL to AboutStyle::open(), which opens the
 * address or shows it when no program answers.
 */
#include "ui/about/AboutView.h"

#include "platform/BuildInfo.h"
#include "platform/Localization.h"
#include "ui/about/AboutStyle.h"
#include "ui/components/LinkButtonKeys.h"
#include "ui/components/Symbols.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

namespace about_view_detail {

// Also the fixed width of the left column and the greatest width of the origin row, so a long
// origin line wraps instead of pushing the right column aside.
constexpr int iconSize = 128;

QToolButton* symbolButton(const QString& symbol, const char* objectName, const QString& tooltip,
                          const QString& accessibleName, const QFont& font, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QLatin1String(objectName));
    button->setAutoRaise(true);
    // A tool button takes the focus by Tab only unless told otherwise; this adds focus by click.
    button->setFocusPolicy(Qt::StrongFocus);
    button->setCursor(Qt::PointingHandCursor);
    LinkButtonKeys::install(button);
    // The icon is as tall as a line of the given font, so it grows with the text beside it.
    const int side = QFontMetrics(font).height();
    button->setIconSize(QSize(side, side));
    button->setIcon(AboutStyle::symbol(symbol, Symbols::secondary(parent->palette())));
    button->setToolTip(tooltip);
    // The button has no text, so this name is what a screen reader can announce.
    button->setAccessibleName(accessibleName);
    return button;
}

QPixmap applicationIcon(const QWidget* widget)
{
    const QIcon icon = QApplication::windowIcon();
    // Without an application icon the label stays empty but keeps its fixed size, so the columns
    // do not move.
    if (icon.isNull())
        return {};
    // The icon is requested in device pixels: at a ratio of 2, the 128 px label gets a pixmap of
    // up to 256 px.
    const qreal ratio = widget->screen() ? widget->screen()->devicePixelRatio() : widget->devicePixelRatio();
    return icon.pixmap(QSize(iconSize, iconSize), ratio);
}

} // namespace about_view_detail

AboutView::AboutView(const AboutConfig& config, const AppBundleInfo& bundle, MailComposer composeMail, QWidget* parent)
    : QWidget(parent), m_config(config), m_composeMail(std::move(composeMail))
{
    setObjectName(QStringLiteral("about.view"));
    setAutoFillBackground(true);

    auto* columns = new QHBoxLayout(this);
    columns->setSpacing(20);
    // The icon column stands 8 px higher than the text column.
    columns->setContentsMargins(24, 12 - 8, 24, 25);
    columns->setAlignment(Qt::AlignTop);

    // Left: the icon and the origin row.
    auto* left = new QVBoxLayout;
    left->setSpacing(2);
    left->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("about.icon"));
    icon->setFixedSize(about_view_detail::iconSize, about_view_detail::iconSize);
    icon->setPixmap(about_view_detail::applicationIcon(this));
    icon->setScaledContents(false);
    icon->setAlignment(Qt::AlignCenter);
    auto* shadow = new QGraphicsDropShadowEffect(icon);
    shadow->setColor(QColor(0, 0, 0, 84));
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 2);
    // The label takes ownership of the effect.
    icon->setGraphicsEffect(shadow);
    left->addWidget(icon, 0, Qt::AlignHCenter);

    // The website and mail buttons belong to this row, so a configuration without an origin credit
    // shows neither of them.
    if (const AboutConfig::Credit* origin = m_config.firstCredit(AboutConfig::Credit::Role::madeIn)) {
        const QFont captionFont = AboutStyle::caption(font());
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* line = new QLabel(origin->name, this);
        line->setObjectName(QStringLiteral("about.origin"));
        line->setFont(captionFont);
        line->setWordWrap(true);
        line->setAlignment(Qt::AlignCenter);
        AboutStyle::makeSecondary(line);
        // The text takes the width the two buttons leave over and wraps within it.
        row->addWidget(line, 1);
        const QString websiteText = Localization::text("about.website", "Open Website");
        auto* website = about_view_detail::symbolButton(QStringLiteral("link"), "about.website",
                                                        Localization::text("about.website.tooltip", "Open Website"),
                                                        websiteText, captionFont, this);
        connect(website, &QToolButton::clicked, this, &AboutView::openWebsite);
        row->addWidget(website, 0, Qt::AlignVCenter);
        const QString address = supportAddress();
        // The translated texts carry "%@", which QString::arg() does not know as a marker, so it
        // is replaced by hand.
        auto* mail = about_view_detail::symbolButton(
            QStringLiteral("envelope"), "about.email",
            Localization::text("about.email.tooltip.format", "Email: %@").replace(QStringLiteral("%@"), address),
            Localization::text("about.email.format", "Email: %@").replace(QStringLiteral("%@"), address), captionFont,
            this);
        connect(mail, &QToolButton::clicked, this, &AboutView::openMail);
        row->addWidget(mail, 0, Qt::AlignVCenter);
        // A layout cannot be given a maximum width, so the row is wrapped in a widget that can.
        auto* rowBox = new QWidget(this);
        rowBox->setObjectName(QStringLiteral("about.originRow"));
        rowBox->setLayout(row);
        row->setContentsMargins(0, 0, 0, 0);
        rowBox->setMaximumWidth(about_view_detail::iconSize);
        left->addWidget(rowBox, 0, Qt::AlignHCenter);
    }
    left->addStretch(1);
    auto* leftBox = new QWidget(this);
    leftBox->setLayout(left);
    leftBox->setFixedWidth(about_view_detail::iconSize);
    columns->addWidget(leftBox, 0, Qt::AlignTop);

    // Right: name, version, maker, links. The version row sits 10 px closer
    // to the name than the column's 13 px spacing.
    auto* right = new QVBoxLayout;
    right->setSpacing(0);
    // Makes up for the 8 px taken from the shared top margin: 4 + 8 puts the text column 12 px
    // from the top.
    right->setContentsMargins(0, 8, 0, 0);
    auto* name = new QLabel(m_config.appName, this);
    name->setObjectName(QStringLiteral("about.name"));
    QFont nameFont = AboutStyle::scaled(font(), 28, QFont::DemiBold);
    nameFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    name->setFont(nameFont);
    name->setWordWrap(true);
    right->addWidget(name);
    right->addSpacing(13 - 10);

    auto* version = new QLabel(this);
    version->setObjectName(QStringLiteral("about.version"));
    version->setTextFormat(Qt::RichText);
    // Both values go into one arg() call, so a "%2" inside the first is not taken for a marker.
    // They are escaped because the label reads its text as HTML, where "<" or "&" would otherwise
    // be read as markup.
    version->setText(QStringLiteral("<b>%1</b>&nbsp;%2")
                         .arg(Localization::text("about.version", "Version:").toHtmlEscaped(),
                              aboutVersionText(bundle).toHtmlEscaped()));
    version->setWordWrap(true);
    version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    right->addWidget(version);

    // With several makers the last one wins, whereas firstCredit() would return the first. An
    // empty result leaves out the author line.
    const QString maker = [&] {
        const AboutConfig::Credit* credit = nullptr;
        for (const AboutConfig::Credit& c : m_config.credits)
            if (c.role == AboutConfig::Credit::Role::madeBy)
                credit = &c; // the author credit is the last maker
        return credit ? credit->name : QString();
    }();
    if (!maker.isEmpty()) {
        right->addSpacing(13);
        auto* author =
            new QLabel(Localization::text("about.author", "By %@").replace(QStringLiteral("%@"), maker), this);
        author->setObjectName(QStringLiteral("about.author"));
        author->setWordWrap(true);
        right->addWidget(author);
        // Together with the 13 px added before the links, this puts 23 px between maker and links;
        // without a maker, 13 px separate version and links.
        right->addSpacing(10);
    }

    auto* links = new QVBoxLayout;
    links->setSpacing(0);
    links->setContentsMargins(0, 0, 0, 0);
    const auto addLink = [&](const char* objectName, const QString& text, const QUrl& url) {
        auto* link = new AboutLinkButton(text, this);
        link->setObjectName(QLatin1String(objectName));
        link->setToolTip(url.toString());
        // The title of the alert is plain text, so the mnemonic marker and the soft hyphens come
        // out: "&Privacy Policy" becomes "Privacy Policy".
        const QString title = QString(text).remove(QLatin1Char('&')).remove(QChar(0x00ad));
        // The URL and title are captured by value because the click comes long after this
        // constructor's locals are gone.
        connect(link, &QPushButton::clicked, this, [this, url, title] { AboutStyle::open(url, title, {}, window()); });
        links->addWidget(link, 0, Qt::AlignLeft);
    };
    if (m_config.privacyURL)
        addLink("about.privacy", Localization::text("about.privacy", "&Privacy Policy"), *m_config.privacyURL);
    if (m_config.termsURL)
        addLink("about.terms", Localization::text("about.terms", "&Terms of Use"), *m_config.termsURL);
    if (!links->isEmpty()) {
        right->addSpacing(13);
        right->addLayout(links);
    } else {
        // The layout was never added to another one and so has no owner to delete it.
        delete links;
    }
    // Takes up the spare height, which keeps the rows together at the top.
    right->addStretch(1);
    columns->addLayout(right, 1);
}

int AboutView::fittingHeight() const
{
    // `width` without parentheses is the view's own constant, not the current width that
    // QWidget::width() returns.
    return AboutStyle::fittingHeight(this, width);
}

QUrl AboutView::websiteURL()
{
    // An address that is empty or does not parse becomes an empty URL, which AboutStyle::open()
    // ignores, so the website button then does nothing.
    return AboutAddresses::url(QString::fromUtf8(BuildInfo::websiteAddress)).value_or(QUrl());
}

QString AboutView::supportAddress()
{
    return QString::fromUtf8(BuildInfo::supportAddress);
}

void AboutView::openWebsite()
{
    const QUrl url = websiteURL();
    AboutStyle::open(url, Localization::text("about.website", "Open Website"), url.toString(), window());
}

void AboutView::openMail()
{
    // The composer may be an empty function, and calling that would throw. It may also return no
    // URL, in which case nothing opens and no alert appears.
    if (!m_composeMail)
        return;
    const std::optional<QUrl> url = m_composeMail();
    if (!url)
        return;
    // If no mail program answers, the alert shows the plain support address, which can be copied
    // or typed, rather than the composed URL.
    AboutStyle::open(
        *url, Localization::text("about.email.format", "Email: %@").replace(QStringLiteral("%@"), supportAddress()),
        supportAddress(), window());
}
