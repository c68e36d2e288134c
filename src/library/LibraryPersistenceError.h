#pragma once

#include <QString>
#include <QUuid>

#include <cstdint>
#include <stdexcept>

// Why a library operation on a book failed. Two errors are equal when their
// case and payload are equal.
class LibraryPersistenceError : public std::runtime_error {
public:
    enum class Kind {
        bookNotFound,      // "book.json" missing or unreadable (payload: book)
        quarantined,       // "book.json" undecodable, moved to "book.json.corrupt" (payload: book)
        unsupportedSchema, // the record's schemaVersion is 2 or more (payload: version)
        rootUnavailable,   // the library folder is unusable
        readOnly,          // this instance does not hold the library lock and writes nothing
    };

    static LibraryPersistenceError bookNotFound(const QUuid& book);
    static LibraryPersistenceError quarantined(const QUuid& book);
    static LibraryPersistenceError unsupportedSchema(int64_t version);
    static LibraryPersistenceError rootUnavailable();
    // `folderNotWritable`: the library folder itself cannot be written (a
    // read-only disk or missing permission), not another instance's lock.
    static LibraryPersistenceError readOnly(bool folderNotWritable = false);

    Kind kind() const { return m_kind; }
    QUuid bookID() const { return m_book; }
    int64_t version() const { return m_version; }
    QString description() const { return QString::fromUtf8(what()); }

    bool operator==(const LibraryPersistenceError& other) const
    {
        return m_kind == other.m_kind && m_book == other.m_book && m_version == other.m_version;
    }

private:
    LibraryPersistenceError(Kind kind, const QUuid& book, int64_t version, const QString& text);
    Kind m_kind;
    QUuid m_book;
    int64_t m_version = 0;
};
