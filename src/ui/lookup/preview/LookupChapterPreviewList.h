#pragma once
// The chapters card of the lookup sheet's detail pane: one row per looked-up
// chapter ("12. Title" and its length, or a play, stop or speaker symbol),
// a click previews that chapter against the book's own audio and a second
// click stops it; under the card a "Save Chapters" button writes the list to
// a text file. The row of the chapter that plays is drawn selected.
//
// Plain to place: make it, give it the chapters (`setTracks`) and either
// attach a `ChapterPreviewPlayback` (clicks toggle its preview, its playing
// chapter is shown, its permission decides whether rows react) or drive it by
// hand with `setCanPreview`, `setPlayingChapterIndex` and `chapterClicked`.
// With a keyboard monitor given, the keys Space, Up and Down work while the
// list is shown; hiding the list stops them and the preview.

#include "lookup/LookupRecords.h"
#include "ui/lookup/preview/ChapterListExport.h"

#include <QAbstractListModel>
#include <QFrame>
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

// The "Save Chapters" button: small text, brighter while the pointer is on it.
class SaveChaptersButton : public QPushButton {
    Q_OBJECT
public:
    explicit SaveChaptersButton(QWidget* parent = nullptr);
    bool isHovered() const { return m_hovered; }
    void retranslate();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void applyColour();
    bool m_hovered = false;
};

class LookupChapterPreviewList : public QWidget {
    Q_OBJECT
public:
    explicit LookupChapterPreviewList(QWidget* parent = nullptr);
    ~LookupChapterPreviewList() override;

    // The looked-up chapters, in catalogue order; none hides the export row.
    void setTracks(const QList<LookupTrack>& tracks);
    const QList<LookupTrack>& tracks() const { return m_model->tracks(); }
    // The selected result's title, for the suggested file name (none: "Chapters").
    void setReleaseTitle(const std::optional<QString>& title);
    // Where the export text comes from instead of the list's own chapters
    // (for example the view model's); none gives nothing to save.
    void setExportContentProvider(std::function<std::optional<ChapterListText>()> provider);

    // Whether rows react to the pointer and clicks.
    void setCanPreview(bool canPreview);
    bool canPreview() const { return m_model->canPreview(); }
    void setPlayingChapterIndex(std::optional<int> index);
    std::optional<int> playingChapterIndex() const { return m_model->playingIndex(); }
    std::optional<int> hoveredChapterIndex() const { return m_model->hoveredIndex(); }

    // Follows `preview` (held weakly): shows its playing chapter, takes its
    // permission (again at each `refresh`) and toggles it on a click.
    void attachPreview(ChapterPreviewPlayback* preview);
    // Starts `monitor` with the attached preview when the list is shown;
    // stops it and the preview when the list is hidden.
    void setKeyboardMonitor(ChapterPlaybackKeyboardMonitor* monitor);
    // Reads the attached preview's permission again.
    void refresh();

    QListView* listView() const { return m_view; }
    SaveChaptersButton* exportButton() const { return m_exportButton; }
    ChapterPreviewListModel* model() const { return m_model; }

public slots:
    // "Save Chapters": the save dialog, the write and the reveal.
    void exportChapters();

signals:
    // A click on a row that may be previewed.
    void chapterClicked(int index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void setHovered(std::optional<int> index);
    void onClicked(const QModelIndex& index);
    void retranslate();

    ChapterPreviewListModel* m_model;
    QListView* m_view;
    QFrame* m_card;
    QWidget* m_exportRow;
    SaveChaptersButton* m_exportButton;
    std::optional<QString> m_releaseTitle;
    std::function<std::optional<ChapterListText>()> m_exportProvider;
    QPointer<ChapterPreviewPlayback> m_preview;
    QMetaObject::Connection m_previewConnection;
    QPointer<ChapterPlaybackKeyboardMonitor> m_monitor;
    bool m_cursorPushed = false;
};
