/*
 * Shows the book cover as page 0 and the distinct chapter covers as the pages after it, so page n
 * shows m_cards[n - 1]. Arrows, dots, keys and the wheel all end in setScrolledPage, which records
 * the target page at once while m_slide moves m_position, the fractional place that paintViewer
 * draws from. Chapter covers are decoded on first paint through CoverDecode and kept by page
 * number. When the bookmarks change, the cards are rebuilt first, then the dots, then the
 * controls, since each step reads the one before.
 */
#include "ui/editor/covers/CoverPreviewPager.h"

#include "book/BookmarksStore.h"
#include "book/ChapterCoverDigest.h"
#include "platform/AppearancePrefs.h"
#include "platform/Localization.h"
#include "ui/components/GlyphSpinner.h"
#include "ui/components/Symbols.h"
#include "ui/editor/covers/CoverDecode.h"
#include "ui/editor/covers/CoverGlyphs.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSet>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWheelEvent>

namespace {

constexpr int kSide = CoverPreviewPager::pageSide;
// Smaller than the 24-point click squares, so neighbouring squares overlap and the dot created
// later lies on top.
constexpr double kDotPitch = 12.5;

// One page dot: a 6.5-point circle in a 24-point square that takes clicks.
class PagerDot : public QAbstractButton {
public:
    using QAbstractButton::QAbstractButton;
    // Set by refreshControls, which also calls update; changing it alone repaints nothing.
    bool current = false;
    QSize sizeHint() const override { return {24, 24}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(current ? QColor(255, 255, 255) : QColor(255, 255, 255, 115));
        p.drawEllipse(QPointF(width() / 2.0, height() / 2.0), 3.25, 3.25);
    }
};

// The dots' capsule: black at 35 %.
class DotBar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 89));
        const double r = height() / 2.0;
        p.drawRoundedRect(QRectF(rect()), r, r);
    }
};

QString trimmed(const QString& text)
{
    return text.trimmed();
}

QRectF fitted(const QSizeF& image, const QRectF& area)
{
    // Scales up as well as down: a 1000 by 500 image in a 400 by 400 area becomes 400 by 200,
    // placed 100 below the top.
    const QSizeF size = image.scaled(area.size(), Qt::KeepAspectRatio);
    return {area.center().x() - size.width() / 2, area.center().y() - size.height() / 2, size.width(), size.height()};
}

} // namespace

// Makes one card for each distinct cover, in chapter order. Neighbouring chapters with the same
// cover share a card labelled with their range, and a cover that returns later adds nothing. With
// covers A, A, B, none, A the result is two cards: A as "Chapters 1–2" and B under its own title.
QList<CoverPreviewPager::ChapterCard> CoverPreviewPager::chapterCards(const QList<Bookmark>& chapters)
{
    QList<ChapterCard> cards;
    QSet<QByteArray> seen;
    bool runOpen = false;
    QByteArray runPrint;
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < chapters.size(); ++i) {
        const Bookmark& chapter = chapters.at(i);
        if (!chapter.artworkData) {
            // A chapter without artwork ends the run, so a range never spans a chapter that lacks
            // the cover.
            runOpen = false;
            continue;
        }
        const QByteArray print = ChapterCoverDigest::of(chapter.id, *chapter.artworkData);
        if (runOpen && print == runPrint && !cards.isEmpty()) {
            // The label is rewritten at each further chapter of the run: "Chapters 1–2" becomes
            // "Chapters 1–3". The numbered placeholders let a translation put the two numbers in
            // another order.
            cards.last().label = Localization::text("metadata.cover.pager.chapters.range", "Chapters %1$d\u2013%2$d",
                                                    "Label of a cover shared by a run of chapters")
                                     .replace(QLatin1String("%1$d"), QString::number(runStart + 1))
                                     .replace(QLatin1String("%2$d"), QString::number(i + 1));
            continue;
        }
        if (seen.contains(print)) {
            // Closing the run matters for covers A, B, A, B: otherwise the last B would match
            // runPrint and label its card "Chapters 2–4", although chapter 3 shows A.
            runOpen = false;
            continue;
        }
        seen.insert(print);
        QString label = trimmed(chapter.title);
        // A title of blanks only counts as missing. The number is the chapter's place in the book,
        // not the card's, so index 2 gives "Chapter 3".
        if (label.isEmpty())
            label = Localization::text("metadata.cover.pager.chapter.untitled", "Chapter %d",
                                       "Label of a chapter cover whose chapter has no title")
                        .replace(QLatin1String("%d"), QString::number(i + 1));
        cards.append({label, *chapter.artworkData});
        runOpen = true;
        runPrint = print;
        runStart = i;
    }
    return cards;
}

CoverPreviewPager::CoverPreviewPager(const QImage& bookCover, const QString& bookTitle, BookmarksStore* bookmarks,
                                     QWidget* parent)
    : QWidget(parent), m_bookCover(bookCover), m_bookTitle(bookTitle), m_bookmarks(bookmarks),
      m_slide(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("editor.cover.pager"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);
    column->setAlignment(Qt::AlignHCenter);

    m_viewer = new QWidget(this);
    m_viewer->setObjectName(QStringLiteral("editor.cover.pager.viewer"));
    m_viewer->setFixedSize(kSide, kSide);
    // The viewer is a plain QWidget; its painting and wheel handling happen in eventFilter, so
    // without this line it would stay blank.
    m_viewer->installEventFilter(this);
    column->addWidget(m_viewer, 0, Qt::AlignHCenter);
    m_spinner = new SpinnerGlyphView(m_viewer);
    m_spinner->hide();
    m_dotBar = new DotBar(m_viewer);
    m_dotBar->setObjectName(QStringLiteral("editor.cover.pager.dots"));

    m_controls = new QWidget(this);
    m_controls->setObjectName(QStringLiteral("editor.cover.pager.controls"));
    m_controls->setMaximumWidth(kSide);
    auto* row = new QHBoxLayout(m_controls);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    m_back = new GlyphButton(CoverGlyphs::Glyph::ChevronLeft, 24, 14, m_controls);
    m_back->setObjectName(QStringLiteral("editor.cover.pager.previous"));
    m_back->setAccessibleName(
        Localization::text("metadata.cover.pager.previous", "Previous cover", "Back arrow of the cover pager"));
    m_forward = new GlyphButton(CoverGlyphs::Glyph::ChevronRight, 24, 14, m_controls);
    m_forward->setObjectName(QStringLiteral("editor.cover.pager.next"));
    m_forward->setAccessibleName(
        Localization::text("metadata.cover.pager.next", "Next cover", "Forward arrow of the cover pager"));
    auto* group = new QWidget(m_controls);
    auto* groupRow = new QHBoxLayout(group);
    groupRow->setContentsMargins(0, 0, 0, 0);
    groupRow->setSpacing(6);
    m_icon = new QLabel(group);
    m_icon->setFixedSize(14, 14);
    m_label = new QLabel(group);
    m_label->setObjectName(QStringLiteral("editor.cover.pager.label"));
    QFont callout = m_label->font();
    callout.setWeight(QFont::Medium);
    m_label->setFont(callout);
    m_counter = new QLabel(group);
    m_counter->setObjectName(QStringLiteral("editor.cover.pager.counter"));
    QFont caption = m_counter->font();
    // Two points below the label font, but never under 7 points, to stay readable with a small
    // system font.
    caption.setPointSizeF(std::max(caption.pointSizeF() - 2, 7.0));
    m_counter->setFont(caption);
    QPalette secondary = m_counter->palette();
    secondary.setColor(QPalette::WindowText, Symbols::secondary(palette()));
    m_counter->setPalette(secondary);
    groupRow->addWidget(m_icon);
    groupRow->addWidget(m_label);
    groupRow->addWidget(m_counter);
    row->addWidget(m_back);
    row->addStretch(1);
    row->addWidget(group);
    row->addStretch(1);
    row->addWidget(m_forward);
    column->addWidget(m_controls);

    // Left and Right page while the pager or one of its arrows has the focus;
    // the pager takes the focus itself, so the keys work from the first moment.
    setFocusPolicy(Qt::StrongFocus);
    // A focused arrow receives the key presses itself, so the pager has to filter them to page by
    // Left and Right.
    m_back->installEventFilter(this);
    m_forward->installEventFilter(this);

    connect(m_back, &QAbstractButton::clicked, this, [this] { scrollTo(std::max(current() - 1, 0)); });
    connect(m_forward, &QAbstractButton::clicked, this, [this] { scrollTo(std::min(current() + 1, total() - 1)); });

    m_slide->setDuration(200);
    m_slide->setEasingCurve(QEasingCurve::InOutQuad);
    // The animation moves only the drawn position. m_scrolledPage already holds the target, so
    // label, dots and arrows do not wait for the slide.
    connect(m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_position = value.toDouble();
        m_viewer->update();
    });

    // Without a bookmarks store there are no chapter cards and the book cover is the only page.
    if (m_bookmarks)
        connect(m_bookmarks, &BookmarksStore::bookmarksChanged, this, &CoverPreviewPager::chaptersChanged);
    m_cards = m_bookmarks ? chapterCards(m_bookmarks->bookmarks()) : QList<ChapterCard>();
    rebuildDots();
    refreshControls();
}

int CoverPreviewPager::current() const
{
    // Unset until a first page change, which counts as the book cover. The clamp's upper bound is
    // the number of cards, because page 0 comes before them; currentLabel relies on it when it
    // indexes m_cards.
    if (!m_scrolledPage)
        return 0;
    return std::clamp(*m_scrolledPage, 0, int(m_cards.size()));
}

QString CoverPreviewPager::currentLabel() const
{
    const int page = current();
    if (page == 0) {
        const QString title = m_bookTitle.trimmed();
        return title.isEmpty() ? Localization::text("metadata.cover.pager.book", "Book Cover",
                                                    "Label of the book cover page when the book has no title")
                               : title;
    }
    return m_cards.at(page - 1).label;
}

QList<QAbstractButton*> CoverPreviewPager::dots() const
{
    // Children come in creation order, so the index in this list is the page number that
    // rebuildDots gave the dot.
    return m_dotBar->findChildren<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly);
}

std::optional<QImage> CoverPreviewPager::pageImage(int page) const
{
    const auto it = m_pageImages.constFind(page);
    // No entry means that the page is not decoded yet or did not decode; paintViewer asks for the
    // spinner in both cases.
    if (it == m_pageImages.cend())
        return std::nullopt;
    return *it;
}

void CoverPreviewPager::chaptersChanged()
{
    const int before = total();
    m_cards = m_bookmarks ? chapterCards(m_bookmarks->bookmarks()) : QList<ChapterCard>();
    // The page in force must stay a page.
    if (total() != before && m_scrolledPage.value_or(0) >= total()) {
        // The slide has to stop before the position is set, or its next step would overwrite it.
        // With five pages and page 4 shown, a change that leaves three pages jumps to page 2
        // without animation.
        m_slide->stop();
        m_scrolledPage = std::max(total() - 1, 0);
        m_position = *m_scrolledPage;
    }
    rebuildDots();
    refreshControls();
    m_viewer->update();
}

void CoverPreviewPager::scrollTo(int page)
{
    // The clamp lets callers pass one step too far: Right on the last page asks for a page beyond
    // it and stays where it is. The system's reduced motion setting turns the slide into a jump.
    setScrolledPage(std::clamp(page, 0, total() - 1), !AppearancePrefs::shared().reduceMotion());
}

void CoverPreviewPager::setScrolledPage(int page, bool animate)
{
    // A repeated request for the page in force does nothing once the view is at rest. During a
    // slide it goes on, so a call without animation can cut the slide short.
    if (m_scrolledPage == page && m_slide->state() != QAbstractAnimation::Running)
        return;
    m_scrolledPage = page;
    m_slide->stop();
    if (animate && isVisible() && m_position != page) {
        // Starts from the drawn position rather than from the previous page, so a new target in
        // mid-slide causes no jump: at 0.4 on the way to page 1, a click on page 2 slides from 0.4
        // to 2. Both ends are doubles because QVariantAnimation interpolates between values of one
        // type.
        m_slide->setStartValue(m_position);
        m_slide->setEndValue(double(page));
        m_slide->start();
    } else {
        m_position = page;
    }
    refreshControls();
    m_viewer->update();
    emit pageChanged(page);
}

void CoverPreviewPager::rebuildDots()
{
    for (QAbstractButton* dot : dots())
        delete dot;
    const int pages = total();
    m_dotBar->setVisible(showsDots());
    if (!showsDots())
        return;
    // 24-point click areas 12.5 points apart on a capsule padded by 0.25
    // points at the sides and -2.75 above and below.
    const double width = 24 + (pages - 1) * kDotPitch + 0.5;
    const int height = int(std::lround(24 - 5.5));
    m_dotBar->setFixedSize(int(std::ceil(width)), height);
    for (int k = 0; k < pages; ++k) {
        auto* dot = new PagerDot(m_dotBar);
        dot->setObjectName(QStringLiteral("editor.cover.pager.dot.%1").arg(k));
        dot->setFixedSize(24, 24);
        dot->move(int(std::lround(0.25 + k * kDotPitch)), -3);
        dot->setCursor(Qt::PointingHandCursor);
        dot->setFocusPolicy(Qt::NoFocus);
        connect(dot, &QAbstractButton::clicked, this, [this, k] { scrollTo(k); });
        dot->show();
    }
    // Centred across the viewer with its lower edge 10 above the bottom, and raised so that the
    // spinner cannot cover it.
    m_dotBar->move((kSide - m_dotBar->width()) / 2, kSide - 10 - m_dotBar->height());
    m_dotBar->raise();
}

void CoverPreviewPager::refreshControls()
{
    const int page = current();
    const int pages = total();
    m_controls->setVisible(pages > 1);
    m_back->setEnabled(page > 0);
    m_forward->setEnabled(page < pages - 1);
    const QList<QAbstractButton*> all = dots();
    for (int k = 0; k < all.size(); ++k) {
        // The cast holds because rebuildDots puts no other kind of button directly into the dot
        // bar.
        auto* dot = static_cast<PagerDot*>(all.at(k));
        dot->current = k == page;
        QString name = Localization::text("metadata.cover.pager.dot", "Cover %1$d of %2$d",
                                          "Accessibility label of a page dot of the cover pager");
        name.replace(QLatin1String("%1$d"), QString::number(k + 1)).replace(QLatin1String("%2$d"), QString::number(pages));
        dot->setAccessibleName(name);
        dot->setAccessibleDescription(k == page ? tr("selected") : QString());
        dot->update();
    }
    QPixmap glyph(28, 28);
    glyph.fill(Qt::transparent);
    {
        // The block ends the painter before the pixmap is changed and handed to the label. At
        // ratio 2 the 28 pixels fill the label's 14 points sharply.
        QPainter p(&glyph);
        CoverGlyphs::paint(p, page == 0 ? CoverGlyphs::Glyph::PhotoStack : CoverGlyphs::Glyph::Photo,
                           QRectF(0, 0, 28, 28), Symbols::secondary(palette()), 2.4);
    }
    glyph.setDevicePixelRatio(2);
    m_icon->setPixmap(glyph);
    const QString label = currentLabel();
    // The fixed width leaves room for the two 24-wide arrows, the 12-wide gaps and the counter's
    // side of the row. Eliding in the middle keeps both ends of a long title, and the tooltip has
    // it whole.
    m_label->setText(m_label->fontMetrics().elidedText(label, Qt::ElideMiddle, kSide - 24 * 2 - 12 * 4 - 80));
    m_label->setToolTip(label);
    m_counter->setVisible(showsCounter());
    QString counter = Localization::text("metadata.cover.pager.counter", "%1$d of %2$d",
                                         "Position of the cover pager shown for long books");
    counter.replace(QLatin1String("%1$d"), QString::number(page + 1)).replace(QLatin1String("%2$d"), QString::number(pages));
    m_counter->setText(counter);
}

void CoverPreviewPager::requestPage(int page)
{
    // Page 0 needs no decoding, as its image was handed to the constructor. A page already asked
    // for is skipped, since paintViewer calls this again at each repaint, many times during a
    // slide.
    if (page < 1 || page > m_cards.size() || m_requested.value(page))
        return;
    m_requested.insert(page, true);
    CoverDecode::thumbnail(this, m_cards.at(page - 1).data, maxPixelSize, [this, page](std::optional<QImage> image) {
        if (!image)
            return; // the page keeps its spinner
        m_pageImages.insert(page, *image);
        m_viewer->update();
        emit pageImageLoaded(page);
    });
}

void CoverPreviewPager::paintViewer(QWidget* viewer)
{
    QPainter p(viewer);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    bool spinnerWanted = false;
    // At most two pages touch the viewer at once. At position 1.25 these are page 1, shifted left
    // by a quarter of the side, and page 2, three quarters to the right.
    const int first = int(std::floor(m_position));
    for (int page = first; page <= first + 1; ++page) {
        if (page < 0 || page >= total())
            continue;
        const double x = (page - m_position) * kSide;
        // At rest the second page sits exactly one side away and is skipped here, before
        // requestPage, so its cover is decoded only once it comes into view.
        if (x <= -kSide || x >= kSide)
            continue;
        const QRectF area(x, 0, kSide, kSide);
        std::optional<QImage> image;
        if (page == 0) {
            image = m_bookCover;
        } else {
            requestPage(page);
            image = pageImage(page);
        }
        if (!image || image->isNull()) {
            // Only a missing page that covers more than half of the viewer asks for the spinner,
            // so it does not show up for one that is just entering at the edge.
            spinnerWanted = spinnerWanted || std::abs(x) < kSide / 2.0;
            continue;
        }
        const QRectF target = fitted(image->deviceIndependentSize(), area);
        QPainterPath clip;
        clip.addRoundedRect(target, 6, 6);
        // The saved state confines the rounded clip to this image; otherwise it would also cut the
        // next page and the focus ring.
        p.save();
        p.setClipPath(clip);
        p.drawImage(target, *image);
        p.restore();
    }
    if (hasFocus()) {
        // The focus ring around the viewer.
        p.setPen(QPen(palette().color(QPalette::Highlight), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(viewer->rect()).adjusted(1, 1, -1, -1), 6, 6);
    }
    if (spinnerWanted != m_spinner->isVisible()) {
        const QSize hint = m_spinner->sizeHint();
        m_spinner->setGeometry((kSide - hint.width()) / 2, (kSide - hint.height()) / 2, hint.width(), hint.height());
        m_spinner->setVisible(spinnerWanted);
    }
}

bool CoverPreviewPager::pageByKey(const QKeyEvent* event)
{
    // The keypad flag is let through because some platforms set it on ordinary arrow keys. With
    // Shift, Ctrl or another modifier the key is left to the default handling.
    if (event->modifiers() & ~Qt::KeypadModifier)
        return false;
    int step = 0;
    if (event->key() == Qt::Key_Left)
        step = -1;
    else if (event->key() == Qt::Key_Right)
        step = 1;
    else
        return false;
    // In a right-to-left layout Left leads forward.
    if (layoutDirection() == Qt::RightToLeft)
        step = -step;
    scrollTo(current() + step);
    // True at the first and last page too, where scrollTo stays put, so the key does not go on to
    // move the focus elsewhere.
    return true;
}

void CoverPreviewPager::keyPressEvent(QKeyEvent* event)
{
    if (pageByKey(event))
        return;
    QWidget::keyPressEvent(event);
}

void CoverPreviewPager::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    // The ring is drawn inside the viewer although the pager holds the focus, so the viewer must
    // be repainted on each focus change.
    m_viewer->update();
}

void CoverPreviewPager::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    m_viewer->update();
}

bool CoverPreviewPager::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched == m_back || watched == m_forward) && event->type() == QEvent::KeyPress
        && pageByKey(static_cast<QKeyEvent*>(event)))
        return true;
    if (watched != m_viewer)
        return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::Paint) {
        // Returning true afterwards keeps the event from the viewer's own paintEvent.
        paintViewer(m_viewer);
        return true;
    }
    if (event->type() == QEvent::Wheel) {
        // A sideways scroll moves by whole pages.
        auto* wheel = static_cast<QWheelEvent*>(event);
        const QPoint delta = wheel->angleDelta();
        // The stronger axis counts, so an ordinary vertical wheel pages as well; on a tie the
        // horizontal one wins.
        const int step = std::abs(delta.x()) >= std::abs(delta.y()) ? delta.x() : delta.y();
        // Small touchpad steps add up to 120, which Qt reports for one notch of a common wheel:
        // three steps of 40 turn one page. The sum then restarts at zero, so 50 + 100 turns one
        // page and the extra 30 is dropped. A positive sum goes back, a negative one forward.
        m_wheel += step;
        if (std::abs(m_wheel) >= 120) {
            const int direction = m_wheel > 0 ? -1 : 1;
            m_wheel = 0;
            const int target = std::clamp(current() + direction, 0, total() - 1);
            if (target != current())
                setScrolledPage(target, !AppearancePrefs::shared().reduceMotion());
        }
        // Consumed even below the threshold and at either end, so that a surrounding view does not
        // scroll along.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
