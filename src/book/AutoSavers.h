/*
 * Declares two savers that sit between the open book's stores and whatever writes them. Each one
 * connects to its store in the constructor, restarts its debouncer at a signal and disconnects in
 * the destructor. The timer behind the debouncer can be passed in by the caller. The chapter saver
 * remembers what it last saw in order to skip repeats; the metadata saver keeps no such record.
 */
#pragma once
// Saves the open book 400 ms after the last change: the chapter list through
// a save action, the metadata through the library's action or the snapshot
// file.

#include "book/BookMetadataStore.h"
#include "book/BookPersistence.h"
#include "book/BookmarksStore.h"
#include "book/Debouncer.h"

#include <QMetaObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class BookmarksAutoSaver {
public:
    using SaveAction = std::function<void(const QList<Bookmark>&)>;
    BookmarksAutoSaver(BookmarksStore* store, bool enabled, bool filterDuplicates, SaveAction save,
                       std::unique_ptr<DebounceTimer> timer = nullptr);
    ~BookmarksAutoSaver();

private:
    struct Digest {
        QUuid id;
        QString title;
        qsizetype trackCount;
        bool operator==(const Digest& other) const = default;
    };
    void received(const QList<Bookmark>& list);
    void settled(const QList<Bookmark>& list);

    bool m_filterDuplicates;
    SaveAction m_save;
    Debouncer m_debouncer;
    // Empty until the first list has settled, so with filtering on, the first list is not taken
    // for a repeat.
    std::optional<QList<Digest>> m_lastDigest;
    QMetaObject::Connection m_connection;
};

class BookMetadataAutoSaver {
public:
    BookMetadataAutoSaver(BookMetadataStore* store, std::function<void()> librarySave,
                          std::shared_ptr<MetadataPersistence> persistence,
                          std::unique_ptr<DebounceTimer> timer = nullptr);
    ~BookMetadataAutoSaver();
    void save();

private:
    QPointer<BookMetadataStore> m_store;
    std::function<void()> m_librarySave;
    std::shared_ptr<MetadataPersistence> m_persistence;
    Debouncer m_debouncer;
    QMetaObject::Connection m_connection;
};
