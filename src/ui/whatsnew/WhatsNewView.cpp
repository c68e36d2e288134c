/*
 * Builds the release-notes view: a header with the running version, a scrolling list with a card
 * for each section, and a footer with two buttons. The constructor and every language change go
 * through rebuild, which discards all child widgets and creates them again with the current
 * translations. Within the list, makeReleaseList calls sectionCard, which calls itemRow and hands
 * its accent colour down. Pointers to child widgets, including m_scroll, m_feature and m_close,
 * are replaced on each rebuild, so other code must not hold on to the old ones.
 */
#include "ui/whatsnew/WhatsNewView.h"

#include "platform/Localization.h"
#include "ui/components/AccessibleTree.h"
#include "ui/components/Divider.h"
#include "ui/components/LinkOpener.h"
#include "ui/components/Symbols.h"
#include "ui/whatsnew/MarkdownLabel.h"
#include "ui/whatsnew/WhatsNewMediaPreview.h"
#include "ui/whatsnew/WhatsNewService.h"
#include "ui/whatsnew/WhatsNewWindow.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>

namespace {

// What a section title means to the view. A new value needs its words in kindOf and a case in both
// headingText and accentColor. The section's symbol doesn't depend on it: that comes from
// ReleaseSection::symbolName().
enum class Kind { fresh, improvements, fixes, changes, removed, security, performance, other };

// Compares the whole title, ignoring case but not surrounding spaces. "Bug Fixes" becomes "bug
// fixes" and gives fixes, while "Bug fixes and more" matches nothing and gives other.
Kind kindOf(const QString& title)
{
    const QString t = title.toLower();
    if (t == u"new" || t == u"new features")
        return Kind::fresh;
    if (t == u"improvements" || t == u"enhancements")
        return Kind::improvements;
    if (t == u"fixes" || t == u"bug fixes")
        return Kind::fixes;
    if (t == u"changes")
        return Kind::changes;
    if (t == u"removed" || t == u"deprecated")
        return Kind::removed;
    if (t == u"security")
        return Kind::security;
    if (t == u"performance")
        return Kind::performance;
    return Kind::other;
}

// Translates the symbol name a section reports into the drawn symbol. The match is exact and
// case-sensitive; an unknown name gives the filled circle, so a card's heading is never without a
// symbol.
Symbols::Symbol symbolFor(const QString& name)
{
    using S = Symbols::Symbol;
    if (name == u"sparkles")
        return S::Sparkles;
    if (name == u"leaf.fill")
        return S::LeafFill;
    if (name == u"ant")
        return S::Ant;
    if (name == u"arrow.triangle.2.circlepath")
        return S::ArrowsCircle;
    if (name == u"minus.circle")
        return S::MinusCircle;
    if (name == u"lock.shield")
        return S::LockShield;
    if (name == u"gauge.with.dots.needle.bottom.50percent")
        return S::Gauge;
    return S::CircleFill;
}

// Judges by the palette's window colour, not by a system setting. A window of RGB 32, 32, 32 has a
// lightness of about 0.13 and counts as dark; exactly 0.5 counts as light.
bool isDark(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

// Sizes are given in the layout's units (device-independent pixels), like
// every other measure of the window.
QFont sized(QFont f, double size, QFont::Weight weight)
{
    // Qt takes whole pixels only, so a fractional size is rounded to the nearest one: 13.4 gives
    // 13 and 13.5 gives 14.
    f.setPixelSize(int(std::lround(size)));
    f.setWeight(weight);
    return f;
}

// The parent must not be null, as its palette supplies the colour. The colour is worked out here,
// once, from the palette of that moment.
QWidget* divider(QWidget* parent)
{
    return makeDivider(parent, Symbols::withOpacity(Symbols::primary(parent->palette()), 0.15));
}

// A section's card: a rounded rectangle in the text colour at 5 %.
class SectionCard : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // Reads the palette at each paint, so the background follows a palette change by itself. The
    // accent colours inside the card are fixed when the card is built.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Symbols::withOpacity(Symbols::primary(palette()), 0.05));
        p.drawRoundedRect(QRectF(rect()), 10, 10);
    }
};

QLabel* symbolLabel(Symbols::Symbol symbol, const QColor& color, int size, QWidget* parent)
{
    auto* l = new QLabel(parent);
    // The width is the same for every symbol size, so the 6-unit bullets of the items are centred
    // under the 16-unit symbol of the heading and the texts beside them line up.
    l->setFixedWidth(16);
    l->setAlignment(Qt::AlignCenter);
    // The pixmap is requested for the parent's pixel ratio so that it stays sharp on dense
    // screens: size 6 at ratio 2 asks for 12 by 12 pixels.
    const qreal dpr = parent ? parent->devicePixelRatioF() : 1.0;
    QPixmap pixmap = Symbols::icon(symbol, {}, color).pixmap(QSize(size, size), dpr);
    l->setPixmap(pixmap);
    l->setAccessibleName({});
    return l;
}

QWidget* itemRow(const ReleaseItem& item, const QColor& accent, bool last, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* column = new QVBoxLayout(row);
    // The gap below an item belongs to the item: 18 after a description, 10 after a bare headline,
    // and none after the last one, where the card's own margin of 14 already follows.
    column->setContentsMargins(0, 0, 0, last ? 0 : (item.descriptionValue ? 18 : 10));
    column->setSpacing(6);

    auto* headline = new QHBoxLayout;
    headline->setSpacing(8);
    QLabel* bullet = symbolLabel(Symbols::Symbol::CircleFill, Symbols::withOpacity(accent, 0.85), 6, row);
    headline->addWidget(bullet, 0, Qt::AlignTop);
    // Moves the dot down from the top edge to sit beside the title's first line. Together with the
    // top alignment it stays there when a long title wraps.
    bullet->setContentsMargins(0, 6, 0, 0);
    auto* title = new QLabel(item.titleValue.localized(), row);
    title->setObjectName(QStringLiteral("whatsnew.item.title"));
    // Shows the title literally. By default QLabel guesses whether a text is rich text and would
    // interpret tags in it.
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    title->setFont(sized(title->font(), 13, QFont::DemiBold));
    headline->addWidget(title, 1);
    if (item.media) {
        headline->addSpacing(6);
        headline->addWidget(new WhatsNewMediaButton(*item.media, accent, row), 0, Qt::AlignTop);
    }
    column->addLayout(headline);

    if (item.descriptionValue) {
        auto* paragraphs = new QVBoxLayout;
        // The left margin of 24 is the bullet's width of 16 plus the headline spacing of 8, so
        // paragraphs start exactly under the title. Changing either of those means changing this.
        paragraphs->setContentsMargins(24, 0, 4, 0);
        paragraphs->setSpacing(6);
        // A blank line separates paragraphs: "A\n\nB" makes two labels, 6 units apart. A single
        // line break stays inside its paragraph and is left to MarkdownLabel.
        for (const QString& paragraph : item.descriptionValue->localized().split(QStringLiteral("\n\n"))) {
            MarkdownLabel::Style style;
            style.typeSize = MarkdownLabel::defaultTypeSize();
            auto* label = new MarkdownLabel(paragraph, style, row);
            label->setObjectName(QStringLiteral("whatsnew.item.paragraph"));
            paragraphs->addWidget(label);
        }
        column->addLayout(paragraphs);
    }
    return row;
}

QWidget* sectionCard(const ReleaseSection& section, QWidget* parent)
{
    auto* card = new SectionCard(parent);
    card->setObjectName(QStringLiteral("whatsnew.section"));
    // Worked out once per card and passed on, so the heading's symbol, the bullets and the media
    // buttons all share one colour.
    const QColor accent = WhatsNewView::accentColor(section.title, isDark(card->palette()), card->palette());
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(8);
    heading->addWidget(symbolLabel(symbolFor(section.symbolName()), accent, 16, card));
    auto* text = new QLabel(WhatsNewView::headingText(section.title), card);
    text->setObjectName(QStringLiteral("whatsnew.section.heading"));
    text->setFont(sized(text->font(), 15, QFont::DemiBold));
    text->setAccessibleName(text->text());
    heading->addWidget(text, 1);
    column->addLayout(heading);
    auto* items = new QVBoxLayout;
    // No spacing here, because each row brings its own bottom margin; any value would be added to
    // it.
    items->setSpacing(0);
    // The last row is recognised by its index: with three items, i is 2 and i + 1 equals the size.
    // A section without items shows just its heading.
    for (qsizetype i = 0; i < section.items.size(); ++i)
        items->addWidget(itemRow(section.items[i], accent, i + 1 == section.items.size(), card));
    column->addLayout(items);
    return card;
}

} // namespace

// Known titles are replaced by the translated heading of their kind, so "Bug fixes" is shown as
// "Fixes" or its translation. Any other title is shown as it was written, untranslated.
QString WhatsNewView::headingText(const QString& sectionTitle)
{
    switch (kindOf(sectionTitle)) {
    case Kind::fresh: return Localization::text("whatsnew.section.new", "New");
    case Kind::improvements: return Localization::text("whatsnew.section.improvements", "Improvements");
    case Kind::fixes: return Localization::text("whatsnew.section.fixes", "Fixes");
    case Kind::changes: return Localization::text("whatsnew.section.changes", "Changes");
    case Kind::removed: return Localization::text("whatsnew.section.removed", "Removed");
    case Kind::security: return Localization::text("whatsnew.section.security", "Security");
    case Kind::performance: return Localization::text("whatsnew.section.performance", "Performance");
    case Kind::other: break;
    }
    return sectionTitle;
}

// The colours for light mode are chosen separately, not derived from the dark ones; the light
// yellow, for instance, is about RGB 184, 133, 10. The palette matters only for a title of no
// known kind, which gets the secondary text colour.
QColor WhatsNewView::accentColor(const QString& sectionTitle, bool dark, const QPalette& palette)
{
    const QColor darkYellow = Symbols::systemYellow(true);
    const QColor lightYellow = QColor::fromRgbF(0.72f, 0.52f, 0.04f);
    switch (kindOf(sectionTitle)) {
    case Kind::fresh:
    case Kind::security: return dark ? darkYellow : lightYellow;
    case Kind::improvements: return dark ? QColor(99, 230, 226) : QColor::fromRgbF(0.0f, 0.55f, 0.45f);
    case Kind::fixes: return Symbols::systemGreen(dark);
    case Kind::changes: return dark ? QColor(255, 159, 10) : QColor(255, 149, 0);
    case Kind::removed: return dark ? QColor(255, 69, 58) : QColor(255, 59, 48);
    case Kind::performance: return dark ? QColor(100, 210, 255) : QColor::fromRgbF(0.0f, 0.5f, 0.6f);
    case Kind::other: break;
    }
    return Symbols::secondary(palette);
}

// Composes the mail link, then hands it to the first way of opening it that applies: the openUrl
// action if one is set, else LinkOpener. For a mailto link, path() gives the bare address without
// subject and body, which is what the fallback shows.
void WhatsNewView::requestFeature(QWidget* parent)
{
    const WhatsNewWindow::Actions& actions = WhatsNewWindow::actions();
    // Without a composer there is no address to write to, so the click does nothing. The same
    // holds below when the composer returns no link.
    if (!actions.composeSupportMail)
        return;
    const std::optional<QUrl> url
        = actions.composeSupportMail(Localization::text("whatsnew.feature.email.subject", "feature request"),
                                     Localization::text("whatsnew.feature.email.body", "I'd like to suggest a feature:"));
    if (!url)
        return;
    // A supplied opener takes over completely: its outcome isn't checked, and the address panel
    // isn't shown after it.
    if (actions.openUrl) {
        actions.openUrl(*url);
        return;
    }
    // As Help > Get support: without a mail program the address is shown
    // with Copy, so the request still has somewhere to go.
    LinkOpener::openOrShowAddress(
        *url,
        {Localization::text("whatsnew.feature.request", "Request a Feature"),
         Localization::text("help.support.noMailer", "No mail program could be opened. Write to:"), url->path()},
        parent);
}

WhatsNewView::WhatsNewView(QList<Release> releases, std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent), m_releases(std::move(releases)), m_onDismiss(std::move(onDismiss))
{
    setObjectName(QStringLiteral("whatsnew.view"));
    // Must exist before rebuild runs, which fills it. This layout is kept for the life of the
    // view; only its contents are exchanged.
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    rebuild();
    // With this as the context object, Qt drops the connection when the view is destroyed, so the
    // lambda can't run on a dead view.
    connect(&Localization::shared(), &Localization::languageChanged, this, [this] { rebuild(); });
}

void WhatsNewView::keyPressEvent(QKeyEvent* event)
{
    QScrollBar* bar = m_scroll ? m_scroll->verticalScrollBar() : nullptr;
    // The keypad flag is masked out so that Home or Page Down on the numeric keypad works like the
    // main key. With a real modifier, as in Ctrl+Home, the key is left to the base class.
    if (!bar || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Home:
        bar->triggerAction(QAbstractSlider::SliderToMinimum);
        break;
    case Qt::Key_End:
        bar->triggerAction(QAbstractSlider::SliderToMaximum);
        break;
    case Qt::Key_PageUp:
        bar->triggerAction(QAbstractSlider::SliderPageStepSub);
        break;
    case Qt::Key_PageDown:
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        break;
    // The base class ignores keys it has no use for, which lets them travel on to the parent
    // widget. Accepting them here would swallow keys such as Escape.
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

// The list is created without a parent; the caller must hand it to the scroll area, which then
// owns it.
QWidget* WhatsNewView::makeReleaseList()
{
    auto* list = new QWidget;
    list->setObjectName(QStringLiteral("whatsnew.releases"));
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(20, 0, 20, 24);
    column->setSpacing(0);
    for (qsizetype i = 0; i < m_releases.size(); ++i) {
        const Release& release = m_releases[i];
        auto* block = new QWidget(list);
        block->setObjectName(QStringLiteral("whatsnew.release"));
        auto* blockColumn = new QVBoxLayout(block);
        // Only the first release needs space above it. Later ones get theirs from the 24 units on
        // each side of the divider.
        blockColumn->setContentsMargins(0, i == 0 ? 15 : 0, 0, 0);
        blockColumn->setSpacing(16);
        // The placeholder is %@, which QString::arg doesn't recognise, hence the plain replace. A
        // translation can put the version anywhere in the sentence.
        auto* title = new QLabel(Localization::text("whatsnew.release.title.format", "About %@ update")
                                     .replace(QStringLiteral("%@"), release.version),
                                 block);
        title->setObjectName(QStringLiteral("whatsnew.release.title"));
        title->setFont(sized(title->font(), 17, QFont::Bold));
        blockColumn->addWidget(title);
        for (const ReleaseSection& section : release.sections)
            blockColumn->addWidget(sectionCard(section, block));
        column->addWidget(block);
        // Dividers go between releases only: three releases get two, a single one gets none.
        if (i + 1 < m_releases.size()) {
            column->addSpacing(24);
            QWidget* line = divider(list);
            line->setObjectName(QStringLiteral("whatsnew.release.divider"));
            column->addWidget(line);
            column->addSpacing(24);
        }
    }
    // The scroll area stretches the list to at least its own height. This takes up the spare room,
    // so short notes stay at the top instead of being spread out.
    column->addStretch();
    return list;
}

void WhatsNewView::rebuild()
{
    // Deleting a layout item doesn't delete its widget, so the two are released separately. The
    // widgets go by deleteLater and remain children of the view until the event loop runs again;
    // until then a search by object name can find both an old and a new one.
    while (QLayoutItem* item = m_layout->takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }

    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("whatsnew.header"));
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(20, 20, 20, 20);
    headerRow->setSpacing(16);
    auto* icon = new QLabel(header);
    icon->setPixmap(QApplication::windowIcon().pixmap(QSize(64, 64), devicePixelRatioF()));
    // Keeps the icon's place even if the application has no window icon and the pixmap is empty.
    icon->setFixedSize(64, 64);
    headerRow->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    auto* title = new QLabel(Localization::text("whatsnew.title", "Tolvane just updated"), header);
    title->setObjectName(QStringLiteral("whatsnew.title"));
    title->setFont(sized(title->font(), 26, QFont::Bold));
    // The window's width is fixed: a longer title takes a second line.
    title->setWordWrap(true);
    texts->addWidget(title);
    auto* version = new QLabel(Localization::text("whatsnew.currentversion", "You're now on version %@. Here's what's new.")
                                   .replace(QStringLiteral("%@"), DefaultWhatsNewService::currentVersion()),
                               header);
    version->setObjectName(QStringLiteral("whatsnew.currentversion"));
    version->setWordWrap(true);
    version->setFont(sized(version->font(), 13, QFont::Normal));
    texts->addWidget(version);
    headerRow->addLayout(texts, 1);
    m_layout->addWidget(header);
    m_layout->addWidget(divider(this));

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("whatsnew.scroll"));
    // A Tab stop of its own (the notes scroll by keyboard): it reads as the
    // document it holds.
    AccessibleTree::setRole(scroll, QAccessible::Document);
    scroll->setAccessibleName(Localization::text("whatsnew.window.title", "Release Notes"));
    scroll->setFrameShape(QFrame::NoFrame);
    // Makes the list as wide as the viewport, so long texts wrap. That matters because the
    // horizontal scroll bar is switched off and couldn't reveal anything cut off.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(makeReleaseList());
    m_layout->addWidget(scroll, 1);
    // Points keyPressEvent at the new scroll area; the previous one is already waiting to be
    // deleted.
    m_scroll = scroll;
    m_layout->addWidget(divider(this));

    auto* footer = new QWidget(this);
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(20, 16, 20, 16);
    m_feature = new QPushButton(Localization::text("whatsnew.feature.request", "Request a Feature"), footer);
    m_feature->setObjectName(QStringLiteral("whatsnew.feature.request"));
    m_feature->setToolTip(Localization::text("whatsnew.feature.request.tooltip", "Send us your feature ideas"));
    m_feature->setAccessibleDescription(m_feature->toolTip());
    // In a dialog, an auto-default button becomes the default while it has focus. Switching that
    // off leaves Enter with the Close button.
    m_feature->setAutoDefault(false);
    // window() is evaluated at the click, not now, so it gives the right window even if the view
    // is placed in one after construction.
    connect(m_feature, &QPushButton::clicked, this, [this] { requestFeature(window()); });
    footerRow->addWidget(m_feature);
    footerRow->addStretch();
    m_close = new QPushButton(Localization::text("whatsnew.close", "Close"), footer);
    m_close->setObjectName(QStringLiteral("whatsnew.close"));
    m_close->setDefault(true);
    // The view doesn't close or hide anything itself: that is up to the callback, and without one
    // the button has no effect.
    connect(m_close, &QPushButton::clicked, this, [this] {
        if (m_onDismiss)
            m_onDismiss();
    });
    footerRow->addWidget(m_close);
    m_layout->addWidget(footer);
    // Runs on every rebuild, so a language change also brings the focus back to Close; the widget
    // that had it before is being discarded.
    m_close->setFocus(Qt::OtherFocusReason);
}
