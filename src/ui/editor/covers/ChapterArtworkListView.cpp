/*
 * Builds the covers list: a book cover card that forwards to host callbacks, and chapter rows kept
 * in step with the store. The store's bookmarksChanged runs chaptersChanged, which matches rows to
 * chapters by id, puts them in order and ends in updateHeight, which fixes the widget's height and
 * signals when it changed. Clicks on a cover, in the card or a row, come back as bytes to
 * showPreview, which lays one lightbox over the whole view; the lightbox asks for its end through
 * closePreview. Callbacks that may outlive the view hold a QPointer to it.
 */
#include "ui/editor/covers/ChapterArtworkListView.h"

#include "book/BookmarksStore.h"
#include "platform/AppearancePrefs.h"
#include "platform/Localization.h"
#include "ui/components/Symbols.h"
#include "ui/editor/covers/ArtworkLightbox.h"
#include "ui/editor/covers/CoverGlyphs.h"
#include "ui/editor/covers/CoversActionMenu.h"

#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

constexpr int kRowHeight = 33; // 34 points a row with the 1-point gap

// The card's 64-point thumbnail: the cover filling the square, or the empty
// well (a plus while hovered) that chooses a cover on a click.
class BookCardThumb : public QWidget {
public:
    // A cover makes the square passive: clicks then belong to the card around it. The hand cursor
    // is set here only for an empty well that has something to call.
    BookCardThumb(const std::optional<QImage>& cover, std::function<void()> onPick, QWidget* parent)
        : QWidget(parent), m_cover(cover), m_onPick(std::move(onPick))
    {
        setFixedSize(64, 64);
        setAttribute(Qt::WA_Hover);
        if (!m_cover && m_onPick)
            setCursor(Qt::PointingHandCursor);
    }
    bool hovering = false;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF box(0, 0, 64, 64);
        QPainterPath shape;
        shape.addRoundedRect(box, 8, 8);
        if (m_cover) {
            // Fills the square and crops the excess evenly: a 600 by 800 cover becomes 64 by 85.3,
            // drawn from y = -10.7, and the clip path cuts what sticks out above and below.
            const QSizeF filled = m_cover->deviceIndependentSize().scaled(box.size(), Qt::KeepAspectRatioByExpanding);
            p.setClipPath(shape);
            p.drawImage(QRectF(32 - filled.width() / 2, 32 - filled.height() / 2, filled.width(), filled.height()),
                        *m_cover);
            return;
        }
        p.fillPath(shape, Symbols::withOpacity(Symbols::secondary(palette()), hovering ? 0.20 : 0.12));
        if (hovering)
            CoverGlyphs::paint(p, CoverGlyphs::Glyph::Plus, QRectF(20, 20, 24, 24),
                               Symbols::withOpacity(Symbols::primary(palette()), 0.85), 2.4);
        else
            CoverGlyphs::paint(p, CoverGlyphs::Glyph::PhotoStack, QRectF(21, 21, 22, 22), Symbols::secondary(palette()),
                               1.8);
    }
    bool event(QEvent* event) override
    {
        if (!m_cover && (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave)) {
            hovering = event->type() == QEvent::HoverEnter;
            update();
        }
        return QWidget::event(event);
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        // An ignored mouse event travels on to the parent, so a click on the cover ends in the
        // card's mouseReleaseEvent and opens the preview. Without a cover the press stays here and
        // the release picks a file.
        if (m_cover)
            event->ignore();
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (m_cover) {
            event->ignore();
            return;
        }
        if (event->button() == Qt::LeftButton && m_onPick)
            m_onPick();
    }

private:
    std::optional<QImage> m_cover;
    std::function<void()> m_onPick;
};

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    QPalette palette = line->palette();
    palette.setColor(QPalette::WindowText, Symbols::withOpacity(Symbols::secondary(palette), 0.35));
    line->setPalette(palette);
    return line;
}

// The note's warning symbol, 15 points in a 24-point square.
class NoteGlyph : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        Symbols::paint(p, Symbols::Symbol::WarningTriangleFill, QRectF(4.5, 4.5, 15, 15),
                       Symbols::systemYellow(AppearancePrefs::isDark(palette())));
    }
};

} // namespace

// ------------------------------------------------------------------ card

BookCoverCard::BookCoverCard(const std::optional<QImage>& cover, Callbacks callbacks, QWidget* parent)
    : CoverActionsHost(parent), m_cover(cover), m_callbacks(std::move(callbacks))
{
    setObjectName(QStringLiteral("covers.bookCard"));
    setAttribute(Qt::WA_Hover);
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(8, 8, 8, 8);
    line->setSpacing(10);
    m_thumb = new BookCardThumb(m_cover, m_callbacks.onPick, this);
    m_thumb->setObjectName(QStringLiteral("covers.bookCard.thumb"));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = new QLabel(Localization::text("metadata.cover.pager.book", "Book Cover",
                                                "Title of the book cover card in the covers popover"),
                             this);
    QFont bold = title->font();
    bold.setWeight(QFont::DemiBold);
    title->setFont(bold);
    m_caption = new QLabel(
        hasCover() ? Localization::text("metadata.chapter.artwork.bookcover.caption",
                                        "Shown for every chapter without its own cover",
                                        "Caption of the book cover card while the book has a cover")
                   : Localization::text("metadata.chapter.artwork.bookcover.none", "No cover yet",
                                        "Caption of the book cover card while the book has no cover"),
        this);
    m_caption->setObjectName(QStringLiteral("covers.bookCard.caption"));
    m_caption->setWordWrap(true);
    QFont small = m_caption->font();
    // Two points below the label's font but at least 7: 13 becomes 11, 8 becomes 7. A font sized
    // in pixels reports -1 and also gets 7.
    small.setPointSizeF(std::max(small.pointSizeF() - 2, 7.0));
    m_caption->setFont(small);
    QPalette secondary = m_caption->palette();
    secondary.setColor(QPalette::WindowText, Symbols::secondary(palette()));
    m_caption->setPalette(secondary);
    texts->addWidget(title);
    texts->addWidget(m_caption);
    m_menu = new CoversActionMenu({hasCover(), CoverGlyphs::Glyph::PhotoStack, 14, m_callbacks.onPick,
                                   m_callbacks.onPick, m_callbacks.onSave, m_callbacks.onRemove},
                                  this);
    line->addWidget(m_thumb);
    line->addLayout(texts, 1);
    line->addSpacing(8);
    line->addWidget(m_menu);
    setAccessibleName(title->text() + QStringLiteral(", ") + m_caption->text());
    if (hasCover()) {
        setToolTip(Localization::text("metadata.chapter.artwork.row.preview.tooltip", "Click to view this cover larger",
                                      "Tooltip of a cover that can be shown larger"));
        setCursor(Qt::PointingHandCursor);
    }
}

bool BookCoverCard::isPlaceholderHovering() const
{
    // The constructor creates m_thumb as a BookCardThumb, which makes the static cast valid;
    // without Q_OBJECT in that class, qobject_cast is not available.
    return static_cast<const BookCardThumb*>(m_thumb)->hovering;
}

QList<CoverActionsHost::Action> BookCoverCard::coverActions() const
{
    QList<Action> actions;
    // Without a cover there is nothing to save or remove, so Add is the one entry, and the list is
    // empty when the host gave no onPick. With a cover, a missing callback just drops its entry.
    if (!hasCover()) {
        if (m_callbacks.onPick)
            actions.append({Localization::text("covers.menu.add", "Add\u2026",
                                               "Universal covers menu: pick an image file to add"),
                            m_callbacks.onPick});
        return actions;
    }
    if (m_callbacks.onPick)
        actions.append({Localization::text("covers.menu.change", "Change\u2026",
                                           "Universal covers menu: replace the current image with a newly picked one"),
                        m_callbacks.onPick});
    if (m_callbacks.onSave)
        actions.append({Localization::text("covers.menu.save", "Save\u2026",
                                           "Universal covers menu: save the current image to a file on disk"),
                        m_callbacks.onSave});
    if (m_callbacks.onRemove)
        actions.append({Localization::text("covers.menu.remove", "Remove",
                                           "Universal covers menu: remove the current image"),
                        m_callbacks.onRemove});
    return actions;
}

void BookCoverCard::accessiblePress()
{
    if (m_callbacks.onPreview)
        m_callbacks.onPreview();
}

void BookCoverCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setBrush(palette().color(QPalette::Base));
    p.setPen(QPen(Symbols::withOpacity(Symbols::secondary(palette()), 0.35), 1));
    p.drawRoundedRect(box, 8, 8);
}

void BookCoverCard::enterEvent(QEnterEvent* event)
{
    CoverActionsHost::enterEvent(event);
    m_hovering = true;
    // The menu follows the hover of the whole card, not just its own area. No repaint is needed,
    // since paintEvent does not look at m_hovering.
    m_menu->setHovering(true);
}

void BookCoverCard::leaveEvent(QEvent* event)
{
    CoverActionsHost::leaveEvent(event);
    m_hovering = false;
    m_menu->setHovering(false);
}

void BookCoverCard::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_callbacks.onPreview)
        m_callbacks.onPreview();
}

// ------------------------------------------------------------------ list

ChapterArtworkListView::ChapterArtworkListView(Options options, ChapterCoverContext context, QWidget* parent)
    : QWidget(parent), m_options(std::move(options)), m_context(std::move(context))
{
    setObjectName(QStringLiteral("covers.list"));
    setFixedWidth(listWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* cardBox = new QWidget(this);
    auto* cardLayout = new QVBoxLayout(cardBox);
    cardLayout->setContentsMargins(14, 12, 14, 10);
    QPointer<ChapterArtworkListView> self(this);
    // A copy for the lambda below: the preview needs the original bytes, while the card draws the
    // decoded bookCover. Without bytes a click does nothing.
    const std::optional<QByteArray> coverData = m_options.bookCoverData;
    // Filled by position: pick, remove, save, preview. Remove comes before save here, the reverse
    // of the menu options in the card's constructor.
    m_card = new BookCoverCard(m_options.bookCover,
                               {m_options.onPickBookCover, m_options.onRemoveBookCover, m_options.onSaveBookCover,
                                [self, coverData] {
                                    if (self && coverData)
                                        self->showPreview(*coverData);
                                }},
                               cardBox);
    cardLayout->addWidget(m_card);
    column->addWidget(cardBox);
    column->addWidget(divider(this));

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("covers.list.chapters"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The rows' host takes the viewport's width; with the horizontal bar off, rows must shrink to
    // fit, which their titles do by eliding.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_rowsHost = new QWidget(m_scroll);
    m_rowsLayout = new QVBoxLayout(m_rowsHost);
    m_rowsLayout->setContentsMargins(8, 6, 8, 6);
    m_rowsLayout->setSpacing(1);
    // The stretch stays last and takes up spare height, so rows keep to the top. Rows are inserted
    // by index before it.
    m_rowsLayout->addStretch(1);
    m_scroll->setWidget(m_rowsHost);
    column->addWidget(m_scroll, 1);
    column->addWidget(divider(this));

    auto* noteBox = new QWidget(this);
    auto* noteLine = new QHBoxLayout(noteBox);
    noteLine->setContentsMargins(14, 10, 14, 10);
    noteLine->setSpacing(8);
    auto* glyph = new NoteGlyph(noteBox);
    glyph->setFixedSize(24, 24);
    m_note = new QLabel(Localization::text("metadata.chapter.artwork.player.note",
                                           "Whether chapter covers appear depends on the player \u2014 some apps, "
                                           "including Apple Books, show only the book cover.",
                                           "Note under the chapter covers list"),
                        noteBox);
    m_note->setObjectName(QStringLiteral("covers.list.note"));
    m_note->setWordWrap(true);
    noteLine->addWidget(glyph, 0, Qt::AlignTop);
    noteLine->addWidget(m_note, 1, Qt::AlignTop);
    column->addWidget(noteBox);

    if (m_context.store)
        connect(m_context.store.get(), &BookmarksStore::bookmarksChanged, this,
                &ChapterArtworkListView::chaptersChanged);
    // The signal tells only of later changes, so the first rows are built by hand here. The call
    // must come last: it uses the rows layout, and updateHeight measures the card and the note.
    chaptersChanged();
}

int ChapterArtworkListView::minimumHeightFor(qsizetype chapters)
{
    // Three chapters give 290 and nine give 494; from ten on, 528 and more are held to 512.
    return int(std::min<qsizetype>(34 * chapters + 188, maxHeight));
}

QList<ChapterArtworkRow*> ChapterArtworkListView::rows() const
{
    QList<ChapterArtworkRow*> list;
    // Walks the layout for the order on screen, which the hash cannot give. The stretch item has
    // no widget, so the cast yields null and it is skipped.
    for (int i = 0; i < m_rowsLayout->count(); ++i)
        if (auto* row = qobject_cast<ChapterArtworkRow*>(m_rowsLayout->itemAt(i)->widget()))
            list.append(row);
    return list;
}

void ChapterArtworkListView::chaptersChanged()
{
    const QList<Bookmark> chapters = m_context.store ? m_context.store->bookmarks() : QList<Bookmark>();
    // Rows are kept by chapter and handed their chapter again; a row whose
    // chapter went away leaves after the current event (it may be the one
    // whose edit caused this change).
    QHash<QUuid, ChapterArtworkRow*> kept;
    for (int i = 0; i < chapters.size(); ++i) {
        const Bookmark& chapter = chapters.at(i);
        // Taking the row out leaves in m_rows just those whose chapter is gone, which the second
        // loop removes.
        ChapterArtworkRow* row = m_rows.take(chapter.id);
        if (!row) {
            QPointer<ChapterArtworkListView> self(this);
            row = new ChapterArtworkRow(chapter, i, m_context, m_options.onDidPick,
                                        [self](const QByteArray& bytes) {
                                            if (self)
                                                self->showPreview(bytes);
                                        },
                                        m_rowsHost);
            row->setFixedHeight(kRowHeight);
        } else {
            row->setBookmark(chapter, i);
        }
        // Reinserting at i puts kept rows in the new order: A, B, C becoming B, C, A runs through
        // B, A, C. Vanished rows are pushed behind and leave below.
        m_rowsLayout->removeWidget(row);
        m_rowsLayout->insertWidget(i, row);
        kept.insert(chapter.id, row);
    }
    for (ChapterArtworkRow* gone : std::as_const(m_rows)) {
        m_rowsLayout->removeWidget(gone);
        gone->hide();
        gone->deleteLater();
    }
    m_rows = kept;
    updateHeight();
}

void ChapterArtworkListView::updateHeight()
{
    const qsizetype n = m_rows.size();
    // Card, dividers and note: the whole size hint less the scroll area's share. What the scroll
    // area suggests for itself is replaced below by the height its rows need.
    const int fixedParts = sizeHint().height() - m_scroll->sizeHint().height();
    // Per row 33 points and a 1-point gap, plus the layout's 6 points above and below. Four rows
    // need 4 * 34 + 12 = 148 beyond the fixed parts.
    const int natural = fixedParts + int(n) * (kRowHeight + 1) + 12;
    // std::clamp needs its lower bound not above the upper one, which holds because
    // minimumHeightFor is itself capped at maxHeight. From ten chapters on both are 512.
    const int height = std::clamp(natural, minimumHeightFor(n), int(maxHeight));
    // The second test catches a view that happens to have this height but is not fixed to it yet.
    // Comparing first keeps an edit that alters no height from signalling the host.
    if (height != this->height() || minimumHeight() != height) {
        setFixedHeight(height);
        emit heightChanged();
    }
}

void ChapterArtworkListView::showPreview(const QByteArray& bytes)
{
    m_previewData = bytes;
    // The old lightbox goes without a fade; deleteLater lets it finish a handler it may be in.
    if (m_lightbox) {
        m_lightbox->hide();
        m_lightbox->deleteLater();
    }
    QPointer<ChapterArtworkListView> self(this);
    m_lightbox = new ArtworkLightbox(bytes, [self] {
        if (self)
            self->closePreview();
    }, this);
    // The lightbox is in no layout, so it gets its place by hand here and again in resizeEvent.
    m_lightbox->setGeometry(rect());
    if (!AppearancePrefs::shared().reduceMotion()) {
        auto* effect = new QGraphicsOpacityEffect(m_lightbox);
        effect->setOpacity(0);
        m_lightbox->setGraphicsEffect(effect);
        auto* fade = new QPropertyAnimation(effect, "opacity", m_lightbox);
        fade->setDuration(150);
        fade->setEasingCurve(QEasingCurve::InOutQuad);
        fade->setStartValue(0.0);
        fade->setEndValue(1.0);
        // The effect goes once the fade is done, so the image is drawn directly.
        connect(fade, &QAbstractAnimation::finished, m_lightbox, [lightbox = m_lightbox] {
            if (lightbox)
                lightbox->setGraphicsEffect(nullptr);
        });
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    }
    m_lightbox->show();
}

void ChapterArtworkListView::closePreview()
{
    m_previewData.reset();
    if (!m_lightbox)
        return;
    // Letting go of the pointer first makes room: a showPreview during the fade builds a new
    // lightbox and leaves the fading one to delete itself.
    ArtworkLightbox* closing = m_lightbox;
    m_lightbox = nullptr;
    // A hidden view or reduced motion skips the fade. Deletion is deferred even so, because the
    // lightbox's own close() may be on the stack.
    if (AppearancePrefs::shared().reduceMotion() || !isVisible()) {
        closing->hide();
        closing->deleteLater();
        return;
    }
    auto* effect = new QGraphicsOpacityEffect(closing);
    closing->setGraphicsEffect(effect);
    auto* fade = new QPropertyAnimation(effect, "opacity", closing);
    fade->setDuration(150);
    fade->setEasingCurve(QEasingCurve::InOutQuad);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    // The connection and the animation both belong to the lightbox, so if it is destroyed early
    // this does not run and the bare pointer is not used.
    connect(fade, &QAbstractAnimation::finished, closing, [closing] {
        closing->hide();
        closing->deleteLater();
    });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
    // Keys pressed during the fade go to the view, no longer to the lightbox.
    setFocus(Qt::OtherFocusReason);
}

void ChapterArtworkListView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_lightbox)
        m_lightbox->setGeometry(rect());
}
