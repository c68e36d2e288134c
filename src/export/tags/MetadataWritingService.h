#pragma once

#include "export/ChapterInfo.h"
#include "export/replace/FileOperations.h"
#include "import/tags/MetadataItem.h"

#include <QList>
#include <QString>

#include <exception>
#include <optional>
#include <string>

class CancellationToken;

// A failed mp4v2-style tool run of the metadata writers. The message is the
// tool's own output (standard error, else standard output); the description
// is the English prefix followed by the message, nothing added after it.
class MetadataWritingError : public std::exception {
public:
    enum class Kind { mp4chapsFailed, mp4tagsFailed, mp4artFailed };

    static MetadataWritingError mp4chapsFailed(const QString& message) { return {Kind::mp4chapsFailed, message}; }
    static MetadataWritingError mp4tagsFailed(const QString& message) { return {Kind::mp4tagsFailed, message}; }
    static MetadataWritingError mp4artFailed(const QString& message) { return {Kind::mp4artFailed, message}; }

    Kind kind() const { return m_kind; }
    const QString& message() const { return m_message; }
    QString description() const;
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    MetadataWritingError(Kind kind, QString message);
    Kind m_kind;
    QString m_message;
    std::string m_what;
};

// The one service that writes tags, chapters and cover into a built MP4 book
// (an M4B or a per-chapter M4A). Every operation is synchronous, blocks the
// calling thread while the tools run, and throws on failure; the book changes
// only in one final put-back.
class MetadataWritingService {
public:
    virtual ~MetadataWritingService() = default;

    // The chapter list as QuickTime and Nero chapters, plus the chapter
    // pictures. Never cancellable; no session backup.
    virtual void writeChapters(const QList<ChapterInfo>& chapters, const QString& path) = 0;

    // Tags, cover and chapters in one pass. `isFreshExport`: the file is the
    // output the running build has just made (it has no earlier cover, and
    // only such a file may take the large-book route).
    virtual void writeMetadataAndChapters(const QList<MetadataItem>& items, const QList<ChapterInfo>& chapters,
                                          const QString& path, bool isFreshExport,
                                          const CancellationToken* cancelToken) = 0;

    // The same, with the in-place update's backup copy of the book: copied
    // from when it is complete, and the rollback of the put-back.
    virtual void writeMetadataAndChaptersFromBackup(const QList<MetadataItem>& items,
                                                    const QList<ChapterInfo>& chapters, const QString& path,
                                                    bool isFreshExport, const CancellationToken* cancelToken,
                                                    const std::optional<QString>& sessionBackup) = 0;

    // The same for an existing book with its backup at `backup` (an empty
    // file taken for it): a writer that edits the book where it stands
    // records there what it replaces (Mp4ChangeRecord); one that replaces
    // the whole book makes it a whole copy first. The default makes the copy
    // and writes as writeMetadataAndChaptersFromBackup() does.
    virtual void writeMetadataAndChaptersRecorded(const QList<MetadataItem>& items, const QList<ChapterInfo>& chapters,
                                                  const QString& path, const CancellationToken* cancelToken,
                                                  const QString& backup)
    {
        copyFileContents(backup, path);
        writeMetadataAndChaptersFromBackup(items, chapters, path, false, cancelToken, backup);
    }
};
