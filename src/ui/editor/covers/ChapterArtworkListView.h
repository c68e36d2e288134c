#pragma once

// The content of the covers popover: the book cover as a card at the top
// (thumbnail, "Book Cover", a caption and the covers action menu), a
// scrolling list with one row per chapter, and a note that not every player
// shows chapter covers. A click on an existing cover lays the lightbox over
// the list. Book-cover actions go to the host's callbacks; chapter-cover
// actions happen in the rows. 360 points wide; as tall as its chapters need,
// at least min(34 n + 188, 512) and at most 512 points.

#include "ui/editor/covers/ArtworkLightbox.h"
#include "ui/editor/covers/ChapterArtworkRow.h"
#include "ui/editor/covers/CoverActionsHost.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class CoversActionMenu;
class QLabel;
class QScrollArea;
class QVBoxLayout;

class BookCoverCard : public CoverActionsHost {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void()> onPick;
        std::function<void()> onRemove;
        std::function<void()> onSave;
        std::function<void()> onPreview;
    };
    BookCoverCard(const std::optional<QImage>& cover, Callbacks callbacks, QWidget* parent = nullptr);

    bool hasCover() const { return m_cover.has_value(); }
    const std::optional<QImage>& cover() const { return m_cover; }
    CoversActionMenu* actionMenu() const { return m_menu; }
    QWidget* thumbnailView() const { return m_thumb; }
    QLabel* captionView() const { return m_caption; }
    bool isPlaceholderHovering() const;
    bool isCardHovering() const { return m_hovering; }

    QList<Action> coverActions() const override;
    bool actsAsButton() const override { return hasCover(); }
    void accessiblePress() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::optional<QImage> m_cover;
    Callbacks m_callbacks;
    QWidget* m_thumb;
    QLabel* m_caption;
    CoversActionMenu* m_menu;
    bool m_hovering = false;
};

class ChapterArtworkListView : public QWidget {
    Q_OBJECT
public:
    static constexpr int listWidth = 360;
    static constexpr int maxHeight = 512;

    struct Options {
        std::optional<QImage> bookCover;
        std::optional<QByteArray> bookCoverData;
        std::function<void()> onPickBookCover;
        std::function<void()> onRemoveBookCover;
        std::function<void()> onSaveBookCover;
        // A chapter's choose-image panel has closed (whatever was chosen).
        std::function<void(const QUuid& chapter)> onDidPick;
    };

    ChapterArtworkListView(Options options, ChapterCoverContext context, QWidget* parent = nullptr);

    // The least height for `chapters` chapters: min(34 n + 188, 512).
    static int minimumHeightFor(qsizetype chapters);

    BookCoverCard* card() const { return m_card; }
    QList<ChapterArtworkRow*> rows() const;
    ChapterArtworkRow* rowFor(const QUuid& id) const { return m_rows.value(id); }
    QScrollArea* chapterList() const { return m_scroll; }
    QLabel* playerNote() const { return m_note; }
    ArtworkLightbox* lightbox() const { return m_lightbox; }
    const std::optional<QByteArray>& previewData() const { return m_previewData; }

    // Shows the lightbox over the list with these bytes (a new request replaces the old).
    void showPreview(const QByteArray& bytes);
    void closePreview();

signals:
    void heightChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void chaptersChanged();
    void updateHeight();

    Options m_options;
    ChapterCoverContext m_context;
    BookCoverCard* m_card;
    QScrollArea* m_scroll;
    QWidget* m_rowsHost;
    QVBoxLayout* m_rowsLayout;
    QHash<QUuid, ChapterArtworkRow*> m_rows;
    QLabel* m_note;
    QPointer<ArtworkLightbox> m_lightbox;
    std::optional<QByteArray> m_previewData;
};
