#pragma once

#include "model/BookMetadata.h"

#include <QByteArray>

#include <optional>

// The metadata editor's draft, cover and thumbnail while the editor is open.
class BookMetadataSessionStore {
public:
    virtual ~BookMetadataSessionStore() = default;
    virtual BookMetadata draft() const = 0;
    virtual void setDraft(const std::optional<BookMetadata>& draft) = 0;
    virtual std::optional<QByteArray> coverData() const = 0;
    virtual void setCoverData(const std::optional<QByteArray>& data) = 0;
    virtual std::optional<QByteArray> thumbnailData() const = 0;
    virtual void setThumbnailData(const std::optional<QByteArray>& data) = 0;
};
