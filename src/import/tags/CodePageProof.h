#pragma once

#include "import/tags/CodePageText.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <array>
#include <optional>

// Which Windows code page single-byte text was written in, judged by the
// words each reading of its bytes makes. A word reads implausibly where it
// mixes letters that no one language writes together ("Dvoøák": a Danish ø
// beside a Czech á), puts a letter where its language never does (a
// Portuguese õ before r in "Gyõr", a Polish ń before a vowel in "MUŃOZ"),
// holds a symbol beside a letter ("Wroc³aw", "¾úbim"), a control character
// (a byte the code page leaves undefined), or a capital inside a lowercase
// word ("GŁld", "żQué"). The page whose readings leave the fewest such words
// is the page the text was written in; Windows-1252, the page such text is
// read in unless something proves another, wins every tie.
namespace CodePageProof {

// The languages a reading may be written in, one bit each.
using Languages = quint32;

struct Verdict {
    CodePage page = CodePage::windows1252;
    // The languages of `page` that the words which proved it are written in.
    Languages languages = 0;

    bool operator==(const Verdict&) const = default;
};

// How many words (runs between white space) of `reading`, the bytes of a
// text read in `page`, no language written in that page writes so.
int implausibleWords(const QString& reading, CodePage page);

// The evidence of many texts of one album or one chapter file, each counted once.
class Evidence {
public:
    // One text as the bytes it was written with.
    void addBytes(const QByteArray& bytes);
    // A text read byte for byte (as Latin-1 or Windows-1252); a text that
    // no such reading gives (one with Cyrillic letters, say) tells nothing.
    void addText(const QString& text);
    void add(const Evidence& other);

    // Windows-1250 or Windows-1251 when its readings of the texts make some
    // word plausible that Windows-1252's does not, and no more words
    // implausible that Windows-1252's makes plausible; of the two the one
    // that gains more words, none when they gain as many.
    std::optional<Verdict> verdict() const;

private:
    static constexpr int pageCount = 3; // 1252, 1250, 1251
    std::array<int, pageCount> m_better{};
    std::array<int, pageCount> m_worse{};
    std::array<Languages, pageCount> m_provingLanguages{};
    QSet<QByteArray> m_seen;
};

// A verdict reached another way (the file names prove the page) with the
// languages of the texts it proved.
Verdict verdictFor(CodePage page, const QStringList& provenTexts);

// The text of `bytes`: read in the verdict's page where that reading has
// fewer implausible words than the Windows-1252 one, or as few when every
// word it changes is written in one of the verdict's languages; otherwise
// read in Windows-1252 (a byte it leaves undefined stays a C1 control).
QString read(const QByteArray& bytes, const std::optional<Verdict>& verdict);

// For a text read byte for byte: its bytes read in the verdict's page when
// read() would choose that reading; none when it would not, or when the
// text is no single-byte reading.
std::optional<QString> reread(const QString& text, const Verdict& verdict);

// The bytes of a text read in `page` as its writers meant them: Romanian
// written in Windows-1250 has the cedilla letters ş ţ where its alphabet has
// ș ț (the code page holds no others), and gets those back.
QString decode(const QByteArray& bytes, CodePage page);

// Whether `reread`, the bytes of `original` read in `page`, makes more words
// plausible than implausible that `original` (as Windows-1252 reads such
// bytes) makes the other way round; a lone letter proves nothing.
bool readsBetter(const QString& original, const QString& reread, CodePage page);

} // namespace CodePageProof
