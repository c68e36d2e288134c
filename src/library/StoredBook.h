#pragma once

#include "library/LibraryAssetStore.h"
#include "model/BookStateDTO.h"

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <stdexcept>

// The whole of a book's "book.json": its state without the images that
// "assetRefs" names, and the schema version of the record.
struct StoredBook {
    static constexpr int64_t currentSchemaVersion = 1;

    int64_t schemaVersion = currentSchemaVersion;
    BookStateDTO state;
    LibraryAssetStore::AssetRefs assetRefs;

    // The library's coded form (sorted keys, escaped slashes, ISO dates).
    // Throws LibraryEncodingError.
    QByteArray encode() const;

    // Reads "schemaVersion" before anything else: 2 or more throws
    // LibraryPersistenceError::unsupportedSchema and nothing more is read. Any
    // other failure throws JsonDecodingError.
    static StoredBook decode(const QByteArray& bytes);
};
