/*
 * Wires a metadata editor view model to in-memory doubles, so a test can drive the editor and then
 * look straight at what came out. Editor builds the session, service, chapter store and undo
 * manager first and hands those same shared objects to the view model. What the view model writes
 * to the session can be compared with mirrored(), and what it applies is kept by the recording
 * service. The encoding helpers make real image bytes, so cover tests need no files on disk.
 */
#pragma once

// Fixtures of the metadata editor tests: an in-memory session, a metadata
// service that records what it was handed, a small book with four chapters
// and image bytes made on the spot.

#include "book/BookFixtures.h"
#include "book/BookMetadataService.h"
#include "book/BookMetadataSessionStore.h"
#include "book/BookmarksStore.h"
#include "book/BookmarksUndoManager.h"
#include "ui/editor/BookMetadataEditorViewModel.h"

#include <QBuffer>
#include <QColor>
#include <QImage>

#include <memory>
#include <optional>

namespace EditorTest {

class MemorySession : public BookMetadataSessionStore {
public:
    // An unset draft reads as a default BookMetadata; look at m_draft to tell the two apart.
    BookMetadata draft() const override { return m_draft.value_or(BookMetadata {}); }
    void setDraft(const std::optional<BookMetadata>& draft) override { m_draft = draft; }
    std::optional<QByteArray> coverData() const override { return m_cover; }
    void setCoverData(const std::optional<QByteArray>& data) override { m_cover = data; }
    // Thumbnails are dropped on write and read as absent, so no test can check them through this
    // session.
    std::optional<QByteArray> thumbnailData() const override { return std::nullopt; }
    void setThumbnailData(const std::optional<QByteArray>&) override { }

    std::optional<BookMetadata> m_draft;
    std::optional<QByteArray> m_cover;
};

class RecordingService : public BookMetadataService {
public:
    void applyMetadata(const BookMetadata& metadata, const std::optional<QByteArray>& cover) override
    {
        // The counter tells repeated hand-overs apart, since last and lastCover keep only the
        // latest one.
        ++calls;
        last = metadata;
        lastCover = cover;
    }
    int calls = 0;
    BookMetadata last;
    std::optional<QByteArray> lastCover;
};

inline QByteArray encode(const QImage& image, const char* format, int quality = -1)
{
    QByteArray bytes;
    // The buffer writes into bytes through this pointer, so bytes has to be declared first and
    // outlive it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

inline QByteArray png(int width, int height, QColor color)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    return encode(image, "PNG");
}

// Metadata fields equal field by field (the text and number fields).
inline bool sameDraft(const BookMetadata& a, const BookMetadata& b)
{
    // A field added to BookMetadata has to be added here too, or a difference in it goes
    // unnoticed.
    return a.title == b.title && a.author == b.author && a.narrator == b.narrator && a.language == b.language
        && a.year == b.year && a.genre == b.genre && a.seriesName == b.seriesName && a.seriesIndex == b.seriesIndex
        && a.description == b.description && a.summary == b.summary && a.comment == b.comment
        && a.copyright == b.copyright && a.publisher == b.publisher && a.encodedBy == b.encodedBy
        && a.sortTitle == b.sortTitle && a.sortAuthor == b.sortAuthor && a.coverImageData == b.coverImageData
        && a.coverSourceURL == b.coverSourceURL;
}

// A view model over a four-chapter book with its own history.
struct Editor {
    std::shared_ptr<MemorySession> session = std::make_shared<MemorySession>();
    std::shared_ptr<RecordingService> service = std::make_shared<RecordingService>();
    std::shared_ptr<BookmarksStore> store = std::make_shared<BookmarksStore>();
    std::shared_ptr<BookmarksUndoManager> undo = std::make_shared<BookmarksUndoManager>();
    std::unique_ptr<BookMetadataEditorViewModel> vm;

    Editor()
    {
        store->setAutoSortProvider([] { return true; });
        store->replaceBookmarks(
            {chapter("One", {track("/b/1.mp3", 10)}, 0, 10), chapter("Two", {track("/b/2.mp3", 20)}, 0, 20),
             chapter("Three", {track("/b/3.mp3", 30)}, 0, 30), chapter("Four", {track("/b/4.mp3", 40)}, 0, 40)});
        // Made last because it takes the shared objects above; declared last as a member, it is
        // also destroyed before this struct lets go of them.
        vm = std::make_unique<BookMetadataEditorViewModel>(session, service,
                                                           BookMetadataEditorViewModel::Chapters {store, undo});
    }
    // The cover is compared on its own as well, because the session keeps it apart from the draft.
    bool mirrored() const
    {
        return sameDraft(session->draft(), vm->draft()) && session->coverData() == vm->coverImageData();
    }
};

} // namespace EditorTest
