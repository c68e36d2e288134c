#pragma once
// Joining, splitting and renaming chapters without holding the chapter list.

#include "book/BookmarksStore.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <optional>

class ChaptersService {
public:
    virtual ~ChaptersService() = default;
    virtual std::optional<QUuid> joinBookmarks(const QList<QUuid>& ids) = 0;
    virtual QList<QUuid> splitBookmark(const QUuid& id) = 0;
    virtual bool canSplitBookmark(const QUuid& id) const = 0;
    virtual void renameBookmark(const QUuid& id, const QString& title) = 0;
};

// The inert service used before the open book's store exists.
class DefaultChaptersService : public ChaptersService {
public:
    std::optional<QUuid> joinBookmarks(const QList<QUuid>&) override { return std::nullopt; }
    QList<QUuid> splitBookmark(const QUuid&) override { return {}; }
    bool canSplitBookmark(const QUuid&) const override { return false; }
    void renameBookmark(const QUuid&, const QString&) override {}
};

// Forwards to the open book's store, held weakly.
class StoreChaptersServiceAdapter : public ChaptersService {
public:
    explicit StoreChaptersServiceAdapter(BookmarksStore* store) : m_store(store) {}
    std::optional<QUuid> joinBookmarks(const QList<QUuid>& ids) override;
    QList<QUuid> splitBookmark(const QUuid& id) override;
    bool canSplitBookmark(const QUuid& id) const override;
    void renameBookmark(const QUuid& id, const QString& title) override;

private:
    QPointer<BookmarksStore> m_store;
};
