#pragma once

// A stand-in for the tag writers of the in-place update: every write puts a
// new version of the file (its bytes plus a tag line) in place through safe
// replacement, and any call can be made to fail or to cancel a token.

#include "ReplaceTestSupport.h"

#include "platform/CancellationToken.h"
#include "export/inplace/InPlaceMetadataWriting.h"

#include <functional>

namespace inplace_test {

class FakeInPlaceWriting : public InPlaceMetadataWriting {
public:
    struct Call {
        QString op;
        QString path;
        QList<MetadataItem> items;
        QList<ChapterInfo> chapters;
        std::optional<QString> backup;
        QString title;
        int trackNumber = 0;
        int trackCount = 0;
        int kind = -1;
    };

    QList<MetadataItem> makeItems(const BookMetadata& metadata) override;
    QString sortAlbum(const BookMetadata& metadata) override { return QStringLiteral("sort:") + metadata.title; }
    void writeMetadataAndChaptersFromBackup(const QList<MetadataItem>& items, const QList<ChapterInfo>& chapters,
                                            const QString& path, bool isFreshExport, const CancellationToken* token,
                                            const std::optional<QString>& sessionBackup) override;
    void writeMetadataAndChapters(const QList<MetadataItem>& items, const QList<ChapterInfo>& chapters,
                                  const QString& path, bool isFreshExport, const CancellationToken* token) override;
    void writeChapters(const QList<ChapterInfo>& chapters, const QString& path) override;
    void writeTags(const BookMetadata& metadata, const QString& title, int trackNumber, int trackCount,
                   const QString& path, int containerKind) override;

    QList<Call> calls;
    // Runs before each write with the write's number (from 1); may throw.
    std::function<void(int writeNumber, const QString& path)> beforeWrite;
    int writes = 0;

private:
    void tagFile(const QString& path, const QString& tag);
};

// The bytes a fake write leaves: the previous bytes plus "|<tag>".
QByteArray taggedBytes(const QByteArray& before, const QString& tag);

} // namespace inplace_test
