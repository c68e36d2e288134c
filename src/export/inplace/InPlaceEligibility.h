#pragma once

// Whether an open book can have its tags, chapter titles and cover written
// straight into the files it was loaded from, and in which mode: one file for
// the whole book, or one file per chapter.

#include "book/ChapterSnapshot.h"
#include "model/Bookmark.h"
#include "model/ZedudizokSourceInfo.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>
#include <variant>

enum class InPlaceSourceFormat { m4b, m4a, mp3, flac, oggVorbis, aiff };

// The format written for a file extension (any case); none for others.
std::optional<InPlaceSourceFormat> inPlaceSourceFormatFromFileExtension(const QString& extension);
// "m4b", "m4a", "mp3", "flac", "oggVorbis", "aiff".
QString inPlaceSourceFormatName(InPlaceSourceFormat format);

struct InPlaceUpdateMode {
    struct FileUpdate {
        QUrl url;
        QString chapterTitle;
        std::optional<QByteArray> artworkData;
        bool operator==(const FileUpdate&) const = default;
    };
    struct SingleFile {
        QUrl url;
        InPlaceSourceFormat format = InPlaceSourceFormat::m4b;
        bool operator==(const SingleFile&) const = default;
    };
    struct MultipleFiles {
        QList<FileUpdate> files;
        bool operator==(const MultipleFiles&) const = default;
    };

    std::variant<SingleFile, MultipleFiles> value;

    static InPlaceUpdateMode singleFile(const QUrl& url, InPlaceSourceFormat format)
    {
        return InPlaceUpdateMode{SingleFile{url, format}};
    }
    static InPlaceUpdateMode multipleFiles(const QList<FileUpdate>& files)
    {
        return InPlaceUpdateMode{MultipleFiles{files}};
    }
    bool operator==(const InPlaceUpdateMode&) const = default;
};

// chapterArtworkChanged: a chapter picture of a one-file M4B/M4A book differs
// from the one it was loaded with; the in-place writers cannot replace a
// chapter-image track, so such a book has to be built again.
enum class IneligibilityReason {
    unsupportedFormat,
    mixedFormats,
    chaptersReordered,
    chapterBoundariesChanged,
    chaptersAddedOrRemoved,
    fileNotFound,
    fileNotWritable,
    chapterArtworkChanged,
};

struct InPlaceEligibility {
    bool isEligible = false;
    std::optional<InPlaceUpdateMode> mode;
    QList<IneligibilityReason> reasons;

    static InPlaceEligibility eligible(const InPlaceUpdateMode& mode) { return {true, mode, {}}; }
    static InPlaceEligibility ineligible(const QList<IneligibilityReason>& reasons) { return {false, std::nullopt, reasons}; }
    bool operator==(const InPlaceEligibility&) const = default;
};

// The export window's explanation of an ineligible result (its first reason).
QString ineligibilityTooltip(const QList<IneligibilityReason>& reasons);

class InPlaceEligibilityService {
public:
    virtual ~InPlaceEligibilityService() = default;
    virtual InPlaceEligibility checkEligibility(const QList<Bookmark>& chapters,
                                                const std::optional<ZedudizokSourceInfo>& sourceInfo,
                                                const std::optional<QList<ChapterSnapshot>>& snapshot) const = 0;
};

class DefaultInPlaceEligibilityService : public InPlaceEligibilityService {
public:
    explicit DefaultInPlaceEligibilityService(double timeTolerance = 0.1) : m_timeTolerance(timeTolerance) {}
    double timeTolerance() const { return m_timeTolerance; }

    InPlaceEligibility checkEligibility(const QList<Bookmark>& chapters,
                                        const std::optional<ZedudizokSourceInfo>& sourceInfo,
                                        const std::optional<QList<ChapterSnapshot>>& snapshot) const override;

    static InPlaceEligibility checkMultipleFiles(const QList<QUrl>& urls, const QHash<QUrl, QString>& titles,
                                                 const QHash<QUrl, QByteArray>& artwork);
    // With `compareArtwork` a changed chapter picture counts as a difference as well.
    static QList<IneligibilityReason> compareChapters(const QList<Bookmark>& chapters,
                                                      const QList<ChapterSnapshot>& snapshot,
                                                      bool compareArtwork = false);
    // Whether the file can be opened for writing. Never changes the file or its permissions.
    static bool isWritable(const QUrl& url);

private:
    double m_timeTolerance;
};
