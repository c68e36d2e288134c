/*
 * Shows old and new chapter titles as a scrolling list, drawn row by row instead of with a widget
 * for each row. The model holds a shared, read-only set of rows that setRows swaps as a whole; the
 * delegate reads titles and diff from it and turns them into a look to paint. One geometry
 * function serves both painting and tooltips, so the pointer is tested against the rectangles that
 * were drawn. One height function likewise feeds the row size, the row step and the height the
 * list asks for, so a change there moves all of them together.
 */
#include "ui/rename/PreviewList.h"

#include "platform/AppearancePrefs.h"

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

namespace {

const QString arrowText = QStringLiteral("\u2192");
// Between the title now, the arrow and the new title.
constexpr int partSpacing = 8;

} // namespace

// MARK: PreviewRowsModel

PreviewRowsModel::PreviewRowsModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

void PreviewRowsModel::setRows(std::shared_ptr<const PreviewRows> rows, bool useCharacterDiff)
{
    // The other methods dereference m_rows unchecked, so a null argument becomes an empty set
    // here.
    if (!rows)
        rows = std::make_shared<const PreviewRows>();
    // Keeps the old rows alive until the views have been notified; they are let go only at the
    // end.
    std::shared_ptr<const PreviewRows> replaced;
    // With an equal count, say 12 and 12, the view hears of changed data in rows 0 to 11 and keeps
    // its scroll position; going from 12 to 11 resets the model.
    if (rows->size() == m_rows->size()) {
        // The same chapters with other titles: one change of every row's data.
        replaced = std::exchange(m_rows, std::move(rows));
        m_useCharacterDiff = useCharacterDiff;
        if (!m_rows->isEmpty())
            emit dataChanged(index(0), index(int(m_rows->size()) - 1));
    } else {
        // Has to come before the swap, because rowCount answers from m_rows and the view must not
        // see a new count unannounced.
        beginResetModel();
        replaced = std::exchange(m_rows, std::move(rows));
        m_useCharacterDiff = useCharacterDiff;
        endResetModel();
    }
    // Thousands of titles are freed beside the GUI thread when no one else holds them.
    BatchRenameState::letGo(std::move(replaced));
}

int PreviewRowsModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_rows->size());
}

std::optional<CharacterDiff> PreviewRowsModel::diff(int i) const
{
    return m_rows->diff(i);
}

QVariant PreviewRowsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows->size())
        return {};
    const int row = index.row();
    switch (role) {
    case Qt::DisplayRole:
        return m_rows->original(row);
    case TransformedRole:
        return m_rows->transformed(row);
    case ChangedRole:
        // Composed and trimmed titles are compared, so a new title that only adds a trailing space
        // is not a change.
        return PreviewDiff::titlesDiffer(m_rows->original(row), m_rows->transformed(row));
    case Qt::AccessibleTextRole:
        return PreviewRowView::accessibilityText(m_rows->original(row), m_rows->transformed(row));
    default:
        return {};
    }
}

// MARK: PreviewRowDelegate

PreviewRowDelegate::PreviewRowDelegate(AppearancePrefs* appearance, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_appearance(appearance ? appearance : &AppearancePrefs::shared())
{
}

PreviewRowLook PreviewRowDelegate::look(const QModelIndex& index, const QPalette& palette) const
{
    // The titles and the diff come through the model's own methods, not through roles, so an index
    // from another model, a proxy included, yields an empty look.
    const auto* model = qobject_cast<const PreviewRowsModel*>(index.model());
    if (!model || index.row() >= model->rowCount())
        return {};
    const int row = index.row();
    return PreviewRowView::look(model->original(row), model->transformed(row), model->usesCharacterDiff(),
                                model->diff(row), palette, m_appearance->differentiateWithoutColor());
}

int PreviewRowDelegate::titleHeight(const QFont& font) const
{
    // The tallest of the two title fonts and the arrow's font, so changed and unchanged rows are
    // equally high.
    return std::max({QFontMetrics(PreviewRowView::titleFont(false)).height(),
                     QFontMetrics(PreviewRowView::titleFont(true)).height(),
                     QFontMetrics(PreviewRowView::arrowFont(font)).height()});
}

// Splits a row into its title areas. At width 400 with an arrow 14 wide, each half is (400 - 14 -
// 16) / 2 = 185: the old title starts at 0, the arrow at 193, the new title at 215. An unchanged
// row has no arrow to fit, so its title gets (400 - 8) / 2 = 196.
PreviewRowDelegate::Parts PreviewRowDelegate::parts(const QRect& rect, bool changed, const QFont& font) const
{
    // Leaves out the gap that sizeHint adds below the titles.
    const QRect row(rect.left(), rect.top(), rect.width(), titleHeight(font));
    Parts p;
    if (!changed) {
        // The title now beside an empty half, as the row's layout shares it.
        p.original = QRect(row.left(), row.top(), std::max(0, (row.width() - partSpacing) / 2), row.height());
        return p;
    }
    const int arrowWidth = QFontMetrics(PreviewRowView::arrowFont(font)).horizontalAdvance(arrowText);
    const int half = std::max(0, (row.width() - arrowWidth - 2 * partSpacing) / 2);
    p.original = QRect(row.left(), row.top(), half, row.height());
    // QRect::right() is the last pixel inside the rectangle, hence the + 1 before the spacing.
    p.arrow = QRect(p.original.right() + 1 + partSpacing, row.top(), arrowWidth, row.height());
    p.transformed =
        QRect(p.arrow.right() + 1 + partSpacing, row.top(), std::max(0, row.right() - p.arrow.right() - partSpacing),
              row.height());
    return p;
}

void PreviewRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const PreviewRowLook row = look(index, option.palette);
    const Parts p = parts(option.rect, row.changed, option.font);
    painter->save();
    painter->setFont(PreviewRowView::titleFont(false));
    // The title is passed with its split into characters, the unit in which diff positions are
    // counted.
    PreviewTitleText::paint(*painter, p.original, row.original, PreviewDiff::graphemes(row.original.text));
    if (row.changed) {
        painter->setFont(PreviewRowView::arrowFont(option.font));
        painter->setPen(row.arrow);
        painter->drawText(p.arrow, Qt::AlignCenter, arrowText);
        painter->setFont(PreviewRowView::titleFont(true));
        PreviewTitleText::paint(*painter, p.transformed, row.transformed,
                                PreviewDiff::graphemes(row.transformed.text));
    }
    painter->restore();
}

QSize PreviewRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    // Every row is as high as the next, and as wide as the list.
    return {1, titleHeight(option.font) + rowGap};
}

bool PreviewRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                   const QModelIndex& index)
{
    if (event->type() != QEvent::ToolTip || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    // The full title under the pointer, as each title of a row shows it.
    const bool changed = index.data(PreviewRowsModel::ChangedRole).toBool();
    // Must receive the same rectangle, changed flag and font as painting does, or the tooltip
    // areas drift from the titles.
    const Parts p = parts(option.rect, changed, option.font);
    QString text;
    if (p.original.contains(event->pos()))
        text = index.data(Qt::DisplayRole).toString();
    else if (changed && p.transformed.contains(event->pos()))
        text = index.data(PreviewRowsModel::TransformedRole).toString();
    // Reached over the arrow, a gap or the empty half, and for an empty title; a tooltip still
    // showing is taken down.
    if (text.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
        return false;
    }
    QToolTip::showText(event->globalPos(), text, view);
    return true;
}

// MARK: PreviewListView

PreviewListView::PreviewListView(QWidget* parent, AppearancePrefs* appearance)
    : QListView(parent)
    , m_model(new PreviewRowsModel(this))
    , m_delegate(new PreviewRowDelegate(appearance, this))
{
    setModel(m_model);
    setItemDelegate(m_delegate);
    // Lets the view measure one row for the whole list, which holds only while sizeHint ignores
    // its index.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::NoFocus);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A permanent scroll bar keeps the row width the same whether or not the rows overflow.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The last row already ends in its own gap, so the bottom margin is smaller by that much.
    setViewportMargins(padding, padding, padding, padding - PreviewRowDelegate::rowGap);
    setMouseTracking(false);
    AppearancePrefs* prefs = appearance ? appearance : &AppearancePrefs::shared();
    // A repaint is enough, since the delegate asks for the setting each time it builds a look.
    connect(prefs, &AppearancePrefs::differentiateWithoutColorChanged, viewport(), [this] { viewport()->update(); });
}

int PreviewListView::rowStep() const
{
    return m_delegate->titleHeight(font()) + PreviewRowDelegate::rowGap;
}

// With a step of 24, a gap of 4, padding of 10 and a frame of 1, three rows would need 72 + 20 - 4
// + 2 = 90.
int PreviewListView::heightShowing(int rows) const
{
    // The rows, each with its gap; the gap under the last is the bottom padding's.
    return rows * rowStep() + 2 * padding - PreviewRowDelegate::rowGap + 2 * frameWidth();
}
