#pragma once

// The job list of the build queue: a model over the controller's published
// jobs (one placeholder row "No jobs" when there are none), a delegate that
// draws each job's row, and the view that adds the hover button, the context
// menu, the keyboard and dragging of pending rows. Drops reorder through the
// controller, with offsets counted in the full job list.

#include "export/queue/QueueController.h"
#include "ui/queue/QueueJobRow.h"

#include <QAbstractListModel>
#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>

#include <functional>

class QueueListModel : public QAbstractListModel {
public:
    enum Role { JobRole = Qt::UserRole + 1, PlaceholderRole };
    static constexpr const char* mimeType = "application/x-tolvane-queue-rows";

    explicit QueueListModel(QueueController* queue, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

    const QueueJob* jobAt(int row) const;
    QueueController* queue() const { return m_queue; }

private:
    QPointer<QueueController> m_queue;
};

class QueueJobDelegate : public QStyledItemDelegate {
public:
    static constexpr int rowHeight = 44;

    explicit QueueJobDelegate(QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Where the hover button of a row in `rowRect` lies.
    static QRectF hoverButtonRect(const QRect& rowRect);
    // The row whose hover buttons show: the pointer's, or the focused one.
    void setHoveredRow(int row) { m_hoveredRow = row; }
    void setFocusedRow(int row) { m_focusedRow = row; }

private:
    int m_hoveredRow = -1;
    int m_focusedRow = -1;
};

class QueueListView : public QListView {
public:
    explicit QueueListView(QueueController* queue, QWidget* parent = nullptr);

    QueueListModel* queueModel() const { return m_model; }
    // The context menu of a row, as it would be shown.
    QMenu* makeMenu(int row);
    // Acts on a row as its hover button would.
    void pressHoverButton(int row);
    // The confirmation the last action opened (none once closed).
    QMessageBox* openConfirmation() const { return m_confirmation; }
    int hoveredRow() const { return m_hovered; }
    void setHoveredRow(int row);
    // The height of the first `rows` rows as they are laid out at the view's width.
    int rowsHeight(int rows) const;
    // Called once the rows were laid out again at a new width (their height
    // follows their text at the view's width).
    void onRowsRelaidOut(std::function<void()> relaidOut) { m_rowsRelaidOut = std::move(relaidOut); }

protected:
    bool viewportEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void startDrag(Qt::DropActions supportedActions) override;

private:
    void relayOutRows();
    void perform(QueueJobRow::Action action, int row);
    void showMenu(int row, const QPoint& globalPos);

    QueueListModel* m_model;
    QueueJobDelegate* m_delegate;
    int m_hovered = -1;
    QPointer<QMessageBox> m_confirmation;
    std::optional<QUuid> m_runningJobID;
    std::function<void()> m_rowsRelaidOut;
    bool m_relayingOut = false;
};
