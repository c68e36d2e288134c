#pragma once

#include "import/sidecar/SidecarParser.h"

#include <optional>

// CUE sheets: every track with an INDEX 01 becomes a chapter; the first FILE
// directive names the audio file. A sheet naming one file per track (a rip
// whose times restart at 0:00 in every file, with a track's pregap at the
// end of the file before when gaps are appended) records the file of each
// chapter's INDEX 01; layOver() lays such a sheet over the book's files.
class CueParser final : public SidecarParser {
public:
    SidecarFormat format() const override { return SidecarFormat::cue; }
    QStringList supportedExtensions() const override { return {QStringLiteral("cue")}; }
    int canParse(const QString& text, const QUrl& url) const override;
    SidecarParseResult parse(const QString& text, const QUrl& url) const override;

    // The warning of a sheet that names more than one file.
    static QString multipleFilesMessage();
    // A parsed sheet that named more than one audio file and was not laid
    // over a book's files: its chapters fit one of those files only.
    static bool namesSeveralFiles(const SidecarParseResult& result);

    // An audio file of the book, in the book's order, with its length.
    struct BookFile {
        QUrl url;
        std::optional<std::int64_t> durationMs;
    };
    // A sheet naming several files, laid over the book's files: when each
    // FILE names a file of the book (its name in any letter case, or its
    // base name with another extension), each chapter starts where its file
    // starts in the book plus its INDEX 01 time, and the last chapter ends
    // with the book when its file ends the book. Otherwise the chapters of the first FILE that
    // names a book file (else of the first FILE), as a sheet of that one
    // file. A sheet of one file comes back unchanged.
    static SidecarParseResult layOver(const SidecarParseResult& result, const QList<BookFile>& bookFiles);

    static std::optional<QString> readFile(QStringView line);
    static std::optional<QString> readKeywordValue(QStringView line, QStringView keyword);
    static std::optional<int> readTrack(QStringView line);
    static std::optional<std::int64_t> readTime(QStringView text);
};
