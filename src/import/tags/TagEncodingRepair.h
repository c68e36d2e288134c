#pragma once

#include "import/tags/CodePageProof.h"
#include "import/tags/CodePageText.h"
#include "model/Track.h"

#include <QList>
#include <QRegularExpression>
#include <QSet>
#include <QString>

#include <optional>

// Finds the Windows code page an album's tag text was written in where it was
// read as Latin-1 (or as Windows-1252, which the tag reader takes such bytes
// for), and reads every text field of every file of the album in it that the
// page reads better. The file names (proper Unicode) prove the page when a
// title read in it gives a file's name and no other file names another page;
// without that, the words of every text field of every file, and of the
// chapter files beside them, prove it (CodePageProof). Whatever C1 control
// character is left after that (a byte no code page was proved for) becomes
// a space, so none reaches a title or a field.
namespace TagEncodingRepair {

struct Detection {
    enum class Kind { codepage, genuineLatin1, noSignal };
    Kind kind = Kind::noSignal;
    CodePage codepage = CodePage::latin1;  // only for Kind::codepage

    static Detection of(CodePage page) { return {Kind::codepage, page}; }
    static Detection genuine() { return {Kind::genuineLatin1, CodePage::latin1}; }
    static Detection none() { return {Kind::noSignal, CodePage::latin1}; }
    bool operator==(const Detection& other) const
    {
        return kind == other.kind && (kind != Kind::codepage || codepage == other.codepage);
    }
};

struct Vote {
    CodePage encoding;
    QSet<int> indices;
};

// Windows-1250, Windows-1251, Windows-1252, in this order.
const QList<CodePage>& candidateCodepages();
const QRegularExpression& extensionPattern();
const QRegularExpression& trackNumberPrefixPattern();

QString comparisonKey(const QString& text, bool stripExtension);
Detection detect(const QString& title, const QString& fileName);
std::optional<Vote> detectCodepage(const QList<QPair<QString, QString>>& titlesAndFileNames);
// The text's single-byte form (CodePageText::singleByteForm) decoded with
// `page`; the text unchanged when either step fails.
QString redecode(const QString& text, CodePage page);

struct Repair {
    QList<Track> tracks;
    // The page the album was proven to be written in; none for Windows-1252.
    std::optional<CodePageProof::Verdict> verdict;
};

// The tracks, in the same order, with mis-decoded text fields repaired;
// `chapterFileBytes` are the texts of chapter files beside them that are no
// Unicode text (their evidence counts with the tags').
Repair repair(const QList<Track>& tracks, const QList<QByteArray>& chapterFileBytes = {});
QList<Track> repairTracks(const QList<Track>& tracks);

} // namespace TagEncodingRepair
