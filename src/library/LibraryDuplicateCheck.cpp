#include "library/LibraryDuplicateCheck.h"

#include "library/LibraryPathKey.h"

#include <QRegularExpression>

#include <algorithm>

namespace LibraryDuplicateCheck {

namespace {

QString canonical(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// The map's books in ascending order of their identifier strings.
QList<QUuid> inIdentifierOrder(const QHash<QUuid, QSet<QString>>& map)
{
    QList<QUuid> ids = map.keys();
    std::sort(ids.begin(), ids.end(), [](const QUuid& a, const QUuid& b) { return canonical(a) < canonical(b); });
    return ids;
}

QString withoutExtension(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 ? name.left(dot) : name;
}

// Bare track numbers ("01.mp3", " 7 .m4a") say nothing: many books share them.
bool isBareNumber(const QString& name)
{
    static const QRegularExpression bare(QStringLiteral("^\\s*[0-9]{1,4}\\s*$"),
                                         QRegularExpression::UseUnicodePropertiesOption);
    return bare.match(withoutExtension(name)).hasMatch();
}

} // namespace

const Snapshot& Snapshot::unavailable()
{
    static const Snapshot snapshot {};
    return snapshot;
}

Verdict classify(const QList<QUrl>& files, const Snapshot& snapshot, const QSet<QUuid>& leaveOut)
{
    if (!snapshot.isTrustworthy)
        return Verdict::unknown();
    if (files.isEmpty())
        return Verdict::none();

    // The files of a book share a few folders: each folder is resolved once.
    LibraryPathKey::Resolver resolver;
    QSet<QString> ids;
    QSet<QString> names;
    for (const QUrl& file : files) {
        const QString path = file.toLocalFile();
        ids.insert(resolver.pathKey(path));
        names.insert(LibraryPathKey::nameKey(path));
    }

    std::optional<QUuid> containing;
    for (const QUuid& book : inIdentifierOrder(snapshot.identitiesByBook)) {
        if (leaveOut.contains(book))
            continue;
        const QSet<QString>& keys = snapshot.identitiesByBook[book];
        if (keys == ids)
            return Verdict::exact(book);
        if (keys.isEmpty())
            continue;
        if (!containing && std::all_of(ids.begin(), ids.end(), [&](const QString& k) { return keys.contains(k); }))
            containing = book;
    }
    if (containing)
        return Verdict::contained(*containing);

    if (names.size() < 2)
        return Verdict::none();
    if (std::all_of(names.begin(), names.end(), isBareNumber))
        return Verdict::none();
    for (const QUuid& book : inIdentifierOrder(snapshot.fileNamesByBook)) {
        if (leaveOut.contains(book))
            continue;
        const QSet<QString>& stored = snapshot.fileNamesByBook[book];
        if (stored.isEmpty() || !snapshot.identitiesByBook.contains(book))
            continue;
        if (snapshot.identitiesByBook[book].size() == ids.size() && stored == names)
            return Verdict::probable(book);
    }
    return Verdict::none();
}

} // namespace LibraryDuplicateCheck
