/*
 * Builds each error through a factory that picks the kind, fills the payload that kind uses and
 * leaves the rest as a null id or 0. The message takes no part in equality, so the two read-only
 * errors compare equal although their texts differ.
 */
#include "library/LibraryPersistenceError.h"

namespace {
QString canonical(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}
}

// The text is stored as UTF-8 in the runtime_error base, and description() decodes it from there,
// so the encoding here must stay UTF-8 for book text beyond ASCII to survive.
LibraryPersistenceError::LibraryPersistenceError(Kind kind, const QUuid& book, int64_t version, const QString& text)
    : std::runtime_error(text.toStdString())
    , m_kind(kind)
    , m_book(book)
    , m_version(version)
{
}

LibraryPersistenceError LibraryPersistenceError::bookNotFound(const QUuid& book)
{
    return {Kind::bookNotFound, book, 0, QStringLiteral("The library book %1 was not found.").arg(canonical(book))};
}

LibraryPersistenceError LibraryPersistenceError::quarantined(const QUuid& book)
{
    return {Kind::quarantined, book, 0,
            QStringLiteral("The record of library book %1 is damaged and was set aside.").arg(canonical(book))};
}

LibraryPersistenceError LibraryPersistenceError::unsupportedSchema(int64_t version)
{
    // The schema number travels in the version payload as well as in the text, so callers need not
    // parse the message.
    return {Kind::unsupportedSchema, QUuid(), version,
            QStringLiteral("The record was written by a newer version (schema %1).").arg(version)};
}

LibraryPersistenceError LibraryPersistenceError::rootUnavailable()
{
    return {Kind::rootUnavailable, QUuid(), 0, QStringLiteral("The library folder cannot be used.")};
}

LibraryPersistenceError LibraryPersistenceError::readOnly(bool folderNotWritable)
{
    if (folderNotWritable)
        return {Kind::readOnly, QUuid(), 0,
                QStringLiteral("The library folder is read-only; this instance does not write the library.")};
    return {Kind::readOnly, QUuid(), 0,
            QStringLiteral("Another instance holds the library lock; this one does not write the library.")};
}
