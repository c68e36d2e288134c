/*
 * Shows the build queue as a list whose rows are positions in the controller's job list. The model
 * keeps no copy but reads the jobs on each request, the delegate measures and paints them, and the
 * view turns mouse, keyboard, drag and menu input into calls on the controller. Changes come back
 * as the controller's signals, on which the model resets or refreshes a row. An empty queue still
 * has one placeholder row, for which jobAt returns null, so code that starts from a row must test
 * for that. Measuring, painting and hit testing share their geometry helpers and have to stay in
 * step.
 */
#include "ui/queue/QueueList.h"

#include "platform/Localization.h"
#include "ui/components/Symbols.h"
#include "ui/queue/QueueGlyphs.h"

#include <QApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QTextLayout>
#include <QTimer>

// ------------------------------------------------------------ model

QueueListModel::QueueListModel(QueueController* queue, QObject* parent) : QAbstractListModel(parent), m_queue(queue)
{
    // A full reset, since the model has no earlier list to work out moves or insertions from.
    // Views drop their selection and current row with it.
    connect(queue, &QueueController::jobsChanged, this, [this] {
        beginResetModel();
        endResetModel();
    });
    // Status lines change their length with the language, and so the rows their height.
    connect(&Localization::shared(), &Localization::languageChanged, this, [this] {
        // Makes the view lay out its rows again while keeping the selection, which a reset would
        // clear.
        emit layoutAboutToBeChanged();
        emit layoutChanged();
    });
    connect(queue, &QueueController::jobProgressChanged, this, [this](const QUuid& id) {
        // Progress refreshes just the job's own row, so selection and scroll position survive
        // frequent updates. An id no longer in the list changes nothing.
        const auto& jobs = m_queue->jobs();
        for (int i = 0; i < int(jobs.size()); ++i)
            if (jobs[size_t(i)].id == id)
                emit dataChanged(index(i), index(i));
    });
}

int QueueListModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a row, and rows of a flat list have no children.
    if (parent.isValid() || !m_queue)
        return 0;
    // Three jobs give three rows; none gives one, the placeholder.
    return std::max<int>(1, int(m_queue->jobs().size()));
}

const QueueJob* QueueListModel::jobAt(int row) const
{
    // Row 0 of an empty queue fails the range test too, and that null is how the placeholder is
    // recognised. The pointer leads into the controller's list, so don't keep it across a call
    // that may change the queue.
    if (!m_queue || row < 0 || row >= int(m_queue->jobs().size()))
        return nullptr;
    return &m_queue->jobs()[size_t(row)];
}

QVariant QueueListModel::data(const QModelIndex& index, int role) const
{
    const QueueJob* job = jobAt(index.row());
    // Answered before the test for a missing job, so that both kinds of row return a definite true
    // or false.
    if (role == PlaceholderRole)
        return job == nullptr;
    if (!job) {
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return Localization::text("library.queue.empty", "No jobs");
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return job->displayTitle;
    case Qt::AccessibleDescriptionRole:
        return QueueJobRow::accessibilityValue(*job);
    case Qt::ToolTipRole:
        return QueueJobRow::toolTip(*job).value_or(QString());
    default:
        return {};
    }
}

Qt::ItemFlags QueueListModel::flags(const QModelIndex& index) const
{
    const QueueJob* job = jobAt(index.row());
    // The placeholder can be neither selected nor dragged. The invalid index stands for the list
    // itself and accepts drops; job rows don't, so a drop lands between rows rather than on one.
    if (!job)
        return index.isValid() ? Qt::ItemIsEnabled : Qt::ItemIsDropEnabled;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (job->status == QueueJobStatus::pending)
        f |= Qt::ItemIsDragEnabled;
    return f;
}

QStringList QueueListModel::mimeTypes() const
{
    return {QString::fromLatin1(mimeType)};
}

QMimeData* QueueListModel::mimeData(const QModelIndexList& indexes) const
{
    QStringList rows;
    // Writes the row numbers of pending jobs separated by commas, such as "1,3". If none remain,
    // the null result keeps Qt from starting a drag.
    for (const QModelIndex& i : indexes)
        if (const QueueJob* job = jobAt(i.row()); job && job->status == QueueJobStatus::pending)
            rows << QString::number(i.row());
    if (rows.isEmpty())
        return nullptr;
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(mimeType), rows.join(QLatin1Char(',')).toLatin1());
    return data;
}

bool QueueListModel::canDropMimeData(const QMimeData* data, Qt::DropAction action, int, int, const QModelIndex&) const
{
    // The position is ignored here, and dropMimeData works out the target. An empty queue refuses
    // drops although its placeholder row is visible.
    return data && data->hasFormat(QString::fromLatin1(mimeType)) && action == Qt::MoveAction && m_queue
        && !m_queue->jobs().empty();
}

bool QueueListModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int, const QModelIndex& parent)
{
    if (!canDropMimeData(data, action, row, 0, parent))
        return false;
    QList<int> positions;
    // Reverses mimeData: "1,3" becomes the positions 1 and 3.
    for (const QByteArray& part : data->data(QString::fromLatin1(mimeType)).split(','))
        positions << part.toInt();
    // A row of 0 or more is the gap the drop fell into. With -1 the drop hit an item, whose row is
    // taken, or free space, which means the end: 4 for four jobs.
    int offset = row;
    if (offset < 0)
        offset = parent.isValid() ? parent.row() : int(m_queue->jobs().size());
    m_queue->moveJobs(positions, offset);
    // The controller republishes the list; the view removes nothing itself.
    return false;
}

// ------------------------------------------------------------ delegate

QueueJobDelegate::QueueJobDelegate(QObject* parent) : QStyledItemDelegate(parent)
{
}

namespace {

QFont titleFontOf(const QFont& base)
{
    QFont font = base;
    font.setPixelSize(13);
    font.setWeight(QFont::Medium);
    return font;
}

// Used both to measure and to paint the status line; different fonts there would make the row
// height disagree with the text.
QFont lineFontOf(const QFont& base)
{
    QFont font = base;
    font.setPixelSize(11);
    return font;
}

// Between the cover tile and the hover button of a row `rowWidth` wide.
double infoWidthOf(double rowWidth)
{
    // The 92 pixels are a margin of 10, the cover of 28 and a gap of 8 on the left, then a gap of
    // 8, the button of 28 and a margin of 10 on the right. A row 300 wide leaves 208 for text.
    return std::max(0.0, rowWidth - 92);
}

// Breaks `layout` into lines `width` wide, at word boundaries where the text
// has them and anywhere else (a long file name, Japanese); returns its height.
double wrapLines(QTextLayout& layout, double width)
{
    QTextOption wrapping;
    wrapping.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(wrapping);
    double height = 0;
    layout.beginLayout();
    // Each line needs its width before its height is read, because setting the width is what
    // breaks the text. The lines are stacked from 0, so the caller can draw the whole layout at
    // one point.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return height;
}

// The width the view's rows take: its viewport's, or what it will be once
// the view has grown to its minimum width.
int rowWidthIn(const QStyleOptionViewItem& option)
{
    // Without a view to ask, the option's own rectangle has to do.
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    if (!view)
        return option.rect.width();
    // With a viewport of 285 in a view 300 wide whose minimum is 320, this gives 305, so heights
    // measured before the view has grown already fit.
    return view->viewport()->width() + std::max(0, view->minimumWidth() - view->width());
}

} // namespace

QSize QueueJobDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The cast is unchecked: the delegate works just with indexes of QueueListModel itself, not
    // with those of a proxy model.
    const auto* model = static_cast<const QueueListModel*>(index.model());
    const QueueJob* job = model->jobAt(index.row());
    // Neither the placeholder nor a progress bar wraps, so these rows keep the basic height.
    if (!job || job->status == QueueJobStatus::running)
        return {300, rowHeight};
    // Each line of the status line past its first makes the row that much taller.
    QTextLayout line(QueueJobRow::statusLine(*job), lineFontOf(option.font));
    const double height = wrapLines(line, infoWidthOf(rowWidthIn(option)));
    // The basic height already includes one line. Three lines of 14 make 42, so 28 is added;
    // rounding up keeps a fraction of a pixel from being cut off.
    const double extra = line.lineCount() > 1 ? height - line.lineAt(0).height() : 0.0;
    return {300, rowHeight + int(std::ceil(extra))};
}

QRectF QueueJobDelegate::hoverButtonRect(const QRect& rowRect)
{
    // Uses the same margins as paint, and mouseReleaseEvent tests clicks against the result, so
    // the clickable area stays where the symbol is drawn. QRect::right() is the last pixel inside,
    // hence the 1: a row 300 wide starting at 0 puts the button from 262 to 290.
    const QRect content = rowRect.adjusted(10, 4, -10, -4);
    return QRectF(content.right() + 1 - 28, content.center().y() - 14 + 0.5, 28, 28);
}

void QueueJobDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto* model = static_cast<const QueueListModel*>(index.model());
    const QueueJob* job = model->jobAt(index.row());
    const QPalette& palette = option.palette;
    const QColor secondary = Symbols::secondary(palette);
    QColor quaternary = Symbols::primary(palette);
    quaternary.setAlphaF(0.12);
    // The placeholder branch returns early and needs its own restore to balance this.
    painter->save();
    // The base class's paint is not called, so the selection has to be drawn here.
    if (option.state & QStyle::State_Selected) {
        QColor selection = palette.color(QPalette::Highlight);
        selection.setAlphaF(0.15);
        painter->fillRect(option.rect, selection);
    }
    if (!job) {
        QFont font = option.font;
        font.setPixelSize(11);
        painter->setFont(font);
        painter->setPen(secondary);
        painter->drawText(option.rect.adjusted(10, 12, -10, -12), Qt::AlignCenter, index.data().toString());
        painter->restore();
        return;
    }
    const QRect content = option.rect.adjusted(10, 4, -10, -4);
    const QRectF thumb(content.left(), content.center().y() - 14 + 0.5, 28, 28);
    QueueGlyphs::coverTile(*painter, thumb, 4, job->coverThumbnailData, quaternary, secondary, 12);

    const QueueJobRow::HoverButton button = QueueJobRow::hoverButton(job->status);
    const QRectF buttonRect = hoverButtonRect(option.rect);
    const double infoLeft = thumb.right() + 8;
    const double infoWidth = infoWidthOf(option.rect.width());

    const QFont titleFont = titleFontOf(option.font);
    const QFont lineFont = lineFontOf(option.font);
    const QFontMetricsF titleMetrics(titleFont);
    const double gap = 3;
    const bool running = job->status == QueueJobStatus::running;
    QTextLayout statusLine(running ? QString() : QueueJobRow::statusLine(*job), lineFont);
    // While a job runs, the bar's height of 3 takes the place of the wrapped text.
    const double lineHeight = running ? 3.0 : wrapLines(statusLine, infoWidth);
    const double block = titleMetrics.height() + gap + lineHeight;
    // Centres title and status as one block: a title of 16, the gap of 3 and a line of 14 make 33,
    // so the block starts 16.5 above the middle.
    const double top = content.center().y() + 0.5 - block / 2;

    painter->setFont(titleFont);
    painter->setPen(Symbols::primary(palette));
    // The title stays on one line and is shortened at the end; the height from sizeHint allows for
    // wrapping in the status line alone.
    painter->drawText(QRectF(infoLeft, top, infoWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      titleMetrics.elidedText(job->displayTitle, Qt::ElideRight, infoWidth));
    const double lineTop = top + titleMetrics.height() + gap;
    if (running) {
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(quaternary);
        const QRectF track(infoLeft, lineTop, infoWidth, 3);
        painter->drawRoundedRect(track, 1.5, 1.5);
        painter->setBrush(palette.color(QPalette::Highlight));
        painter->drawRoundedRect(QRectF(infoLeft, lineTop, QueueJobRow::progressFillWidth(infoWidth, job->progress), 3),
                                 1.5, 1.5);
    } else {
        painter->setPen(secondary);
        statusLine.draw(painter, QPointF(infoLeft, lineTop));
    }

    // Keyboard focus shows the button as hovering does. The view passes -1 for no row, which
    // matches no index.
    const bool showButtons = index.row() == m_hoveredRow || index.row() == m_focusedRow;
    if (showButtons && button != QueueJobRow::HoverButton::none) {
        // The symbol takes the middle 14 pixels of a button 28 wide, so the clickable area is
        // larger than what is seen.
        const QRectF symbol(buttonRect.center().x() - 7, buttonRect.center().y() - 7, 14, 14);
        if (button == QueueJobRow::HoverButton::cancel)
            QueueGlyphs::cancelCircle(*painter, symbol, secondary);
        else
            QueueGlyphs::retryCircle(*painter, symbol, secondary);
    }
    painter->restore();
}

// ------------------------------------------------------------ view

QueueListView::QueueListView(QueueController* queue, QWidget* parent)
    : QListView(parent), m_model(new QueueListModel(queue, this)), m_delegate(new QueueJobDelegate(this))
{
    setObjectName(QStringLiteral("queue.list"));
    setModel(m_model);
    // A view doesn't take ownership of its delegate; the parent given at construction deletes it.
    setItemDelegate(m_delegate);
    // Without tracking, move events arrive just while a mouse button is held, and hovering would
    // show no button.
    setMouseTracking(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    // canDropMimeData accepts nothing but a move, so a move has to be what a plain drag proposes.
    setDefaultDropAction(Qt::MoveAction);
    setFrameShape(QFrame::NoFrame);
    setContextMenuPolicy(Qt::CustomContextMenu);
    setAccessibleName(Localization::text("library.queue.window.title", "Build Queue"));
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        const QModelIndex index = indexAt(pos);
        // The placeholder gives a valid index too; makeMenu then returns null and no menu opens.
        if (index.isValid())
            showMenu(index.row(), viewport()->mapToGlobal(pos));
    });
    // When another job starts, its row is brought into view, once the list
    // has taken its new height; the user's own scrolling is left alone otherwise.
    connect(queue, &QueueController::jobsChanged, this, [this, queue] {
        const std::optional<QueueJob> running = queue->runningJob();
        const std::optional<QUuid> id = running ? std::optional(running->id) : std::nullopt;
        // The signal also comes for changes that leave the running job alone, and those must not
        // scroll the list.
        if (id == m_runningJobID)
            return;
        // Stored even when nothing runs, so a job that stops and later starts again is brought
        // into view again.
        m_runningJobID = id;
        if (!id)
            return;
        // Captures the job's id rather than its row, because the list may change again before the
        // timer fires.
        QTimer::singleShot(0, this, [this, job = *id, queue = QPointer<QueueController>(queue)] {
            if (!queue)
                return;
            const auto& jobs = queue->jobs();
            for (int row = 0; row < int(jobs.size()); ++row)
                if (jobs[size_t(row)].id == job)
                    scrollTo(m_model->index(row), QAbstractItemView::EnsureVisible);
        });
    });
}

bool QueueListView::viewportEvent(QEvent* event)
{
    const bool handled = QListView::viewportEvent(event);
    // Rows wrap their status line at the viewport's width: a new width lays them out again.
    if (event->type() == QEvent::Resize) {
        const auto* resize = static_cast<QResizeEvent*>(event);
        // The height of the viewport has no effect on wrapping, so a change in height alone is
        // ignored.
        if (resize->size().width() != resize->oldSize().width())
            relayOutRows();
    }
    return handled;
}

void QueueListView::relayOutRows()
{
    // Laying out can show or hide a scroll bar, which changes the viewport's width and leads back
    // here; the flag ends that circle.
    if (m_relayingOut)
        return;
    m_relayingOut = true;
    doItemsLayout();
    m_relayingOut = false;
    // Runs after the flag is cleared, so the callback may itself resize the view and cause another
    // layout.
    if (m_rowsRelaidOut)
        m_rowsRelaidOut();
}

int QueueListView::rowsHeight(int rows) const
{
    int height = 0;
    // Asking for more rows than exist adds up those there are; for an empty queue that is the
    // placeholder's height.
    for (int row = 0; row < std::min(rows, m_model->rowCount()); ++row)
        height += sizeHintForRow(row);
    return height;
}

void QueueListView::setHoveredRow(int row)
{
    // Mouse moves within one row end here and cause no repaint.
    if (row == m_hovered)
        return;
    m_hovered = row;
    m_delegate->setHoveredRow(row);
    viewport()->update();
}

void QueueListView::mouseMoveEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    setHoveredRow(index.isValid() ? index.row() : -1);
    QListView::mouseMoveEvent(event);
}

void QueueListView::leaveEvent(QEvent* event)
{
    setHoveredRow(-1);
    QListView::leaveEvent(event);
}

void QueueListView::mouseReleaseEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    // The test doesn't ask whether the row has a button at all; pressHoverButton does nothing for
    // rows without one.
    if (event->button() == Qt::LeftButton && index.isValid()
        && QueueJobDelegate::hoverButtonRect(visualRect(index)).contains(event->position())) {
        pressHoverButton(index.row());
        event->accept();
        return;
    }
    QListView::mouseReleaseEvent(event);
}

void QueueListView::focusInEvent(QFocusEvent* event)
{
    // If the base call then picks a current row, currentChanged passes it on to the delegate.
    m_delegate->setFocusedRow(currentIndex().isValid() ? currentIndex().row() : -1);
    QListView::focusInEvent(event);
}

void QueueListView::focusOutEvent(QFocusEvent* event)
{
    m_delegate->setFocusedRow(-1);
    QListView::focusOutEvent(event);
}

void QueueListView::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    // Without focus the delegate keeps -1, so a change of current row in an inactive list shows no
    // button.
    if (hasFocus())
        m_delegate->setFocusedRow(current.isValid() ? current.row() : -1);
    QListView::currentChanged(current, previous);
    viewport()->update();
}

void QueueListView::keyPressEvent(QKeyEvent* event)
{
    // With no current row, or on the placeholder, jobAt returns null and the key goes to the base
    // class.
    const int row = currentIndex().isValid() ? currentIndex().row() : -1;
    const QueueJob* job = m_model->jobAt(row);
    if (job) {
        // Qt reports the Command key as this modifier on macOS.
        const bool command = event->modifiers() & Qt::ControlModifier;
        if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            pressHoverButton(row);
            return;
        }
        if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) {
            perform(QueueJobRow::Action::remove, row);
            return;
        }
        // For jobs in other statuses the key combination goes on to the list's normal handling.
        if (command && job->status == QueueJobStatus::pending
            && (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down)) {
            perform(event->key() == Qt::Key_Up ? QueueJobRow::Action::moveUp : QueueJobRow::Action::moveDown, row);
            return;
        }
        if (event->key() == Qt::Key_Menu) {
            // A key press brings no mouse position, so the menu opens at the middle of the row.
            showMenu(row, viewport()->mapToGlobal(visualRect(currentIndex()).center()));
            return;
        }
    }
    QListView::keyPressEvent(event);
}

void QueueListView::startDrag(Qt::DropActions supportedActions)
{
    // Only pending rows are picked up.
    const QModelIndex index = currentIndex();
    // An invalid current index has row -1, which jobAt turns into null.
    const QueueJob* job = m_model->jobAt(index.row());
    if (!job || job->status != QueueJobStatus::pending)
        return;
    QListView::startDrag(supportedActions);
}

void QueueListView::perform(QueueJobRow::Action action, int row)
{
    const QueueJob* job = m_model->jobAt(row);
    QueueController* queue = m_model->queue();
    if (!job || !queue)
        return;
    // The action may change the controller's list and leave the pointer dangling, so the job is
    // copied first.
    const QueueJob copy = *job;
    // The confirmation this action opened; none when it acted at once.
    m_confirmation = QueueJobRow::perform(action, copy, *queue, this);
}

void QueueListView::pressHoverButton(int row)
{
    const QueueJob* job = m_model->jobAt(row);
    if (!job)
        return;
    // Reads the same mapping as paint, so a click or key press does what the drawn symbol shows.
    switch (QueueJobRow::hoverButton(job->status)) {
    case QueueJobRow::HoverButton::cancel:
        perform(QueueJobRow::Action::cancel, row);
        break;
    case QueueJobRow::HoverButton::retry:
        perform(QueueJobRow::Action::retry, row);
        break;
    case QueueJobRow::HoverButton::none:
        break;
    }
}

QMenu* QueueListView::makeMenu(int row)
{
    const QueueJob* job = m_model->jobAt(row);
    if (!job)
        return nullptr;
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("queue.row.menu"));
    // Rows may shift while the menu is open, so its entries remember the job's id.
    const QUuid id = job->id;
    for (const QueueJobRow::MenuItem& item :
         QueueJobRow::menuItems(*job, [](const QString& path) { return QFileInfo::exists(path); })) {
        if (item.action == QueueJobRow::Action::separator) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(item.text);
        const QueueJobRow::Action what = item.action;
        connect(action, &QAction::triggered, this, [this, id, what] {
            // The job as it is when the item is chosen.
            const auto& jobs = m_model->queue() ? m_model->queue()->jobs() : std::vector<QueueJob>{};
            // The conditional above yields a copy of the list, so the loop isn't disturbed when
            // perform changes the queue. If the job is gone by now, nothing happens.
            for (int i = 0; i < int(jobs.size()); ++i)
                if (jobs[size_t(i)].id == id)
                    perform(what, i);
        });
    }
    return menu;
}

void QueueListView::showMenu(int row, const QPoint& globalPos)
{
    if (QMenu* menu = makeMenu(row)) {
        // popup returns at once, so the menu has to delete itself; otherwise each one would stay
        // as a child of the view until the view is destroyed.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(globalPos);
    }
}
