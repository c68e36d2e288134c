/*
 * Paints a row of the books list from the model's roles alone, without asking the store or the
 * queue. The order matters: the style's panel comes first, then the dimmed content (thumbnail,
 * badge, texts), and last the drop outline and the focus ring at full strength. The badge is
 * placed before the texts because its width decides how much room they get. Painter state is saved
 * and restored around each part, so that clip and opacity do not leak into the next one.
 */
#include "ui/library/columns/LibraryBookRowDelegate.h"

#include "library/LibraryRowStatus.h"
#include "ui/components/FocusRing.h"
#include "ui/components/Symbols.h"
#include "ui/library/columns/LibraryBookRow.h"
#include "ui/library/columns/LibraryBooksModel.h"
#include "ui/library/columns/LibraryGlyphs.h"
#include "ui/queue/MiniProgressRing.h"
#include "ui/mainwindow/ArtworkThumbnail.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>

namespace {

// Judged by the palette's window colour, not by a system setting, so it follows whatever palette
// the row is drawn with.
bool isDark(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

QColor quaternary(const QPalette& palette)
{
    return Symbols::withOpacity(palette.color(QPalette::WindowText), 0.1);
}

} // namespace

QSize LibraryBookRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    // The option's rectangle can be empty when no width is known yet; 200 px then serves as the
    // width. The height is the same for every row, which the list's uniform item sizes rely on.
    return QSize(option.rect.width() > 0 ? option.rect.width() : 200, rowHeight);
}

void LibraryBookRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The style draws only the panel (selection and hover), from a copy of the option without text
    // and icon; the content is painted by hand below.
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    background.icon = QIcon();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, widget);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // Dims everything drawn up to the matching restore. The panel above it is already painted and
    // stays at full strength.
    painter->setOpacity(index.data(LibraryBooksModel::OpacityRole).toDouble());
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette& palette = option.palette;
    const QColor primary = selected ? palette.color(QPalette::HighlightedText) : palette.color(QPalette::Text);
    const QColor secondary = selected ? Symbols::withOpacity(primary, 0.75) : Symbols::secondary(palette);
    const QRect r = option.rect.adjusted(8, 2, -8, -2);

    // Thumbnail.
    const QRectF thumb(r.left(), r.center().y() - thumbSize / 2.0 + 0.5, thumbSize, thumbSize);
    QPainterPath clip;
    clip.addRoundedRect(thumb, 4, 4);
    // The rounded clip needs its own save, or it would also cut off the badge and the texts.
    painter->save();
    painter->setClipPath(clip);
    painter->fillRect(thumb, quaternary(palette));
    const QVariant image = index.data(LibraryBooksModel::ThumbnailRole);
    if (image.isValid()) {
        const QImage img = image.value<QImage>();
        // Fills the square and leaves the overhang to the clip: a 200 by 100 image is scaled to 56
        // by 28 and centred, so 14 px are cut off on each side.
        const QSizeF scaled = QSizeF(img.size()).scaled(thumb.size(), Qt::KeepAspectRatioByExpanding);
        const QRectF target(thumb.center().x() - scaled.width() / 2, thumb.center().y() - scaled.height() / 2,
                            scaled.width(), scaled.height());
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawImage(target, img);
    } else {
        paintCoverPlaceholderGlyph(*painter, QRectF(thumb.center().x() - 6.5, thumb.center().y() - 6.5, 13, 13),
                                   isDark(palette), palette);
    }
    painter->restore();

    // Badge.
    const auto kind = LibraryRowStatus::Kind(index.data(LibraryBooksModel::StatusKindRole).toInt());
    // Kind and progress are all that the choice of the badge and the ring need, so the model hands
    // over just these two.
    LibraryRowStatus status{kind, index.data(LibraryBooksModel::ProgressRole).toDouble()};
    const auto badge = LibraryBookRow::badge(status);
    const QColor accent = palette.color(QPalette::Highlight);
    const QColor orange(0xff, 0x95, 0x00);
    const QColor badgeSecondary = secondary;
    double badgeWidth = 0;
    const double badgeRight = r.right();
    // Gives the badge's square at the trailing edge and also records its width for the text layout
    // below. With no badge it is not called, and badgeWidth stays 0.
    auto badgeRect = [&](double size) {
        badgeWidth = size;
        return QRectF(badgeRight - size, r.center().y() - size / 2 + 0.5, size, size);
    };
    using B = LibraryBookRow::Badge;
    using G = LibraryGlyphs::Glyph;
    painter->save();
    // Multiplied with the row's dimming instead of replacing it: a badge at 0.5 on a row at 0.5 is
    // drawn at 0.25.
    painter->setOpacity(painter->opacity() * index.data(LibraryBooksModel::BadgeOpacityRole).toDouble());
    // The accent is the palette's highlight colour, which would be lost on the highlight of a
    // selected row.
    const QColor accentOnRow = selected ? palette.color(QPalette::HighlightedText) : accent;
    switch (badge) {
    case B::none: break;
    case B::ring:
        MiniProgressRing::paintRing(*painter, badgeRect(11), status.progress, quaternary(palette).lighter(), accentOnRow);
        break;
    case B::editedDot: LibraryGlyphs::paint(*painter, G::dotFill, badgeRect(8), accentOnRow); break;
    case B::clock: LibraryGlyphs::paint(*painter, G::clock, badgeRect(11), badgeSecondary); break;
    case B::warningTriangle: LibraryGlyphs::paint(*painter, G::warningTriangle, badgeRect(11), orange); break;
    case B::questionFolder: LibraryGlyphs::paint(*painter, G::questionFolder, badgeRect(11), badgeSecondary); break;
    case B::driveOffline: LibraryGlyphs::paint(*painter, G::driveOffline, badgeRect(11), badgeSecondary); break;
    case B::checkCircle:
        LibraryGlyphs::paint(*painter, G::checkCircleFill, badgeRect(11), Symbols::systemGreen(isDark(palette)));
        break;
    case B::checkSeal: LibraryGlyphs::paint(*painter, G::checkSeal, badgeRect(11), badgeSecondary); break;
    }
    painter->restore();

    // Title and author.
    const double textLeft = thumb.right() + 8;
    // An 11 px badge keeps 15 px free at the right edge, the 8 px dot keeps 12, and a row without
    // a badge keeps 4.
    const double textRight = badgeRight - (badgeWidth > 0 ? badgeWidth + 4 : 4);
    QFont titleFont = option.font;
    titleFont.setPixelSize(13);
    titleFont.setWeight(QFont::DemiBold);
    QFont authorFont = option.font;
    authorFont.setPixelSize(11);
    const QFontMetricsF titleMetrics(titleFont);
    const QFontMetricsF authorMetrics(authorFont);
    const QVariant author = index.data(LibraryBooksModel::AuthorRole);
    // The extra 1 is the gap between the two lines. Without an author the title is centred alone.
    const double textHeight = titleMetrics.height() + (author.isValid() ? 1 + authorMetrics.height() : 0);
    double y = r.center().y() - textHeight / 2 + 0.5;
    // In a very narrow column the right edge can fall left of the text's start, so the width is
    // held at 0.
    const double width = std::max(0.0, textRight - textLeft);
    painter->setFont(titleFont);
    painter->setPen(primary);
    painter->drawText(QRectF(textLeft, y, width, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      titleMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, width));
    if (author.isValid()) {
        y += titleMetrics.height() + 1;
        painter->setFont(authorFont);
        painter->setPen(secondary);
        painter->drawText(QRectF(textLeft, y, width, authorMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          authorMetrics.elidedText(author.toString(), Qt::ElideRight, width));
    }
    painter->restore();

    // The outline of a row that a drag of files hovers.
    if (index.data(LibraryBooksModel::DropTargetRole).toBool()) {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        QPen pen(accent, 2);
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        // The pen is centred on the path, so half of its 2 px lies outside it; the 1 px inset
        // keeps the whole line within the row.
        painter->drawRoundedRect(QRectF(option.rect).adjusted(10 + 1, 1, -10 - 1, -1), 6, 6);
        painter->restore();
    }

    // The row of a focused list that the keys move from, once the keyboard
    // has been used in the window (as the style marks its own rows).
    if ((option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_KeyboardFocusChange))
        FocusRing::paint(*painter, QRectF(option.rect).adjusted(2, 1, -2, -1), palette, 5, selected);
}
