#pragma once

// The model behind the Edit Book Info window: the working copy of the book's
// metadata (the draft), the cover, the cover-intake warnings, the selected tab
// and a snapshot waiting to be put back into the window's fields. It cleans
// what the fields hand it, writes draft and cover to the open book on save,
// and applies an online lookup result as one undoable step. Every change of
// the draft or the cover is copied into the session store at once.

#include "book/BookMetadataService.h"
#include "book/BookMetadataSessionStore.h"
#include "import/tags/CoverImageSanitizer.h"
#include "import/tags/MetadataSanitizer.h"
#include "lookup/MetadataLookupResult.h"
#include "model/BookMetadata.h"
#include "ui/editor/EditorDrafts.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class BookmarksStore;
class BookmarksUndoManager;
class QMimeData;
class QUndoStack;
class UndoCommand;

// The window's thirteen field texts and the cover, taken before a lookup
// result is applied and given back when that step is undone.
struct MetadataDraftSnapshot : EditorDrafts {
    std::optional<QByteArray> coverData;

    // Texts compared under canonical equivalence, covers byte for byte.
    bool operator==(const MetadataDraftSnapshot& other) const;
};

class BookMetadataEditorViewModel : public QObject {
    Q_OBJECT
public:
    // The open book's chapter list and its history; either may be missing.
    struct Chapters {
        std::shared_ptr<BookmarksStore> store;
        std::shared_ptr<BookmarksUndoManager> undoManager;
    };

    BookMetadataEditorViewModel(std::shared_ptr<BookMetadataSessionStore> session,
                                std::shared_ptr<BookMetadataService> service, Chapters chapters = {},
                                QObject* parent = nullptr);
    ~BookMetadataEditorViewModel() override;

    // The cover cleaner's settings in the editor.
    static CoverImageSanitizer::Configuration coverConfiguration();
    // Bytes that open as an image with at least one frame.
    static bool holdsImage(const QByteArray& bytes);
    // The image object a drop or the clipboard carries, as PNG bytes.
    static std::optional<QByteArray> imageObjectAsPng(const QMimeData* mime);

    const BookMetadata& draft() const { return m_draft; }
    // A direct write into the draft (nothing is cleaned); mirrored into the session.
    void updateDraft(const std::function<void(BookMetadata&)>& change);

    const std::optional<QByteArray>& coverImageData() const { return m_coverImageData; }
    const QStringList& sanitizationWarnings() const { return m_warnings; }

    int selectedTab() const { return m_selectedTab; }
    void setSelectedTab(int tab);

    const std::optional<MetadataDraftSnapshot>& pendingRestore() const { return m_pendingRestore; }
    void clearPendingRestore();

    // Field setters: each takes the text its field holds, cleans it and
    // stores the result (absent when nothing valid is left).
    void setYear(const QString& text);
    void setSeriesIndex(const QString& text);
    void setSeriesName(const QString& text);
    void setNarrator(const QString& text);
    void setGenre(const QString& text);
    void setLanguage(const QString& text);
    void setSortTitle(const std::optional<QString>& text);
    void setSortAuthor(const std::optional<QString>& text);

    // Cover intake: the cleaned bytes become the cover; a rejected image only
    // adds a warning.
    void setCoverImage(const QByteArray& bytes, const std::optional<QUrl>& sourceURL = std::nullopt);
    void removeCoverImage();
    // The clipboard (or the given mime data, for tests): file URLs, then
    // PNG, TIFF and JPEG bytes, then an image object.
    bool pasteCoverImage();
    bool pasteCoverImage(const QMimeData* mime);
    static bool canPasteCoverImage();
    static bool canPasteCoverImage(const QMimeData* mime);

    // Cleans a copy of the draft and writes it with the cover to the open book.
    void save();

    // Applies a lookup result to the draft and, when the container has them,
    // to the chapter list; with an undo stack, pushes one step that undoes it.
    void applyFetchedMetadata(const MetadataLookupResult& result, const MetadataDraftSnapshot& previous,
                              QUndoStack* undoStack);
    // The series number text a lookup patch writes: none when the patch says
    // nothing of the series; the empty text (no number) when it brings a
    // series name without a number, so an old number never stays beside a
    // new name; else the number in decimal.
    static std::optional<QString> seriesPartOf(const BookMetadataPatch& patch);
    // The undo of an applied result: undoes the chapter commands the apply
    // ran while they are still the most recent ones, and asks the window to
    // put the snapshot back.
    void undoFetchedMetadata(const QList<std::shared_ptr<UndoCommand>>& commands,
                             const MetadataDraftSnapshot& snapshot);

    const Chapters& chapters() const { return m_chapters; }

signals:
    void draftChanged();
    void coverImageDataChanged();
    void sanitizationWarningsChanged();
    void selectedTabChanged(int tab);
    void pendingRestoreChanged();
    // An undone lookup left its chapter changes in place because the chapter
    // list was edited after it.
    void fetchedChapterChangesRemain();

private:
    void setDraft(const BookMetadata& draft);
    void setCover(const std::optional<QByteArray>& cover);
    void setTextField(std::optional<QString> BookMetadata::*field, const QString& text,
                      MetadataSanitizer::FieldKind kind);
    void setSortField(std::optional<QString> BookMetadata::*field, const std::optional<QString>& text,
                      MetadataSanitizer::FieldKind kind);

    BookMetadata m_draft;
    std::optional<QByteArray> m_coverImageData;
    QStringList m_warnings;
    int m_selectedTab = 0;
    std::optional<MetadataDraftSnapshot> m_pendingRestore;
    std::shared_ptr<BookMetadataSessionStore> m_session;
    std::shared_ptr<BookMetadataService> m_service;
    Chapters m_chapters;
    MetadataSanitizer m_sanitizer;
    CoverImageSanitizer m_imageSanitizer;
};
