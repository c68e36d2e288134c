#pragma once

// The "Before & After" list of the batch rename screen as a model and a view:
// the rows are the state's cached preview rows and diffs, and only the rows
// on screen are drawn (by the delegate, as a PreviewRowView draws one row),
// so ten thousand chapters cost what twenty do. A new store of the rows
// changes the model's data in one step; nothing is laid out per row, and the
// rows replaced are let go of beside the GUI thread.

#include "ui/rename/BatchRenameState.h"
#include "ui/rename/PreviewRowView.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>

class AppearancePrefs;

class PreviewRowsModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        TransformedRole = Qt::UserRole + 1, // the new title (QString)
        ChangedRole,                        // whether the row counts as changed (bool)
    };

    explicit PreviewRowsModel(QObject* parent = nullptr);

    // The rows to show (shared with the screen, not copied) and whether rows use their diffs.
    void setRows(std::shared_ptr<const PreviewRows> rows, bool useCharacterDiff);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    const PreviewRows& rows() const { return *m_rows; }
    const QString& original(int i) const { return m_rows->original(i); }
    QString transformed(int i) const { return m_rows->transformed(i); }
    // The diff row `i` is drawn with: none without one or when the rows use none.
    std::optional<CharacterDiff> diff(int i) const;
    bool usesCharacterDiff() const { return m_useCharacterDiff; }

private:
    std::shared_ptr<const PreviewRows> m_rows = std::make_shared<const PreviewRows>();
    bool m_useCharacterDiff = false;
};

// Draws a row: the title now, and when it changes an arrow and the new title,
// tinted and shortened in the middle as PreviewRowView shows them.
class PreviewRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // The space under each row, between it and the next.
    static constexpr int rowGap = 6;

    explicit PreviewRowDelegate(AppearancePrefs* appearance, QObject* parent = nullptr);

    // How row `index` is drawn in `palette`.
    PreviewRowLook look(const QModelIndex& index, const QPalette& palette) const;
    // The rectangles of the title now, the arrow and the new title in a row's `rect`.
    struct Parts {
        QRect original;
        QRect arrow;
        QRect transformed;
    };
    Parts parts(const QRect& rect, bool changed, const QFont& font) const;
    // The height of a row's titles, the gap under it left out.
    int titleHeight(const QFont& font) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

private:
    AppearancePrefs* m_appearance;
};

// The scrolling list: no selection and no focus of its own (its rows are
// read, not chosen), 12 points of padding around the rows.
class PreviewListView : public QListView {
    Q_OBJECT
public:
    static constexpr int padding = 12;

    explicit PreviewListView(QWidget* parent = nullptr, AppearancePrefs* appearance = nullptr);

    PreviewRowsModel* rowsModel() const { return m_model; }
    PreviewRowDelegate* rowDelegate() const { return m_delegate; }
    // The height that shows `rows` rows whole.
    int heightShowing(int rows) const;
    // The height of one row and the gap under it.
    int rowStep() const;

private:
    PreviewRowsModel* m_model;
    PreviewRowDelegate* m_delegate;
};
