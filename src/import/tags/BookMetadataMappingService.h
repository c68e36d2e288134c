#pragma once

#include "model/BookMetadata.h"
#include "model/Track.h"

#include <QByteArray>
#include <QList>
#include <QUrl>

#include <functional>
#include <optional>

// Proposes a book's metadata from what its files say about themselves: their
// tags, their file names and the name of their folder, by weighted votes per
// field; and finds a cover image lying beside the files.
class BookMetadataMappingService {
public:
    using CancellationCheck = std::function<bool()>;

    virtual ~BookMetadataMappingService() = default;
    // Only the voted fields, genre, language and the sort overrides can be set;
    // a cancelled call gives a patch with every field absent.
    virtual BookMetadataPatch mapTags(const QList<Track>& tracks, const std::optional<QUrl>& folderURL,
                                      const CancellationCheck& isCancelled = {}) const = 0;
};

class DefaultBookMetadataMappingService : public BookMetadataMappingService {
public:
    BookMetadataPatch mapTags(const QList<Track>& tracks, const std::optional<QUrl>& folderURL,
                              const CancellationCheck& isCancelled = {}) const override;

    struct FolderCover {
        QByteArray data;
        QUrl url;
    };
    // The best cover image file in the folder ("cover.png", "folder.jpg", ...), or nothing.
    static std::optional<FolderCover> findFolderCover(const QUrl& folderURL, const CancellationCheck& isCancelled = {});

    // Cover base names, in search order, and the extensions tried for each.
    static const QStringList& coverBaseNames();
    static const QStringList& coverExtensions();

    // The author part (only when it looks like a person's name) and the title
    // part of a folder name split at " – ", " — " or " - ".
    struct NameParts {
        std::optional<QString> author;
        std::optional<QString> title;
    };
    static NameParts authorAndTitle(const QString& name);
    // The words common to most file names (at least max(2, 60 %) of them), in the first name's order.
    static std::optional<QString> commonTitleWords(const QStringList& fileNames);
    // The narrator named by "narrated by", "read by" or "читает" in a text.
    static std::optional<QString> narratorPhrase(const QString& text);
};
