// Text repair of the book metadata extractor: HTML entities and mis-decoded text.
#include "import/tags/BookMetadataExtractor.h"

#include "import/tags/CodePageProof.h"
#include "import/tags/CodePageText.h"
#include "import/tags/GraphemeText.h"
#include "import/tags/MetaParsing.h"

namespace {

struct Entity {
    const char* text;
    char32_t replacement;
};

// Named character references, applied in this order ("&amp;" second, so that a
// doubly escaped entity is decoded within one walk through the table).
constexpr Entity kEntities[] = {
    {"&nbsp;", 0x00A0},  {"&amp;", 0x0026},   {"&lt;", 0x003C},     {"&gt;", 0x003E},     {"&quot;", 0x0022},
    {"&apos;", 0x0027},  {"&Auml;", 0x00C4},  {"&auml;", 0x00E4},   {"&Ouml;", 0x00D6},   {"&ouml;", 0x00F6},
    {"&Uuml;", 0x00DC},  {"&uuml;", 0x00FC},  {"&szlig;", 0x00DF},  {"&Aring;", 0x00C5},  {"&aring;", 0x00E5},
    {"&AElig;", 0x00C6}, {"&aelig;", 0x00E6}, {"&Oslash;", 0x00D8}, {"&oslash;", 0x00F8}, {"&Aacute;", 0x00C1},
    {"&aacute;", 0x00E1}, {"&Eacute;", 0x00C9}, {"&eacute;", 0x00E9}, {"&Iacute;", 0x00CD}, {"&iacute;", 0x00ED},
    {"&Oacute;", 0x00D3}, {"&oacute;", 0x00F3}, {"&Uacute;", 0x00DA}, {"&uacute;", 0x00FA}, {"&Yacute;", 0x00DD},
    {"&yacute;", 0x00FD}, {"&Agrave;", 0x00C0}, {"&agrave;", 0x00E0}, {"&Egrave;", 0x00C8}, {"&egrave;", 0x00E8},
    {"&Igrave;", 0x00CC}, {"&igrave;", 0x00EC}, {"&Ograve;", 0x00D2}, {"&ograve;", 0x00F2}, {"&Ugrave;", 0x00D9},
    {"&ugrave;", 0x00F9}, {"&Acirc;", 0x00C2},  {"&acirc;", 0x00E2},  {"&Ecirc;", 0x00CA},  {"&ecirc;", 0x00EA},
    {"&Icirc;", 0x00CE},  {"&icirc;", 0x00EE},  {"&Ocirc;", 0x00D4},  {"&ocirc;", 0x00F4},  {"&Ucirc;", 0x00DB},
    {"&ucirc;", 0x00FB},  {"&Atilde;", 0x00C3}, {"&atilde;", 0x00E3}, {"&Ntilde;", 0x00D1}, {"&ntilde;", 0x00F1},
    {"&Otilde;", 0x00D5}, {"&otilde;", 0x00F5}, {"&Ccedil;", 0x00C7}, {"&ccedil;", 0x00E7}, {"&Yuml;", 0x0178},
    {"&yuml;", 0x00FF},   {"&ETH;", 0x00D0},    {"&eth;", 0x00F0},    {"&THORN;", 0x00DE},  {"&thorn;", 0x00FE},
    {"&copy;", 0x00A9},   {"&reg;", 0x00AE},    {"&trade;", 0x2122},  {"&euro;", 0x20AC},   {"&pound;", 0x00A3},
    {"&yen;", 0x00A5},    {"&cent;", 0x00A2},   {"&sect;", 0x00A7},   {"&para;", 0x00B6},   {"&middot;", 0x00B7},
    {"&deg;", 0x00B0},    {"&plusmn;", 0x00B1}, {"&times;", 0x00D7},  {"&divide;", 0x00F7}, {"&iexcl;", 0x00A1},
    {"&iquest;", 0x00BF}, {"&laquo;", 0x00AB},  {"&raquo;", 0x00BB},  {"&hellip;", 0x2026}, {"&mdash;", 0x2014},
    {"&ndash;", 0x2013},  {"&lsquo;", 0x2018},  {"&rsquo;", 0x2019},  {"&ldquo;", 0x201C},  {"&rdquo;", 0x201D},
    {"&bull;", 0x2022},   {"&#39;", 0x0027},
};
// Adding or removing a row stops the build here until the number is changed too; htmlEntityCount()
// reports the same size.
static_assert(std::size(kEntities) == 92);

// Counted as signs of text decoded with the wrong code page. UTF-8 starts U+0080 to U+00FF with
// the bytes C2 or C3, so "é" (C3 A9) read as Latin-1 becomes "Ã©", which holds one marker. Correct
// words use these letters too ("PEÑA" has one), so a marker is a reason to look, not a proof.
constexpr char16_t kMarkers[] = {0x00C3, 0x00C2, 0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00CA, 0x00E8, 0x00E0};

constexpr int kEntitySizeLimit = 65536;
constexpr int kRepairPassLimit = 3;

// Lower is better, and 0 ends the repair. Cyrillic letters count as well because UTF-8 read as
// Windows-1251 turns into them: "é" becomes "Г©", with a score of 1. Correct Cyrillic text
// therefore also goes through the candidate checks.
int scoreOf(const QString& text)
{
    const auto [markers, cyrillic] = BookMetadataExtractor::mojibakeScore(text);
    return markers + cyrillic;
}

} // namespace

int BookMetadataExtractor::htmlEntityCount()
{
    return int(std::size(kEntities));
}

// Matching is case-sensitive, which keeps "&Auml;" and "&auml;" apart. Row order matters:
// "&amp;lt;" becomes "&lt;" and then "<" in one call, while "&amp;nbsp;" stops at "&nbsp;" because
// that row has already been passed.
QString BookMetadataExtractor::decodeNamedEntities(const QString& text)
{
    QString s = text;
    for (const Entity& e : kEntities) {
        const QLatin1String entity(e.text);
        if (s.contains(entity))
            s.replace(entity, QString::fromUcs4(&e.replacement, 1));
    }
    return s;
}

// The two counts never overlap: the markers lie below U+0100, the counted Cyrillic range starts at
// U+0400.
std::pair<int, int> BookMetadataExtractor::mojibakeScore(const QString& text)
{
    int markers = 0;
    for (QChar c : text)
        for (char16_t m : kMarkers)
            if (c.unicode() == m)
                ++markers;
    return {markers, cyrillicLetterCount(text)};
}

int BookMetadataExtractor::cyrillicLetterCount(const QString& text)
{
    int count = 0;
    for (QChar c : text)
        if (c.unicode() >= 0x0400 && c.unicode() <= 0x04FF)
            ++count;
    return count;
}

// Gives at most two readings, UTF-8 before Windows-1251, and an empty list when the text has a
// character that the source code page lacks. The readings are unranked; the scoring and the proof
// are applied in repairTextEncoding().
QStringList BookMetadataExtractor::reinterpretations(const QString& text, CodePage source)
{
    QStringList out;
    const auto bytes = CodePageText::encode(text, source);
    if (!bytes)
        return out;
    if (const auto utf8 = CodePageText::decodeUtf8(*bytes))
        out.append(*utf8);
    if (const auto cyrillic = CodePageText::decode(*bytes, CodePage::windows1251))
        out.append(*cyrillic);
    return out;
}

std::optional<QString> BookMetadataExtractor::repairTextEncoding(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    QString current = *text;

    // The cheap character tests come first, so graphemes are counted only for text that may hold
    // an entity. Longer text keeps its entities but still goes through the repair below.
    if (current.contains(u'&') && current.contains(u';') && GraphemeText::count(current) <= kEntitySizeLimit)
        current = MetaParsing::decodingHTMLEntities(decodeNamedEntities(current));

    // Composes a letter and its combining mark into one character: "e" with U+0301 becomes U+00E9,
    // which Latin-1 can encode, while the mark alone has no byte there.
    current = current.normalized(QString::NormalizationForm_C);
    static constexpr CodePage kSources[] = {CodePage::latin1, CodePage::windows1252, CodePage::macRoman,
                                            CodePage::windows1251};
    // Each pass can undo one layer of wrong decoding. "ÃƒÂ©" scores 2; its Windows-1252 bytes C3
    // 83 C2 A9 read as UTF-8 give "Ã©" with 1, the next pass gives "é" with 0, and the third
    // returns it.
    for (int pass = 0; pass < kRepairPassLimit; ++pass) {
        const int score = scoreOf(current);
        if (score == 0)
            return current;
        // Only a reading that proves itself may replace the text: bytes that
        // are well-formed UTF-8, or a Windows-1251 reading into Cyrillic
        // words. A reading that merely scores lower (a correct "PEÑA" read
        // through Mac OS Roman as "PE„A") is no repair.
        std::optional<QString> best;
        // A candidate must score strictly lower, so a tie keeps the current text or the earlier
        // candidate, and the order of kSources decides between equals.
        int bestScore = score;
        auto consider = [&](const QString& candidate) {
            const int s = scoreOf(candidate);
            if (s < bestScore) {
                best = candidate;
                bestScore = s;
            }
        };
        for (CodePage source : kSources) {
            const auto bytes = CodePageText::encode(current, source);
            if (!bytes)
                continue;
            if (const auto utf8 = CodePageText::decodeUtf8(*bytes))
                consider(*utf8);
            // Windows-1251 assigns a character to nearly every byte, so a successful decode proves
            // little; hence the extra check, which the stricter UTF-8 form does not need.
            if (const auto cyrillic = CodePageText::decode(*bytes, CodePage::windows1251);
                cyrillic && CodePageProof::readsBetter(current, *cyrillic, CodePage::windows1251))
                consider(*cyrillic);
        }
        if (!best)
            return current;
        current = best->normalized(QString::NormalizationForm_C);
    }
    return current;
}

std::optional<QString> BookMetadataExtractor::cleanText(const std::optional<QString>& text)
{
    return repairTextEncoding(text);
}
