#pragma once
// Paints the outline's two cells. Name cell: the chapter symbol or the
// chapter's own cover (64-pixel thumbnail drawn in 16 points), the green
// file-count badge over the icon, and the title (chapters 4 px in, tracks
// 24 px and slanted; file names in a monospaced font while the file-name
// peek is on). Duration cell: the duration, or a stop symbol while the row
// plays. Also makes the line editor of an inline rename.

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QStyledItemDelegate>
#include <QUuid>

class ChapterOutlineView;
class QLineEdit;

class ChapterOutlineDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int chapterIndent = 4;
    static constexpr int trackIndent = 24;
    static constexpr int iconSize = 16;
    static constexpr int iconBox = 14;
    static constexpr int rowHeight = 26;

    explicit ChapterOutlineDelegate(ChapterOutlineView* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

    // Tool tips: the cover note over a chapter's own cover, the file count over the badge.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // Tries covers that gave no thumbnail again (after the outline reloaded).
    void forgetUnreadableCovers();

    // The open title editor, if any.
    QLineEdit* currentEditor() const { return m_editor; }
    // The badge text for a chapter of `trackCount` files ("" for 0 or 1).
    static QString badgeText(int trackCount);

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    void paintName(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    void paintDuration(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    void paintIcon(QPainter* painter, const QRect& rect, const QModelIndex& index, const QColor& tint) const;
    QRect textRect(const QStyleOptionViewItem& option, const QModelIndex& index) const;
    int leadOf(const QModelIndex& index) const;

    ChapterOutlineView* m_view;
    mutable QPointer<QLineEdit> m_editor;
    mutable QSet<QUuid> m_loading;
    // Covers that gave no thumbnail (by fingerprint), not tried again until the outline reloads.
    mutable QHash<QUuid, QByteArray> m_unreadable;
};
