#pragma once

#include "import/tags/CodePageText.h"
#include "model/Track.h"

#include <QList>
#include <QRegularExpression>
#include <QSet>
#include <QString>

#include <optional>

// Finds tracks whose tag text was written in a Windows code page but read as
// Latin-1 (or as Windows-1252, which the tag reader takes such bytes for),
// using each file's name (proper Unicode) as the reference, and repairs their
// text fields when all tracks with a signal agree on one code page. Whatever
// C1 control character is left after that (a byte no code page was proved
// for) becomes a space, so none reaches a title or a field.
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

// The tracks, in the same order, with mis-decoded text fields repaired.
QList<Track> repairTracks(const QList<Track>& tracks);

} // namespace TagEncodingRepair
