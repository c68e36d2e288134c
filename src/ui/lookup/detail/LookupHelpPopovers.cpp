/*
 * Builds the lookup's help popovers, the button that opens them and the campaign-tagged article
 * link at their foot. A click on the button constructs a popover whose constructor lays out
 * sections of symbol and text, then calls makeLink() in the base class. The dividers next to the
 * link depend on its visibility, so makeLink() has to run before the constructors test m_link. The
 * article address is a build constant or a process-wide override, resolved once when the link is
 * made and again when it is clicked. Texts and tints are read during construction, so a popover
 * opened later picks up the current language and palette.
 */
#include "ui/lookup/detail/LookupHelpPopovers.h"

#include "platform/BuildInfo.h"
#include "platform/Localization.h"
#include "ui/components/LinkButtonKeys.h"
#include "ui/components/LinkOpener.h"
#include "ui/components/Symbols.h"
#include "ui/lookup/detail/LookupFonts.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace LookupHelp {

namespace {
// Returns a reference to one function-local static, which the getter reads and the setter assigns
// through. Being local, it is initialised on first use and does not depend on the start-up order
// of other globals.
std::optional<QString>& addressOverride()
{
    static std::optional<QString> value;
    return value;
}
} // namespace

QString articleAddress()
{
    // Tests whether an override is set, not whether it has text: an override of "" still wins over
    // the build's constant and makes articleUrl() return nothing.
    if (addressOverride())
        return *addressOverride();
    return QString::fromUtf8(BuildInfo::lookupHelpAddress);
}

// Passing nullopt brings the build's constant back. A popover that is already built keeps its link
// shown or hidden as it was, but a click on the link uses the new address.
void setArticleAddressOverride(std::optional<QString> address)
{
    addressOverride() = std::move(address);
}

// The query is appended as plain text, so the address is expected to carry no query of its own and
// `campaign` must already be fit for a URL. With searchCampaign the result ends in
// "utm_campaign=search_help".
std::optional<QUrl> articleUrl(const QString& campaign)
{
    const QString address = articleAddress().trimmed();
    if (address.isEmpty())
        return std::nullopt;
    // Strict mode rejects malformed characters that the default tolerant mode would quietly
    // repair.
    const QUrl url(address + QStringLiteral("?utm_source=tolvane&utm_medium=app&utm_campaign=") + campaign,
                   QUrl::StrictMode);
    // Validity alone is not enough: a bare "host/path" parses as a valid relative URL, with
    // neither scheme nor host, and could not be opened as a web page.
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

} // namespace LookupHelp

namespace {

QFrame* helpDivider(QWidget* parent)
{
    // A plain shadow gives one flat line without the raised or sunken shading of a frame.
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

QString helpText(const char* key, const char* english)
{
    return Localization::text(key, english);
}

bool helpIsDark(const QWidget* w)
{
    // Judges by the lightness of the window background, from 0 to 1, so it follows the widget's
    // own palette.
    return w->palette().color(QPalette::Window).lightnessF() < 0.5;
}

} // namespace

// The texts go into labels once and are also kept for title() and body(); nothing updates the
// labels afterwards.
LookupHelpSection::LookupHelpSection(LookupSymbol symbol, const QColor& tint, const QString& title,
                                     const QString& body, QWidget* parent)
    : QWidget(parent), m_title(title), m_body(body)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    // The 16 px symbol is centred in a fixed 22 px column, so titles of stacked sections start at
    // the same x whatever the symbol's shape.
    QWidget* iconBox = lookupSymbolColumn(symbol, 16, tint.isValid() ? tint : Symbols::secondary(palette()), 22, 1,
                                    Qt::AlignHCenter, this);
    row->addWidget(iconBox, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* titleLabel = new QLabel(title, this);
    titleLabel->setObjectName(QStringLiteral("lookup.help.section.title"));
    titleLabel->setFont(LookupFonts::headline(font()));
    // Wrapping makes the section's height depend on its width, which is why showAt() asks the
    // layout for its height at the final width.
    titleLabel->setWordWrap(true);
    auto* bodyLabel = new QLabel(body, this);
    bodyLabel->setObjectName(QStringLiteral("lookup.help.section.body"));
    bodyLabel->setFont(LookupFonts::body(font()));
    bodyLabel->setWordWrap(true);
    texts->addWidget(titleLabel);
    texts->addWidget(bodyLabel);
    // The texts take all the width the symbol leaves: in a 250 px match column that is 250 - 22 -
    // 10 = 218 px.
    row->addLayout(texts, 1);
}

LookupHelpPopoverBase::LookupHelpPopoverBase(QWidget* owner, const QString& campaign) : LookupPopover(owner)
{
    Q_UNUSED(campaign);
}

// Creates the link, stores it in m_link and returns it for the caller to place in its layout. The
// button is made even when there is no article; it is then hidden, so articleLink() is not null
// after construction.
QPushButton* LookupHelpPopoverBase::makeLink(const QString& campaign)
{
    m_link = new QPushButton(helpText("metadata.lookup.help.blog.link", "Learn more in our blog"), this);
    m_link->setObjectName(QStringLiteral("lookup.help.article"));
    m_link->setFlat(true);
    m_link->setFont(LookupFonts::body(font()));
    m_link->setCursor(Qt::PointingHandCursor);
    LinkButtonKeys::install(m_link);
    QPalette pal = m_link->palette();
    pal.setColor(QPalette::ButtonText, pal.color(QPalette::Link));
    m_link->setPalette(pal);
    // The style sheet removes the button's border and takes the text colour from the Link role of
    // its palette.
    m_link->setStyleSheet(QStringLiteral("QPushButton { border: none; color: palette(link); }"));
    const std::optional<QUrl> url = LookupHelp::articleUrl(campaign);
    // Without an article the link would lead nowhere: it is left out.
    m_link->setVisible(url.has_value());
    // The URL is worked out again on each click, and nothing happens if there is none by then.
    // With `this` as context, the connection ends with the popover.
    connect(m_link, &QPushButton::clicked, this, [this, campaign] {
        if (const std::optional<QUrl> target = LookupHelp::articleUrl(campaign))
            LinkOpener::openOrShowAddress(*target, {m_link->text(), m_link->text(), target->toString()}, window());
    });
    return m_link;
}

LookupSearchHelpPopover::LookupSearchHelpPopover(QWidget* owner)
    : LookupHelpPopoverBase(owner, QString::fromLatin1(LookupHelp::searchCampaign))
{
    setObjectName(QStringLiteral("lookup.help.search"));
    setFixedWidth(popoverWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(14);
    // A default-constructed QColor is invalid, which makes the sections fall back to the secondary
    // text colour.
    const QColor secondary;
    m_sections << new LookupHelpSection(
        LookupSymbol::magnifyingglass, secondary, helpText("metadata.lookup.search.help.text.title", "Search by text"),
        helpText("metadata.lookup.search.help.text.body",
          "Type the book title, author name, or both. The search runs against the selected source (Audible, Apple "
          "Books, MusicBrainz, or Google Books)."),
        this);
    m_sections << new LookupHelpSection(
        LookupSymbol::link, secondary, helpText("metadata.lookup.search.help.url.title", "Paste an Audible URL or ASIN"),
        helpText("metadata.lookup.search.help.url.body",
          "With Audible selected, paste a full Audible link or just the ASIN code (e.g. B07RFSSYBH) to find a "
          "specific edition directly."),
        this);
    m_sections << new LookupHelpSection(
        LookupSymbol::arrowsCirclepath, secondary,
        helpText("metadata.lookup.search.help.source.title", "Switch sources for better results"),
        helpText("metadata.lookup.search.help.source.body",
          "Audible and MusicBrainz provide chapter data. Apple Books and Google Books provide metadata and cover art "
          "only."),
        this);
    // Each section is followed by a divider, so the last divider stands between the final section
    // and the link.
    for (qsizetype i = 0; i < m_sections.size(); ++i) {
        column->addWidget(m_sections[i]);
        column->addWidget(helpDivider(this));
    }
    column->addWidget(makeLink(QString::fromLatin1(LookupHelp::searchCampaign)), 0, Qt::AlignHCenter);
    // The popover is not on screen yet, so isVisible() would be false in either case;
    // isVisibleTo() tells whether the link will show once the popover does. Three sections, three
    // dividers and the link make 7 items, so count() - 2 = 5 is the last divider. Deleting that
    // widget also takes its item out of the layout.
    if (!m_link->isVisibleTo(this)) {
        // No link: no divider above it either.
        delete column->itemAt(column->count() - 2)->widget();
    }
}

LookupMatchHelpPopover::LookupMatchHelpPopover(QWidget* owner)
    : LookupHelpPopoverBase(owner, QString::fromLatin1(LookupHelp::matchCampaign))
{
    setObjectName(QStringLiteral("lookup.help.match"));
    // The owner's palette decides between the light and dark tints; without an owner the popover's
    // own palette does.
    const bool dark = helpIsDark(owner ? owner : this);
    const QColor green = Symbols::systemGreen(dark);
    const QColor orange = LookupSymbols::systemOrange(dark);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(14);
    auto* columns = new QHBoxLayout;
    columns->setSpacing(16);
    // Both columns get a fixed width, so the content between the outer margins is 250 + 16 + line
    // + 16 + 250 px wide.
    auto makeColumn = [this] {
        auto* box = new QWidget(this);
        box->setFixedWidth(LookupMatchHelpPopover::columnWidth);
        auto* layout = new QVBoxLayout(box);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(14);
        return box;
    };
    QWidget* left = makeColumn();
    QWidget* right = makeColumn();
    // The order of these additions matters: the layouts below pick sections by index, 0 to 2 for
    // the left column and 3 to 4 for the right. Each section's parent must be the column it is
    // placed in.
    m_sections << new LookupHelpSection(
        LookupSymbol::checkmarkCircleFill, green, helpText("metadata.lookup.help.match.title", "Duration match"),
        helpText("metadata.lookup.help.match.body",
          "When your book's duration matches the found edition, the chapters are split or renamed to match "
          "automatically — this is the best result, no checking needed."),
        left);
    m_sections << new LookupHelpSection(
        LookupSymbol::waveform, green, helpText("metadata.lookup.help.length.title", "Same length, different chapters"),
        helpText("metadata.lookup.help.length.body",
          "The total length matches but the chapter count differs — usually the same audio split into chapters "
          "differently. Preview a few chapters to check they line up, then turn on “Split into chapters” to apply."),
        left);
    m_sections << new LookupHelpSection(
        LookupSymbol::warningTriangleFill, orange, helpText("metadata.lookup.help.mismatch.title", "Different edition"),
        helpText("metadata.lookup.help.mismatch.body",
          "When the duration or chapter count differ, it's likely a different edition. Cover and metadata always "
          "apply. You can still apply the chapters, but preview them first — we can't guarantee they line up."),
        left);
    m_sections << new LookupHelpSection(
        LookupSymbol::playCircleFill, QColor(), helpText("metadata.lookup.help.preview.title", "Preview by ear"),
        helpText("metadata.lookup.help.preview.body",
          "Click any chapter in the list to hear it play from where this edition says it starts. Use it to confirm "
          "the chapters match your audio before you apply them."),
        right);
    m_sections << new LookupHelpSection(
        LookupSymbol::checkmarkSquare, QColor(), helpText("metadata.lookup.help.checkboxes.title", "Checkboxes at the bottom"),
        helpText("metadata.lookup.help.checkboxes.body",
          "Use the checkboxes below to control exactly what gets applied: cover art, metadata (title, author, "
          "year…), and chapter names."),
        right);
    // The cast holds because makeColumn() gives each box a QVBoxLayout.
    auto* l = static_cast<QVBoxLayout*>(left->layout());
    l->addWidget(m_sections[0]);
    l->addWidget(helpDivider(left));
    l->addWidget(m_sections[1]);
    l->addWidget(helpDivider(left));
    l->addWidget(m_sections[2]);
    auto* r = static_cast<QVBoxLayout*>(right->layout());
    r->addWidget(m_sections[3]);
    r->addWidget(helpDivider(right));
    r->addWidget(m_sections[4]);
    // The right column is added without an alignment and fills the row's height; the stretch takes
    // the spare space so its two sections stay at the top.
    r->addStretch(1);
    columns->addWidget(left, 0, Qt::AlignTop);
    auto* vline = new QFrame(this);
    vline->setFrameShape(QFrame::VLine);
    vline->setForegroundRole(QPalette::Mid);
    columns->addWidget(vline);
    columns->addWidget(right);
    column->addLayout(columns);
    QFrame* lastDivider = helpDivider(this);
    column->addWidget(lastDivider);
    column->addWidget(makeLink(QString::fromLatin1(LookupHelp::matchCampaign)), 0, Qt::AlignHCenter);
    // Hiding is enough here, since a box layout gives no space to a hidden widget.
    lastDivider->setVisible(m_link->isVisibleTo(this));
}

LookupHelpButton::LookupHelpButton(Kind kind, QWidget* parent) : QAbstractButton(parent), m_kind(kind)
{
    setObjectName(kind == Kind::search ? QStringLiteral("lookup.help.search.button")
                                       : QStringLiteral("lookup.help.match.button"));
    // Tab can reach the button, but a mouse click does not give it the focus, so clicking does not
    // bring up the focus ring.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::ArrowCursor);
    connect(this, &QAbstractButton::clicked, this, &LookupHelpButton::togglePopover);
    connect(&Localization::shared(), &Localization::languageChanged, this, &LookupHelpButton::retranslate);
    retranslate();
}

// Runs from the constructor and on each language change. The search kind uses one text for tooltip
// and accessible name; the match kind has separate keys, so a translation may word them
// differently.
void LookupHelpButton::retranslate()
{
    if (m_kind == Kind::search) {
        const QString text = Localization::text("metadata.lookup.search.help.tooltip", "Search tips",
                                                "Search help button tooltip");
        setToolTip(text);
        setAccessibleName(text);
    } else {
        setToolTip(Localization::text("metadata.lookup.match.help.tooltip", "How matching works"));
        setAccessibleName(Localization::text("metadata.lookup.match.help.a11y", "How matching works"));
    }
}

void LookupHelpButton::togglePopover()
{
    // m_popover is a QPointer and becomes null if the popover is destroyed, so a stale pointer is
    // never asked for its visibility.
    if (isPopoverShown()) {
        m_popover->close();
        return;
    }
    // Opening always builds a new popover instead of showing the previous one again.
    if (m_kind == Kind::search)
        m_popover = new LookupSearchHelpPopover(this);
    else
        m_popover = new LookupMatchHelpPopover(this);
    m_popover->showAt(this, LookupPopover::Edge::below);
}

void LookupHelpButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // At the hinted 18 by 18 px the symbol gets 14 by 14 px, which leaves a margin for the focus
    // ring.
    const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
    const QColor color = Symbols::secondary(palette());
    LookupSymbols::paint(p, m_kind == Kind::search ? LookupSymbol::infoCircle : LookupSymbol::questionmarkCircleFill,
                         box, color);
    if (hasFocus()) {
        p.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
        p.setBrush(Qt::NoBrush);
        // The inset is half of the 1.5 px pen, so the outer edge of the ring just touches the
        // widget's border and is not clipped.
        p.drawEllipse(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75));
    }
}

