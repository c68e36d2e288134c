/*
 * Paints a rounded cover thumbnail, or a placeholder with a photo glyph when there is no image,
 * and answers clicks and the context menu. setContent settles which image is shown, then refreshes
 * the texts and repaints; paintEvent reads that image, the fade, the wiggle angle and the palette
 * anew each time. A left click on the placeholder starts an animation that does no more than
 * change the angle and ask for a repaint. The two free functions draw the same placeholder glyph
 * for use outside the widget.
 */
#include "ui/mainwindow/ArtworkThumbnail.h"

#include "book/BookMetadataStore.h"
#include "model/TextHelpers.h"
#include "platform/AppearancePrefs.h"
#include "platform/Localization.h"
#include "ui/components/Symbols.h"
#include "ui/mainwindow/MainWindowGlyphs.h"
#include "ui/mainwindow/VisualEffectView.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <cmath>

namespace {

QColor thumbAlpha(QColor color, double opacity)
{
    return Symbols::withOpacity(color, opacity);
}

QPainterPath thumbSquare(const QRectF& rect, double corner)
{
    QPainterPath path;
    path.addRoundedRect(rect, corner, corner);
    return path;
}

} // namespace

// The dark setting picks the glyph's first colour, grey on dark and white on light; the second
// follows the palette at three quarters opacity.
void paintCoverPlaceholderGlyph(QPainter& painter, const QRectF& target, bool dark, const QPalette& palette)
{
    const QColor first = dark ? QColor(142, 142, 147) : QColor(255, 255, 255);
    MainWindowGlyphs::paintPhoto(painter, target, first, thumbAlpha(Symbols::secondary(palette), 0.75));
}

QPixmap coverPlaceholderGlyph(double size, bool dark, const QPalette& palette, qreal devicePixelRatio)
{
    // Rounds up and keeps at least 1, because a painter cannot work on an empty pixmap. A size of
    // 15.2 gives a side of 16, which at a ratio of 2 is 32 device pixels. Painting still uses the
    // 16, as the ratio is set on the pixmap first.
    const int side = std::max(1, int(std::ceil(size)));
    QPixmap pixmap(QSize(side, side) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintCoverPlaceholderGlyph(painter, QRectF(0, 0, side, side), dark, palette);
    return pixmap;
}

ArtworkThumb::ArtworkThumb(Content content, BookMetadataStore* book, std::function<void()> editBookInfo,
                           QWidget* parent, AppearancePrefs* appearance)
    : QWidget(parent), m_content(std::move(content)), m_book(book), m_editBookInfo(std::move(editBookInfo)),
      m_appearance(appearance ? appearance : &AppearancePrefs::shared())
{
    setObjectName(QStringLiteral("mainwindow.artwork"));
    // Passes a copy of the content just stored, so the first image and texts come about the same
    // way as later ones. This runs before the animation exists, so setContent must not touch
    // m_wiggle.
    setContent(m_content);

    m_wiggle = new QVariantAnimation(this);
    m_wiggle->setDuration(600);
    m_wiggle->setStartValue(0.0);
    m_wiggle->setEndValue(1.0);
    connect(m_wiggle, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        const double t = v.toDouble();
        // Two full swings that die away, in degrees. At t = 0.125 the sine is 1 and the angle 9 *
        // 0.875 = 7.875; at t = 0.375 it is -1 and the angle -5.625. At t = 1 the factor (1 - t)
        // brings it to rest.
        m_wiggleAngle = 9.0 * std::sin(t * 4 * M_PI) * (1 - t);
        update();
    });
    connect(m_wiggle, &QVariantAnimation::finished, this, [this] {
        m_wiggleAngle = 0;
        update();
    });
    connect(&Localization::shared(), &Localization::languageChanged, this, &ArtworkThumb::retranslate);
}

void ArtworkThumb::setContent(Content content)
{
    m_content = std::move(content);
    // The encoded data wins; the legacy image steps in only when the data gives no image and the
    // legacy one is not null. If both fail, the placeholder is painted.
    m_image = decodeImage(m_content.data);
    if (!m_image && m_content.legacyImage && !m_content.legacyImage->isNull())
        m_image = m_content.legacyImage;
    // Comes after the image is settled, because the accessible name depends on hasImage().
    retranslate();
    update();
}

bool ArtworkThumb::isWiggleAnimating() const
{
    return m_wiggle->state() == QAbstractAnimation::Running;
}

void ArtworkThumb::setFadeOpacity(double opacity)
{
    m_fade = opacity;
    update();
}

bool ArtworkThumb::dark() const
{
    return AppearancePrefs::isDark(palette());
}

void ArtworkThumb::retranslate()
{
    // The empty string matters: it clears the chapter tooltip when the widget goes back to showing
    // the book cover.
    setToolTip(m_content.isChapterArtwork
                   ? Localization::text("cover.artwork.chapter.help",
                                        "Cover of the selected chapter — shown while this chapter plays",
                                        "Tooltip on the top-left artwork when it previews the selected chapter's "
                                        "custom cover instead of the book cover")
                   : QString());
    // A missing image is tested first, so chapter artwork without an image is still announced as
    // "No cover".
    if (!hasImage())
        setAccessibleName(Localization::text("cover.artwork.empty", "No cover", "Accessibility label when no cover"));
    else if (m_content.isChapterArtwork)
        setAccessibleName(Localization::text("cover.artwork.chapter.label", "Chapter cover",
                                             "Accessibility label when the top-left artwork shows the selected "
                                             "chapter's custom cover"));
    else
        setAccessibleName(Localization::text("cover.artwork.label", "Book cover", "Accessibility label for book cover"));
}

std::unique_ptr<QMenu> ArtworkThumb::makeContextMenu()
{
    // Has no parent; the caller owns the menu through the returned pointer.
    auto menu = std::make_unique<QMenu>();
    QAction* edit = menu->addAction(
        Localization::text("cover.contextmenu.edit", "Edit Book Info…", "Context menu item to edit book info"));
    edit->setObjectName(QStringLiteral("cover.contextmenu.edit"));
    // Opens the metadata editor the window is given; without one the item stays disabled.
    edit->setEnabled(bool(m_editBookInfo));
    // The callback is copied into the connection, so it does not depend on m_editBookInfo staying
    // as it is while the menu is open.
    if (m_editBookInfo)
        connect(edit, &QAction::triggered, this, [editor = m_editBookInfo] { editor(); });
    return menu;
}

void ArtworkThumb::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_fade);
    const QRectF bounds(rect());
    const double corner = m_content.corner;
    const QPainterPath square = thumbSquare(bounds, corner);
    const bool isDark = dark();
    painter.setClipPath(square);

    if (m_image) {
        // The whole image, centred, aspect ratio kept.
        const QSizeF imageSize = m_image->size();
        // An image of 300 by 200 in a square of 90 becomes 90 by 60 and leaves 15 free above and
        // below. Nothing is painted in those strips.
        QSizeF fitted = imageSize.scaled(bounds.size(), Qt::KeepAspectRatio);
        const QRectF target(bounds.center().x() - fitted.width() / 2, bounds.center().y() - fitted.height() / 2,
                            fitted.width(), fitted.height());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, *m_image);
        // The clip has done its work on the image; the borders are already inside the bounds, and
        // clipping them would cut into their smoothed edge.
        painter.setClipping(false);
        painter.save();
        // Plus adds the white to the image and so lightens it. The save and restore around it put
        // the normal mode back for the grey line.
        painter.setCompositionMode(QPainter::CompositionMode_Plus);
        QPen rim(QColor(255, 255, 255, int(std::lround(255 * (isDark ? 0.14 : 0.18)))), 0.8);
        rim.setMiterLimit(10);
        // Each outline is inset by half its pen width, 0.4 for 0.8 and 0.5 for 1.0, so the whole
        // stroke stays within the widget.
        painter.strokePath(thumbSquare(bounds.adjusted(0.4, 0.4, -0.4, -0.4), corner), rim);
        painter.restore();
        QPen grey(thumbAlpha(QColor(128, 128, 128), 0.6), 1.0);
        grey.setMiterLimit(10);
        painter.strokePath(thumbSquare(bounds.adjusted(0.5, 0.5, -0.5, -0.5), corner), grey);
        return;
    }

    VisualEffectView::paintMaterial(painter, square, VisualEffectView::Material::HudWindow,
                                    VisualEffectView::BlendingMode::WithinWindow, false, palette());
    painter.save();
    // Multiplying with translucent black darkens the material, by 0.2 on dark and 0.1 on light.
    // The clip is still on in this branch.
    painter.setCompositionMode(QPainter::CompositionMode_Multiply);
    painter.fillPath(square, QColor(0, 0, 0, int(std::lround(255 * (isDark ? 0.2 : 0.1)))));
    painter.restore();
    QPen edge(thumbAlpha(Symbols::secondary(palette()), 0.3), 1.0);
    edge.setMiterLimit(10);
    painter.strokePath(thumbSquare(bounds.adjusted(0.5, 0.5, -0.5, -0.5), corner), edge);

    const double glyph = 40;
    const QRectF glyphRect(bounds.center().x() - glyph / 2, bounds.center().y() - glyph / 2, glyph, glyph);
    // Moving to the glyph's centre, rotating and moving back makes it turn about its own middle
    // instead of the widget's corner. The shadow is drawn under the same transform and swings
    // along.
    painter.translate(glyphRect.center());
    painter.rotate(m_wiggleAngle);
    painter.translate(-glyphRect.center());
    const QColor shadow(0, 0, 0, int(std::lround(255 * (isDark ? 0.22 : 0.14))));
    MainWindowGlyphs::paintPhoto(painter, glyphRect.translated(0, 1), shadow, shadow);
    paintCoverPlaceholderGlyph(painter, glyphRect, isDark, palette());
}

void ArtworkThumb::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && !hasImage()) {
        m_wiggleTrigger = !m_wiggleTrigger;
        // With reduced motion the click is still consumed and the trigger still flips, but nothing
        // moves.
        if (!(m_appearance && m_appearance->reduceMotion())) {
            // Stopping first makes a click during a running wiggle begin it again from the start.
            m_wiggle->stop();
            m_wiggle->start();
        }
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void ArtworkThumb::contextMenuEvent(QContextMenuEvent* event)
{
    auto menu = makeContextMenu();
    // exec returns when the menu has closed, so the local pointer keeps the menu alive for as long
    // as it is needed.
    menu->exec(event->globalPos());
}

void ArtworkThumb::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Colours and the dark setting are taken from the palette while painting, so a repaint is
    // enough.
    if (event->type() == QEvent::PaletteChange)
        update();
}
