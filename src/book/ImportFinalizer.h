#pragma once

#include "import/tags/BookMetadataMappingService.h"
#include "import/tags/CoverImageSanitizer.h"
#include "import/tags/ExtractedBookMetadata.h"
#include "import/tags/MetadataSanitizer.h"
#include "model/BookMetadata.h"
#include "model/BookSnapshot.h"
#include "model/Track.h"

#include <QByteArray>
#include <QList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class BookMetadataStore;
class CancellationToken;

// Writes what the imported files say about the book into a metadata store,
// filling only what the store lacks.
class ImportFinalizing {
public:
    virtual ~ImportFinalizing() = default;
    // Blocks; may run on any thread (the store is read and written on its own
    // thread). Never fails.
    virtual void finalize(BookMetadataStore& store, const QList<Track>& tracks, const std::optional<QUrl>& folderURL,
                          const CancellationToken* token = nullptr) const = 0;
};

// Four sources, each filling only what is still missing: the tags of all
// tracks mapped into one patch, a quick read of the first files' basic tags,
// a title from the track list, and a cover image in the import folder. Text
// goes through the metadata sanitiser and covers through the cover sanitiser.
class ImportFinalizerService : public ImportFinalizing {
public:
    // Reads the first `maxFiles` files' basic tags (default: the per-file tag snapshot service).
    using FallbackReader = std::function<std::optional<BookSnapshot>(const QList<QUrl>& urls, int maxFiles)>;
    // Finds a cover image file in a folder (default: the mapping service's folder search).
    using FolderCoverFinder = std::function<std::optional<DefaultBookMetadataMappingService::FolderCover>(const QUrl&)>;

    ImportFinalizerService();
    ImportFinalizerService(std::shared_ptr<const BookMetadataMappingService> mappingService,
                           MetadataSanitizer sanitizer = {}, CoverImageSanitizer imageSanitizer = {},
                           FallbackReader fallbackReader = {}, FolderCoverFinder folderCoverFinder = {});

    void finalize(BookMetadataStore& store, const QList<Track>& tracks, const std::optional<QUrl>& folderURL,
                  const CancellationToken* token = nullptr) const override;

    // The steps, each on the store's thread.
    void applyPatch(BookMetadataStore& store, const BookMetadataPatch& patch) const;
    bool needsTagFallback(const BookMetadataStore& store) const;
    void applyTagFallback(BookMetadataStore& store, const BookSnapshot& fallback) const;
    void applyTrackListHints(BookMetadataStore& store, const ExtractedBookMetadata& hints) const;
    void applyFolderCover(BookMetadataStore& store, const QByteArray& data, const QUrl& url) const;

    // The first "\b(1[0-9]{3}|2[0-9]{3})\b" of a year text, sanitised and
    // validated; nothing when it fails.
    std::optional<QString> yearValue(const QString& text) const;
    // Nothing for a comment that is a whole integer after trimming spaces and
    // tabs, else the comment sanitised (nothing when empty).
    std::optional<QString> commentValue(const QString& text) const;

    static constexpr int fallbackFileCount = 8;

private:
    std::optional<QString> textValue(const std::optional<QString>& text, MetadataSanitizer::FieldKind kind) const;
    // Cover bytes through the cover sanitiser; adds artwork (and its source URL) to `snapshot` when accepted.
    bool applyCoverRule(BookSnapshot& snapshot, const std::optional<QByteArray>& data,
                        const std::optional<QUrl>& source) const;

    std::shared_ptr<const BookMetadataMappingService> m_mapping;
    MetadataSanitizer m_sanitizer;
    CoverImageSanitizer m_imageSanitizer;
    FallbackReader m_fallbackReader;
    FolderCoverFinder m_folderCoverFinder;
};
