/*
 * Draws up to two chapter covers from the store's list as tilted cards, reloading them only when
 * the chosen covers change. The first show or a change signal takes the digests of those covers; a
 * new set starts a thumbnail load, whose result replaces the cards and may fade in. A generation
 * count drops the result of a load that a newer one has overtaken. Placement is separate: an event
 * filter on the followed cover moves the widget with it.
 */
#include "ui/editor/covers/ChapterArtworkStackBackdrop.h"

#include "book/BookmarksStore.h"
#include "book/ChapterCoverDigest.h"
#include "platform/AppearancePrefs.h"
#include "ui/components/Symbols.h"
#include "ui/editor/covers/CoverDecode.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

ChapterArtworkStackBackdrop::ChapterArtworkStackBackdrop(double cardSize, BookmarksStore* bookmarks, QWidget* parent)
    : QWidget(parent), m_cardSize(cardSize), m_bookmarks(bookmarks), m_fadeIn(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("covers.stackBackdrop"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    const int side = sideFor(cardSize);
    setFixedSize(side, side);
    m_fadeIn->setDuration(200);
    m_fadeIn->setEasingCurve(QEasingCurve::InOutQuad);
    m_fadeIn->setStartValue(0.0);
    m_fadeIn->setEndValue(1.0);
    connect(m_fadeIn, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_fade = value.toDouble();
        update();
    });
    if (m_bookmarks)
        connect(m_bookmarks, &BookmarksStore::bookmarksChanged, this, &ChapterArtworkStackBackdrop::chaptersChanged);
}

namespace {

struct StackCover {
    QByteArray digest;
    QByteArray bytes;
};

// The first two chapter covers whose contents differ, in chapter order.
QList<StackCover> distinctCovers(const QList<Bookmark>& chapters)
{
    QList<StackCover> covers;
    for (const Bookmark& b : chapters) {
        if (!b.artworkData)
            continue;
        const QByteArray digest = ChapterCoverDigest::of(b.id, *b.artworkData);
        // Comparing with the first cover alone is enough, because the loop ends at two: covers A,
        // A, B, C give A and B, and C is never digested.
        if (!covers.isEmpty() && covers.first().digest == digest)
            continue;
        covers.append({digest, *b.artworkData});
        if (covers.size() == 2)
            break;
    }
    return covers;
}

} // namespace

QList<QByteArray> ChapterArtworkStackBackdrop::artworkFingerprint(const QList<Bookmark>& chapters)
{
    QList<QByteArray> digests;
    for (const StackCover& c : distinctCovers(chapters))
        digests.append(c.digest);
    return digests;
}

QList<QByteArray> ChapterArtworkStackBackdrop::stackCovers(const QList<Bookmark>& chapters)
{
    QList<QByteArray> covers;
    for (const StackCover& c : distinctCovers(chapters))
        covers.append(c.bytes);
    return covers;
}

int ChapterArtworkStackBackdrop::sideFor(double cardSize)
{
    // A card tilted 3.5 degrees and moved 5 points, with its 3-point shadow.
    return int(std::ceil(cardSize * 1.16 + 16));
}

double ChapterArtworkStackBackdrop::cornerRadius() const
{
    // The radius shrinks with the card down to 6, reached at size 96; smaller cards keep 6.
    return std::max(12.0 * scale(), 6.0);
}

QPointF ChapterArtworkStackBackdrop::cardOffset(int index) const
{
    const double s = scale();
    // The first card leans out to the upper right, the second to the upper left; at size 96 the
    // shifts halve to (2.5, -2) and (-2.5, -1).
    return index == 0 ? QPointF(5 * s, -4 * s) : QPointF(-5 * s, -2 * s);
}

void ChapterArtworkStackBackdrop::placeBehind(QWidget* cover)
{
    if (!cover)
        return;
    // geometry() is in the parent's coordinates, so this works only for a sibling. For a 192-wide
    // cover at x = 0, center() gives 95, as the right edge counts as 191; the +1 makes up for
    // that.
    const QPoint centre = cover->geometry().center();
    move(centre.x() - width() / 2 + 1, centre.y() - height() / 2 + 1);
    stackUnder(cover);
}

void ChapterArtworkStackBackdrop::follow(QWidget* cover)
{
    // The old cover must lose its filter first, or its events would still be delivered here.
    // Passing null just stops the following.
    if (m_cover)
        m_cover->removeEventFilter(this);
    m_cover = cover;
    if (!cover)
        return;
    cover->installEventFilter(this);
    placeBehind(cover);
}

bool ChapterArtworkStackBackdrop::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_cover && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        placeBehind(m_cover);
    return QWidget::eventFilter(watched, event);
}

void ChapterArtworkStackBackdrop::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Loading waits for the first show, unless a chapter change has already loaded the cards;
    // later shows keep what is there.
    if (!m_loadedOnce) {
        m_loadedOnce = true;
        m_fingerprint = m_bookmarks ? artworkFingerprint(m_bookmarks->bookmarks()) : QList<QByteArray>();
        loadCardImages();
    }
}

void ChapterArtworkStackBackdrop::chaptersChanged()
{
    const QList<QByteArray> now = m_bookmarks ? artworkFingerprint(m_bookmarks->bookmarks()) : QList<QByteArray>();
    if (now == m_fingerprint && m_loadedOnce)
        return;
    m_fingerprint = now;
    m_loadedOnce = true;
    loadCardImages();
}

void ChapterArtworkStackBackdrop::loadCardImages()
{
    // Counted up even when no covers are left, so a load still running cannot bring removed cards
    // back. Otherwise the old cards stay on screen until the new ones are decoded.
    const quint64 generation = ++m_generation;
    const QList<QByteArray> covers = m_bookmarks ? stackCovers(m_bookmarks->bookmarks()) : QList<QByteArray>();
    if (covers.isEmpty()) {
        m_fadeIn->stop();
        m_fade = 1.0;
        m_cardImages.clear();
        update();
        emit cardImagesChanged();
        return;
    }
    CoverDecode::thumbnails(this, covers, maxPixelSize, [this, generation](QList<QImage> images) {
        // A later change of the covers has its own load; only the newest shows.
        if (generation != m_generation)
            return;
        m_cardImages = std::move(images);
        if (!AppearancePrefs::shared().reduceMotion() && isVisible()) {
            m_fade = 0.0;
            m_fadeIn->start();
        } else {
            m_fade = 1.0;
        }
        update();
        emit cardImagesChanged();
    });
}

void ChapterArtworkStackBackdrop::paintEvent(QPaintEvent*)
{
    if (m_fingerprint.isEmpty() || m_cardImages.isEmpty())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const bool dark = AppearancePrefs::isDark(palette());
    const double side = m_cardSize;
    const double r = cornerRadius();
    const QRectF card(-side / 2, -side / 2, side, side);
    QPainterPath shape;
    shape.addRoundedRect(card, r, r);
    for (int i = 0; i < m_cardImages.size() && i < 2; ++i) {
        const QImage& image = m_cardImages.at(i);
        p.save();
        p.setOpacity(0.9 * m_fade);
        // Moving before rotating turns the card about its own centre, which is the origin of
        // `card`. Card 0 is painted first, so card 1 lies over it where they meet.
        p.translate(QPointF(width() / 2.0, height() / 2.0) + cardOffset(i));
        p.rotate(cardRotation(i));
        // Shadow: black at 30 % (dark) or 15 % (light), blur 3, 1 point down.
        const double shadow = dark ? 0.30 : 0.15;
        // Three growing outlines, each with a third of the strength, add up near the card and thin
        // out outwards: in dark mode each has alpha int(25.5) = 25.
        for (int blur = 3; blur >= 1; --blur) {
            QPainterPath halo;
            halo.addRoundedRect(card.adjusted(-blur, -blur + 1, blur, blur + 1), r + blur, r + blur);
            p.fillPath(halo, QColor(0, 0, 0, int(255 * shadow / 3)));
        }
        // The image fills the square, its overflow cut away.
        const QSizeF filled = QSizeF(image.deviceIndependentSize()).scaled(card.size(), Qt::KeepAspectRatioByExpanding);
        // A 400 by 300 image on a 192 card becomes 256 by 192, so x runs from -128 to 128 and 32
        // is cut from each side.
        const QRectF target(-filled.width() / 2, -filled.height() / 2, filled.width(), filled.height());
        p.save();
        p.setClipPath(shape);
        p.drawImage(target, image);
        // The clip ends here; under it the outline would lose the outer half of its width.
        p.restore();
        p.setPen(QPen(Symbols::withOpacity(Symbols::secondary(palette()), dark ? 0.25 : 0.30), 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(shape);
        p.restore();
    }
}
