#pragma once
// The chapter list of the lookup sheet's detail pane: one row per looked-up
// chapter ("12. Title" and its length, or a play, stop or speaker symbol); a
// click previews that chapter against the book's own audio and a second
// click stops it; the row of the chapter that plays is drawn selected. The
// "Save Chapters" button beside it writes the list to a text file.
//
// Plain to place: the chapters section puts the list into its card and the
// button into the row under it. Give the list its chapters (`setTracks`) and
// either attach a `ChapterPreviewPlayback` (clicks toggle its preview, its
// playing chapter is shown, its permission decides whether rows react) or
// drive it by hand with `setCanPreview`, `setPlayingChapterIndex` and
// `chapterClicked`. Give the button its text (`setContentProvider`).

#include "lookup/LookupRecords.h"
#include "ui/lookup/preview/ChapterListExport.h"

#include <QAbstractListModel>
#include <QList>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>
#include <optional>

class ChapterPlaybackKeyboardMonitor;
class ChapterPreviewPlayback;

// The rows' data: texts, states and accessibility for each looked-up chapter.
class ChapterPreviewListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        PositionTextRole = Qt::UserRole + 1, // "12."
        TitleRole,
        DurationTextRole, // "75:03", empty without a length
        IsPlayingRole,
        IsHoveredRole,
        CanPreviewRole,
        IdentifierRole, // "lookup.chapter.row.<index>"
        RowIdentityRole, // the chapter's position as decimal text
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    void setTracks(const QList<LookupTrack>& tracks);
    const QList<LookupTrack>& tracks() const { return m_tracks; }
    void setPlayingIndex(std::optional<int> index);
    std::optional<int> playingIndex() const { return m_playing; }
    void setHoveredIndex(std::optional<int> index);
    std::optional<int> hoveredIndex() const { return m_hovered; }
    void setCanPreview(bool canPreview);
    bool canPreview() const { return m_canPreview; }
    // Texts again after a language change.
    void retranslate();

    // "%d:%02d" minutes and seconds, minutes not wrapped into hours.
    static QString lengthText(std::int64_t durationMs);

private:
    void rowChanged(std::optional<int> row);

    QList<LookupTrack> m_tracks;
    std::optional<int> m_playing;
    std::optional<int> m_hovered;
    bool m_canPreview = false;
};

// Draws a row: number, title, then the length or the state symbol; the
// playing row on the selection colour, a hovered row on the quieter one.
class ChapterPreviewRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    static QFont rowFont(const QFont& base);
};

// The "Save Chapters" button: small text, brighter while the pointer is on
// it; a click saves the text its provider gives (nothing when it gives none)
// through the save dialog, then shows the file.
class SaveChaptersButton : public QPushButton {
    Q_OBJECT
public:
    explicit SaveChaptersButton(QWidget* parent = nullptr);
    bool isHovered() const { return m_hovered; }
    // Where the text and the suggested name come from (for example the
    // lookup view model's chapter list text).
    void setContentProvider(std::function<std::optional<ChapterListText>()> provider);
    void retranslate();

public slots:
    void exportChapters();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyColour();
    bool m_hovered = false;
    std::function<std::optional<ChapterListText>()> m_provider;
};

// The rows of the looked-up chapters, to be placed in the chapters card.
class LookupChapterPreviewList : public QListView {
    Q_OBJECT
public:
    explicit LookupChapterPreviewList(QWidget* parent = nullptr);
    ~LookupChapterPreviewList() override;

    // The looked-up chapters, in catalogue order.
    void setTracks(const QList<LookupTrack>& tracks);
    const QList<LookupTrack>& tracks() const { return m_model->tracks(); }

    // Whether rows react to the pointer and clicks.
    void setCanPreview(bool canPreview);
    bool canPreview() const { return m_model->canPreview(); }
    void setPlayingChapterIndex(std::optional<int> index);
    std::optional<int> playingChapterIndex() const { return m_model->playingIndex(); }
    std::optional<int> hoveredChapterIndex() const { return m_model->hoveredIndex(); }

    // Follows `preview` (held weakly): shows its playing chapter, takes its
    // permission (again at each `refresh`) and toggles it on a click.
    void attachPreview(ChapterPreviewPlayback* preview);
    // Optional: starts `monitor` with the attached preview when the list is
    // shown; stops it and the preview when the list is hidden.
    void setKeyboardMonitor(ChapterPlaybackKeyboardMonitor* monitor);
    // Reads the attached preview's permission again (after a new chapter match).
    void refresh();

    ChapterPreviewListModel* chapterModel() const { return m_model; }
    // The row of `index` as drawn (for tests and accessibility).
    QRect rowRect(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // A click on a row that may be previewed.
    void chapterClicked(int index);

protected:
    bool viewportEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void setHovered(std::optional<int> index);
    void onClicked(const QModelIndex& index);
    int rowsHeight(int rows) const;

    ChapterPreviewListModel* m_model;
    QPointer<ChapterPreviewPlayback> m_preview;
    QMetaObject::Connection m_previewConnection;
    QPointer<ChapterPlaybackKeyboardMonitor> m_monitor;
    bool m_cursorPushed = false;
};
