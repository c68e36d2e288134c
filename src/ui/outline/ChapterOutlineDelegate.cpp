/*
 * Paints outline rows from the model's roles, explains them with tool tips and hosts the rename
 * editor. paint draws the style's row panel and then hands the cell to a painter chosen by column.
 * leadOf and textRect supply the geometry shared by painting, tool tips and editor placement, so a
 * change there moves all three. Covers come from a shared cache: a miss starts a load whose
 * callback makes the model announce the row again, while m_loading and m_unreadable keep repeated
 * paints from starting the same load twice. Edited text goes to the view, not to the model.
 */
#include "ui/outline/ChapterOutlineDelegate.h"

#include "book/ChapterArtworkThumbnailCache.h"
#include "ui/outline/ChapterOutlineModel.h"
#include "ui/outline/ChapterOutlineView.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHelpEvent>
#include <QToolTip>

#include "platform/Localization.h"
#include "ui/components/MonospaceFont.h"
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>

ChapterOutlineDelegate::ChapterOutlineDelegate(ChapterOutlineView* view) : QStyledItemDelegate(view), m_view(view)
{
}

// Loads still running stay in m_loading, so a cover that fails after this call is recorded as
// unreadable again.
void ChapterOutlineDelegate::forgetUnreadableCovers()
{
    m_unreadable.clear();
}

// Capped so that the badge stays narrow: 2 gives "2", 99 gives "99", 100 gives "99+".
QString ChapterOutlineDelegate::badgeText(int trackCount)
{
    if (trackCount <= 1)
        return {};
    return trackCount < 100 ? QString::number(trackCount) : QStringLiteral("99+");
}

// Only a non-chapter row with a parent gets the deeper track indent; a track at the top level
// lines up with the chapters.
int ChapterOutlineDelegate::leadOf(const QModelIndex& index) const
{
    const bool isChapter = index.data(ChapterOutlineModel::IsChapterRole).toBool();
    return isChapter || !index.parent().isValid() ? chapterIndent : trackIndent;
}

QSize ChapterOutlineDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // rowHeight is a minimum: a larger font can still make the row taller than 26 pixels.
    size.setHeight(std::max(size.height(), rowHeight));
    return size;
}

void ChapterOutlineDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    opt.text.clear();
    opt.icon = QIcon();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    // The style draws only the row's panel, such as the selection; icon, title and duration are
    // painted on top of it below.
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);
    if (!index.data(ChapterOutlineModel::IdRole).isValid())
        return; // an index the model no longer knows: background only
    if (index.column() == ChapterOutlineModel::NameColumn)
        paintName(painter, option, index);
    else
        paintDuration(painter, option, index);
}

QRect ChapterOutlineDelegate::textRect(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QRect r = option.rect;
    // For a cell starting at 0, a chapter's text begins at 4 + 14 + 6 = 24 and a track's at 24 +
    // 14 + 6 = 44. The width is held at 0 or more, so a very narrow column gives no negative
    // rectangle.
    const int left = r.left() + leadOf(index) + iconBox + 6;
    return QRect(left, r.top(), std::max(0, r.right() - 2 - left), r.height());
}

// Draws the cached cover if there is one. Otherwise it may start a load and goes on to the symbol,
// so the row is never left waiting for a picture.
void ChapterOutlineDelegate::paintIcon(QPainter* painter, const QRect& rect, const QModelIndex& index,
                                       const QColor& tint) const
{
    const bool isChapter = index.data(ChapterOutlineModel::IsChapterRole).toBool();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (isChapter && index.data(ChapterOutlineModel::HasArtworkRole).toBool()) {
        const QUuid id = index.data(ChapterOutlineModel::IdRole).toUuid();
        const QByteArray artwork = index.data(ChapterOutlineModel::ArtworkRole).toByteArray();
        auto& cache = ChapterArtworkThumbnailCache::shared();
        if (const auto image = cache.cachedThumbnail(id, artwork)) {
            QPainterPath clip;
            clip.addRoundedRect(QRectF(rect), 3, 3);
            painter->setClipPath(clip);
            const QSizeF logical = image->deviceIndependentSize();
            QRectF target(rect);
            // An image without a size would give nothing to scale, so it keeps the full square.
            // Others keep their proportions: 64 x 32 becomes 16 x 8, centred in the icon square.
            if (logical.width() > 0 && logical.height() > 0) {
                const QSizeF fitted = logical.scaled(rect.size(), Qt::KeepAspectRatio);
                target = QRectF(QPointF(rect.center().x() - fitted.width() / 2 + 0.5,
                                        rect.center().y() - fitted.height() / 2 + 0.5), fitted);
            }
            painter->setRenderHint(QPainter::SmoothPixmapTransform);
            painter->drawImage(target, *image);
            painter->restore();
            return;
        }
        // The fingerprint is compared with the one that failed, so a chapter whose cover bytes
        // were replaced is tried again at once, while the same bad bytes are not.
        const QByteArray print = ChapterArtworkThumbnailCache::fingerprint(id, artwork);
        const auto bad = m_unreadable.constFind(id);
        if (!m_loading.contains(id) && (bad == m_unreadable.cend() || *bad != print)) {
            // Marked before the load starts, because the row can be painted many times until the
            // callback runs.
            m_loading.insert(id);
            // The callback can run long after this paint. It therefore captures the id and bytes
            // rather than the index, which may be stale by then, and a QPointer that turns null if
            // the view is gone.
            QPointer<ChapterOutlineView> view(m_view);
            auto* self = const_cast<ChapterOutlineDelegate*>(this);
            cache.loadThumbnail(id, artwork, self, [self, view, id, artwork, print] {
                // Removed on success and failure alike; otherwise this chapter's cover could not
                // be loaded again after it left the cache.
                self->m_loading.remove(id);
                if (!ChapterArtworkThumbnailCache::shared().cachedThumbnail(id, artwork)) {
                    self->m_unreadable.insert(id, print); // keeps the chapter symbol
                    return;
                }
                // Repaints whatever row shows the chapter now; the paint
                // reads the cache with that row's own cover bytes.
                if (view)
                    view->outlineModel()->notifyRowChanged(id);
            });
        }
    }
    // Reached for tracks, for chapters without a cover, and for covers that are still loading or
    // gave no thumbnail.
    painter->setPen(Qt::NoPen);
    painter->setBrush(tint);
    if (isChapter) {
        // A bookmark ribbon.
        const QRectF r = QRectF(rect).adjusted(4, 2, -4, -1);
        QPainterPath ribbon;
        ribbon.moveTo(r.topLeft());
        ribbon.lineTo(r.topRight());
        ribbon.lineTo(r.bottomRight());
        // The notch of the ribbon: in a 16-pixel icon the shape is 13 high, so the middle point
        // lies 3.9 above the bottom edge.
        ribbon.lineTo(r.center().x(), r.bottom() - r.height() * 0.3);
        ribbon.lineTo(r.bottomLeft());
        ribbon.closeSubpath();
        painter->drawPath(ribbon);
    } else {
        // Two beamed notes.
        const QRectF r = QRectF(rect).adjusted(2, 2, -2, -2);
        // The right note sits 2 pixels higher than the left one, and the beam slants by the same
        // amount to join the tops of both stems.
        painter->drawEllipse(QRectF(r.left(), r.bottom() - 4, 5, 4));
        painter->drawEllipse(QRectF(r.right() - 5, r.bottom() - 6, 5, 4));
        painter->drawRect(QRectF(r.left() + 3.5, r.top() + 2, 1.5, r.height() - 4));
        painter->drawRect(QRectF(r.right() - 1.5, r.top(), 1.5, r.height() - 5));
        QPolygonF beam({QPointF(r.left() + 3.5, r.top() + 2), QPointF(r.right(), r.top()),
                        QPointF(r.right(), r.top() + 2.5), QPointF(r.left() + 3.5, r.top() + 4.5)});
        painter->drawPolygon(beam);
    }
    painter->restore();
}

// Paints icon, title and badge in that order, so the badge lies over the icon's corner.
void ChapterOutlineDelegate::paintName(QPainter* painter, const QStyleOptionViewItem& option,
                                       const QModelIndex& index) const
{
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette& pal = option.palette;
    const QColor textColor = pal.color(selected ? QPalette::HighlightedText : QPalette::Text);
    // Derived from the text colour, so the symbol stays dimmer than the title on selected and
    // unselected rows alike.
    QColor secondary = textColor;
    secondary.setAlphaF(0.55f);

    const QRect r = option.rect;
    const int lead = leadOf(index);
    const QRect box(r.left() + lead, r.center().y() - iconBox / 2, iconBox, iconBox);
    // The 16-pixel icon overhangs its 14-pixel box by one pixel on each side: a chapter box from 4
    // to 17 gives an icon from 3 to 18. helpEvent widens the box by the same pixel.
    const QRect iconRect(box.center().x() - iconSize / 2 + 1, box.center().y() - iconSize / 2 + 1, iconSize, iconSize);
    paintIcon(painter, iconRect, index, secondary);

    const bool isChapter = index.data(ChapterOutlineModel::IsChapterRole).toBool();
    const bool peek = m_view && m_view->isFilenamePeekActive();
    QString text = m_view ? m_view->shownTitle(index) : index.data(Qt::DisplayRole).toString();
    QFont font = option.font;
    if (peek) {
        const QString file = index.data(ChapterOutlineModel::FileNameRole).toString();
        // A chapter without tracks has no file to name and keeps its title during the peek.
        if (!isChapter || index.data(ChapterOutlineModel::TrackCountRole).toInt() > 0) {
            text = file;
            QFont mono = MonospaceFont::font(QFont());
            mono.setPointSizeF(font.pointSizeF());
            font = mono;
        }
    } else if (!isChapter) {
        font.setItalic(true);
    }
    painter->save();
    painter->setFont(font);
    painter->setPen(textColor);
    const QRect tr = textRect(option, index);
    painter->drawText(tr, Qt::AlignVCenter | Qt::AlignLeft,
                      QFontMetrics(font).elidedText(text, Qt::ElideRight, tr.width()));
    painter->restore();

    if (isChapter) {
        const QString badge = badgeText(index.data(ChapterOutlineModel::TrackCountRole).toInt());
        if (!badge.isEmpty()) {
            QFont bold = option.font;
            bold.setBold(true);
            bold.setPointSizeF(7);
            // At least 12 wide, so a single digit gives a full circle with the 6-pixel corner
            // radius; longer texts widen the pill by their own width plus 4. It is centred on the
            // right edge of the icon box.
            const int width = std::max(12, QFontMetrics(bold).horizontalAdvance(badge) + 4);
            const QRectF pill(box.right() - width / 2.0, box.top() - 6, width, 12);
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(Qt::NoPen);
            painter->setBrush(QColor(52, 199, 89));
            painter->drawRoundedRect(pill, 6, 6);
            painter->setFont(bold);
            painter->setPen(Qt::white);
            painter->drawText(pill, Qt::AlignCenter, badge);
            painter->restore();
        }
    }
}

namespace {
constexpr int durationRightMargin = 8;
} // namespace

void ChapterOutlineDelegate::paintDuration(QPainter* painter, const QStyleOptionViewItem& option,
                                           const QModelIndex& index) const
{
    const bool selected = option.state & QStyle::State_Selected;
    const QColor textColor = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    const QRect r = option.rect;
    painter->save();
    if (m_view && m_view->isRowPlaying(index)) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(textColor);
        painter->setRenderHint(QPainter::Antialiasing);
        // An 8-pixel square centred in a 12-pixel slot that ends 4 pixels before the cell's right
        // edge.
        const QRectF stop(r.right() - 4 - 12 + 2, r.center().y() - 4, 8, 8);
        painter->drawRoundedRect(stop, 1.5, 1.5);
    } else {
        QFont font = option.font;
        font.setStyleHint(QFont::Monospace);
        painter->setFont(font);
        painter->setPen(textColor);
        // Room on the right, so the last digit never touches the window's edge.
        const QRect text = r.adjusted(4, 0, -durationRightMargin, 0);
        painter->setClipRect(text);
        painter->drawText(text, Qt::AlignVCenter | Qt::AlignRight | Qt::TextSingleLine,
                          index.data(Qt::DisplayRole).toString());
    }
    painter->restore();
}

// Handles tool tips over a chapter's name cell and leaves everything else to the base class. The
// badge is tested before the icon because the two areas overlap.
bool ChapterOutlineDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                       const QModelIndex& index)
{
    if (event->type() != QEvent::ToolTip || index.column() != ChapterOutlineModel::NameColumn
        || !index.data(ChapterOutlineModel::IsChapterRole).toBool())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QRect r = option.rect;
    const QRect box(r.left() + leadOf(index), r.center().y() - iconBox / 2, iconBox, iconBox);
    // A fixed 20-pixel target around the badge's centre, not the painted width. It counts only
    // with more than one file, the same condition under which badgeText returns a text.
    const QRect badge(box.right() - 10, box.top() - 6, 20, 12);
    const int files = index.data(ChapterOutlineModel::TrackCountRole).toInt();
    QString tip;
    if (files > 1 && badge.contains(event->pos()))
        tip = index.data(Qt::ToolTipRole).toString();
    else if (box.adjusted(-1, -1, 1, 1).contains(event->pos()) && index.data(ChapterOutlineModel::HasArtworkRole).toBool())
        tip = Localization::text("outline.icon.chapter.artwork", "This chapter has its own cover");
    else if (textRect(option, index).contains(event->pos())) {
        // The whole title when it is cut short.
        const QString title = m_view ? m_view->shownTitle(index) : index.data().toString();
        if (QFontMetrics(option.font).horizontalAdvance(title) > textRect(option, index).width())
            tip = title;
    }
    if (tip.isEmpty()) {
        // Returning true marks the event as handled, so the base class does not show the model's
        // tool tip where none applies.
        QToolTip::hideText();
        return true;
    }
    QToolTip::showText(event->globalPos(), tip, view);
    return true;
}

QWidget* ChapterOutlineDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const
{
    auto* editor = new QLineEdit(parent);
    editor->setFrame(false);
    // The view owns and deletes the editor; the QPointer then becomes null by itself, so
    // currentEditor never returns a dead widget.
    m_editor = editor;
    return editor;
}

void ChapterOutlineDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    if (auto* line = qobject_cast<QLineEdit*>(editor))
        if (line->text().isEmpty() && !line->isModified())
            line->setText(index.data(Qt::EditRole).toString());
}

void ChapterOutlineDelegate::setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const
{
    // The model argument is unused: the view's finishInlineEdit receives the text and decides what
    // becomes of it.
    if (auto* line = qobject_cast<QLineEdit*>(editor); line && m_view)
        m_view->finishInlineEdit(index, line->text());
}

void ChapterOutlineDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                                  const QModelIndex& index) const
{
    const QRect tr = textRect(option, index);
    // Covers the title only, so the icon stays visible beside the editor; a 26-pixel row gives an
    // editor 22 pixels high.
    editor->setGeometry(tr.adjusted(-2, 2, 0, -2));
}

bool ChapterOutlineDelegate::eventFilter(QObject* object, QEvent* event)
{
    // Return and Enter end the edit in the editor, before any menu shortcut sees them.
    if (event->type() == QEvent::ShortcutOverride) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Accepting the override makes Qt deliver the key as an ordinary press instead of
            // firing a shortcut. That press then reaches the base filter, which commits the edit
            // and closes the editor.
            event->accept();
            return true;
        }
    }
    return QStyledItemDelegate::eventFilter(object, event);
}
