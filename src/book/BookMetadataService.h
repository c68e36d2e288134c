#pragma once
// Applies an edited set of book metadata to the open book and saves a
// snapshot of it in the background.

#include "book/BookMetadataStore.h"
#include "book/BookPersistence.h"
#include "model/BookMetadata.h"

#include <QByteArray>

#include <memory>
#include <optional>

class BookMetadataService {
public:
    virtual ~BookMetadataService() = default;
    virtual void applyMetadata(const BookMetadata& metadata, const std::optional<QByteArray>& coverData) = 0;
};

class DefaultBookMetadataService : public BookMetadataService {
public:
    DefaultBookMetadataService(std::shared_ptr<BookMetadataStore> store, std::shared_ptr<MetadataPersistence> persistence);
    // Every listed field is overwritten, absent values included. Called from
    // another thread, the work is queued to the store's thread.
    void applyMetadata(const BookMetadata& metadata, const std::optional<QByteArray>& coverData) override;

private:
    void applyOnStoreThread(const BookMetadata& metadata, const std::optional<QByteArray>& coverData);
    std::shared_ptr<BookMetadataStore> m_store;
    std::shared_ptr<MetadataPersistence> m_persistence;
};
