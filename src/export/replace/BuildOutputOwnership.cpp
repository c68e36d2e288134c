/*
 * Ties the outputs of a build record to the files now on disk. bookmarkOf adds the file's change
 * time and block digest to the library's bookmark, and isAsBuilt later holds the file under the
 * output's name against that stored reference. asBuiltOutputs and rememberedAfterRewrite apply
 * these two to the outputs of a record. Trouble comes back as false or an empty value; a failed
 * move to the Trash is also logged.
 */
#include "export/replace/BuildOutputOwnership.h"

#include "export/replace/BuildJournal.h"
#include "export/replace/FileOperations.h"
#include "library/BookmarkVault.h"
#include "platform/Log.h"
#include "platform/SecurityScopedBookmark.h"
#include "model/ExportError.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

std::optional<BuildOutputOwnership::ScopedOutput>
BuildOutputOwnership::resolveScopedOutput(const BuildRecord::Output& output, bool startAccess)
{
    if (!output.bookmark)
        return std::nullopt;
    const auto resolved = SecurityScopedBookmark::resolve(*output.bookmark);
    if (!resolved)
        return std::nullopt;
    // Files are reached by path: asking for access always has it.
    if (resolved->url.isLocalFile() && FileOperations::standard().exists(resolved->url.toLocalFile()))
        return ScopedOutput{resolved->url, startAccess};
    return std::nullopt;
}

bool BuildOutputOwnership::moveToTrash(const QUrl& url) { return moveToTrash(url, FileOperations::standard()); }

bool BuildOutputOwnership::moveToTrash(const QUrl& url, FileOperations& files)
{
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
    // An item already gone counts as success, so a second call for the same output also answers
    // true.
    if (!files.exists(path))
        return true;
    try {
        files.trashItem(path);
        return true;
    } catch (...) {
        Log::line(QStringLiteral("Export"), QStringLiteral("Could not move the previous build to the Trash: ")
                                                + localizedDescription(std::current_exception()));
        return false;
    }
}

bool BuildOutputOwnership::isSameFile(const QUrl& a, const QUrl& b)
{
    if (!a.isLocalFile() || !b.isLocalFile())
        return false;
    // An unreadable path ends the comparison here, so two missing files do not pass as the same
    // one.
    const auto idA = FileOperations::standard().identity(a.toLocalFile());
    if (!idA)
        return false;
    const auto idB = FileOperations::standard().identity(b.toLocalFile());
    return idB && *idA == *idB;
}

bool BuildOutputOwnership::isAsBuilt(const BuildRecord::Output& output)
{
    if (!output.bookmark || !output.url.isLocalFile())
        return false;
    const auto remembered = SecurityScopedBookmark::remembered(*output.bookmark);
    // The path kept in the reference and the output's URL must lead to one file now. A missing
    // file fails here too, because it has no identity to compare.
    if (!remembered || !isSameFile(QUrl::fromLocalFile(remembered->path), output.url))
        return false;
    // The rule the recovery follows for what a build placed: device, inode,
    // size and modification time all agree. A reference that kept no size
    // and time has the device and inode to go by.
    if (remembered->hasContent)
        return BuildJournal::matches(remembered->path, remembered->identity, BuildJournal::Check::version);
    const auto resolved = SecurityScopedBookmark::resolve(*output.bookmark);
    return resolved && !resolved->isStale;
}

QList<QUrl> BuildOutputOwnership::asBuiltOutputs(const BuildRecord& record)
{
    QList<QUrl> kept;
    for (const BuildRecord::Output& output : record.outputs)
        if (isAsBuilt(output))
            kept.append(output.url);
    return kept;
}

BuildRecord BuildOutputOwnership::rememberedAfterRewrite(BuildRecord record, const QList<QUrl>& rewritten)
{
    for (BuildRecord::Output& output : record.outputs) {
        if (!rewritten.contains(output.url))
            continue;
        // Without a new bookmark the output keeps its old reference.
        if (std::optional<QByteArray> bookmark = bookmarkOf(output.url))
            output.bookmark = std::move(bookmark);
    }
    return record;
}

std::optional<QByteArray> BuildOutputOwnership::bookmarkOf(const QUrl& url)
{
    std::optional<QByteArray> bookmark = BookmarkVault::makeBookmark(url);
    if (!bookmark || !url.isLocalFile())
        return bookmark;
    // The bookmark goes out without the extra keys when the file's version cannot be read.
    const std::optional<FileContentIdentity> version = FileContentIdentity::versionOf(url.toLocalFile());
    if (!version)
        return bookmark;
    QJsonObject object = QJsonDocument::fromJson(*bookmark).object();
    // Decimal text keeps every digit; a JSON number read as a double is exact only up to 2^53.
    object.insert(QStringLiteral("changedNs"), QString::number(version->changedNs));
    // Zero stands for no digest, so the key is left out.
    if (version->edgeDigest != 0)
        object.insert(QStringLiteral("edgeDigest"), QString::number(version->edgeDigest));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}
