#pragma once

// One chapter in the covers popover: its own cover as a small thumbnail (or
// an empty, dashed well), its title and the covers action menu. From here a
// chapter cover is chosen from a file or dropped on the row (re-encoded as a
// JPEG of at most 1024 pixels), saved to a file, removed, or shown larger.
// Every change is one undoable step of the open book's history.

#include "model/Bookmark.h"
#include "ui/ChapterArtworkPicker.h"
#include "ui/editor/covers/CoverActionsHost.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class BookmarksStore;
class BookmarksUndoManager;
class CoversActionMenu;
class QLabel;
class QMimeData;

// The open book's chapter list and where its history is found (asked
// afresh for every edit; none leaves the edit undone).
// A panel of a row (choose, save) closes the popover around it:
// `panelOpening` runs before it shows, `panelClosed` once a save panel has
// closed (a choose-image panel tells the row's `onDidPick` instead).
struct ChapterCoverContext {
    std::shared_ptr<BookmarksStore> store;
    std::function<std::shared_ptr<BookmarksUndoManager>()> undoManager;
    std::function<void()> panelOpening;
    std::function<void()> panelClosed;
};

class ChapterArtworkRow : public CoverActionsHost {
    Q_OBJECT
public:
    ChapterArtworkRow(const Bookmark& bookmark, int index, ChapterCoverContext context,
                      std::function<void(const QUuid& chapter)> onDidPick,
                      std::function<void(const QByteArray&)> onPreview, QWidget* parent = nullptr);

    // The list hands the row its chapter again after every change of the list.
    void setBookmark(const Bookmark& bookmark, int index);
    const Bookmark& bookmark() const { return m_bookmark; }
    bool hasArtwork() const { return m_bookmark.artworkData.has_value(); }
    // The title shown: the chapter's, or "Chapter n" when it has none.
    QString displayTitle() const;

    void preview();
    void pickImage();
    void saveImage();
    void removeImage();
    static bool acceptsDrop(const QMimeData* mime);
    // True when the drop is taken (it may still change nothing).
    bool handleDrop(const QMimeData* mime);

    // The choose-image panel; tests answer it themselves (empty: the panel).
    using ImagePicker = std::function<std::optional<PickedChapterArtwork>(QWidget* parent)>;
    static void setImagePicker(ImagePicker picker);

    CoversActionMenu* actionMenu() const { return m_menu; }
    QWidget* thumbWell() const { return m_thumb; }
    QLabel* titleView() const { return m_title; }
    bool isHovering() const { return m_hovering; }
    bool isDropTargeted() const { return m_dropTargeted; }
    bool isThumbHovering() const;
    // The thumbnail drawn now (none: the empty well).
    std::optional<QImage> thumbnail() const;

    QList<Action> coverActions() const override;
    bool actsAsButton() const override { return hasArtwork(); }
    QString accessibleValueText() const override;
    void accessiblePress() override { preview(); }

signals:
    // A dropped cover was read and handed to the chapter (or found unusable).
    void dropHandled();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void applyImage(const std::optional<QByteArray>& jpeg, const std::optional<QUrl>& source);
    std::shared_ptr<BookmarksUndoManager> undoManager() const;

    Bookmark m_bookmark;
    int m_index;
    ChapterCoverContext m_context;
    std::function<void(const QUuid& chapter)> m_onDidPick;
    std::function<void(const QByteArray&)> m_onPreview;
    QWidget* m_thumb;
    QLabel* m_title;
    CoversActionMenu* m_menu;
    bool m_hovering = false;
    bool m_dropTargeted = false;
};
