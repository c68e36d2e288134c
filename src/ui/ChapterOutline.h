#pragma once

#include <memory>

class BookMetadataStore;
class BookmarksStore;
class BookmarksViewModel;
class QWidget;

// What the Chapters and Playback menus need of the chapter outline of a
// window. The outline widget implements it; the menus find it in the active
// window with findChapterOutline.
class ChapterOutline {
public:
    virtual ~ChapterOutline() = default;
    // The outline's view model; none when it is gone.
    virtual BookmarksViewModel* outlineViewModel() = 0;
    // Index of the selected row; negative when none.
    virtual int selectedRow() const = 0;
    // Whether the row holds a track (otherwise a chapter); false for no row.
    virtual bool rowIsTrack(int row) const = 0;
    // Starts editing the selected chapter's name in place.
    virtual void beginInlineRename() = 0;
    virtual BookmarksStore* outlineStore() = 0;
    virtual std::shared_ptr<BookMetadataStore> outlineMetadataStore() = 0;
};

// Depth-first, pre-order search of `view` and its child widgets for the outline.
ChapterOutline* findChapterOutline(QWidget* view);
