#include "import/tags/CodePageProof.h"

#include <QStringList>

#include <algorithm>

namespace CodePageProof {

namespace {

// What a language may not do with its letters, beyond using only its own.
enum Rule : unsigned {
    noRule = 0,
    diaeresisAfterVowel = 1u << 0,   // ë ï ÿ follow a vowel (naïve, Noël)
    noInitialDiaeresis = 1u << 1,    // no word begins with ë or ï
    portugueseTilde = 1u << 2,       // ã before o, e, s or at the end; õ before e
    noInitialEth = 1u << 3,          // no word begins with ð
    estonianLetters = 1u << 4,       // no c, q, w, x, y, nor "sz", in a word with õ ä ö ü
    polishSoftSigns = 1u << 5,       // ń ś ć ź never before a vowel; ą ę ń never begin a word
    czechInnerLetters = 1u << 6,     // ě ů never begin a word
    slovakSyllabic = 1u << 7,        // ĺ ŕ follow a consonant
    romanianBreve = 1u << 8,         // ă never before a, e, o
    cyrillicOnly = 1u << 9,          // every letter Cyrillic
};

struct Language {
    CodePage page;
    const char16_t* letters; // its letters beyond ASCII, lower case
    unsigned rules;
};

// The languages written in each code page, as far as their letters tell
// them apart. A word is plausible when one of them writes all its letters.
const std::array<Language, 28>& languages()
{
    static const std::array<Language, 28> table = {{
        // Windows-1252
        {CodePage::windows1252, u"àâæçéèêëîïôœùûüÿ", diaeresisAfterVowel},        // French
        {CodePage::windows1252, u"äöüßé", noRule},                                // German
        {CodePage::windows1252, u"áéíñóúü", noRule},                              // Spanish
        {CodePage::windows1252, u"áâãàçéêíóôõúü", portugueseTilde},               // Portuguese
        {CodePage::windows1252, u"àèéìíòóùúî", noRule},                           // Italian
        {CodePage::windows1252, u"àçèéíïòóúü", diaeresisAfterVowel},              // Catalan
        {CodePage::windows1252, u"áàäéèëêíïóöôúüû", diaeresisAfterVowel},         // Dutch
        {CodePage::windows1252, u"æøåéèóòôàü", noRule},                           // Danish, Norwegian
        {CodePage::windows1252, u"åäöéü", noRule},                                // Swedish
        {CodePage::windows1252, u"äöåšž", noRule},                                // Finnish
        {CodePage::windows1252, u"áðéíóúýþæö", noInitialEth},                     // Icelandic
        {CodePage::windows1252, u"õäöüšž", estonianLetters},                      // Estonian
        {CodePage::windows1252, u"áéíóú", noRule},                                // Irish
        {CodePage::windows1252, u"àèìòù", noRule},                                // Scottish Gaelic
        {CodePage::windows1252, u"çë", noRule},                                   // Albanian
        {CodePage::windows1252, u"äéë", noRule},                                  // Luxembourgish
        {CodePage::windows1252, u"êëéèîïôûáóúý", diaeresisAfterVowel},            // Afrikaans
        {CodePage::windows1252, u"âêîôûäëïöü", noInitialDiaeresis},               // Welsh
        // Windows-1250
        {CodePage::windows1250, u"ąćęłńóśźż", polishSoftSigns},                   // Polish
        {CodePage::windows1250, u"áčďéěíňóřšťúůýž", czechInnerLetters},           // Czech
        {CodePage::windows1250, u"áäčďéíĺľňóôŕšťúýž", slovakSyllabic},            // Slovak
        {CodePage::windows1250, u"áéíóöőúüű", noRule},                            // Hungarian
        {CodePage::windows1250, u"čšž", noRule},                                  // Slovene
        {CodePage::windows1250, u"čćđšž", noRule},                                // Croatian, Bosnian, Serbian
        {CodePage::windows1250, u"ăâîşţșț", romanianBreve},                       // Romanian
        {CodePage::windows1250, u"äöüßé", noRule},                                // German
        {CodePage::windows1250, u"çë", noRule},                                   // Albanian
        // Windows-1251
        {CodePage::windows1251, u"", cyrillicOnly},                               // Russian, Ukrainian, ...
    }};
    return table;
}

constexpr CodePage kPages[3] = {CodePage::windows1252, CodePage::windows1250, CodePage::windows1251};

bool isVowel(QChar c)
{
    static const QString vowels = QStringLiteral("aeiouyáàâãäåæéèêëíìîïóòôõöøúùûüýÿąęőűůěăœ");
    return vowels.contains(c.toLower());
}

// Ordinal indicators and the micro sign are letters to Unicode, signs in a text.
bool isWordLetter(QChar c)
{
    const char16_t u = c.unicode();
    return (c.isLetter() && u != 0xAA && u != 0xBA && u != 0xB5) || c.isMark();
}

bool isByteSpace(char b)
{
    const uchar u = uchar(b);
    return u == 0x20 || (u >= 0x09 && u <= 0x0D) || u == 0xA0;
}

bool nonAscii(QChar c) { return c.unicode() >= 0x80; }

bool followsRules(QStringView run, unsigned rules)
{
    const QString lower = run.toString().toLower();
    const qsizetype n = lower.size();
    const auto at = [&](qsizetype i) { return i >= 0 && i < n ? lower.at(i) : QChar(); };
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = lower.at(i).unicode();
        const QChar next = at(i + 1);
        const QChar prev = at(i - 1);
        if ((rules & diaeresisAfterVowel) && (c == u'ë' || c == u'ï' || c == u'ÿ') && !(i > 0 && isVowel(prev)))
            return false;
        if ((rules & noInitialDiaeresis) && (c == u'ë' || c == u'ï') && i == 0)
            return false;
        if (rules & portugueseTilde) {
            if (c == u'ã' && !(next.isNull() || next == u'o' || next == u'e' || next == u's'))
                return false;
            if (c == u'õ' && next != u'e')
                return false;
        }
        if ((rules & noInitialEth) && c == u'ð' && i == 0)
            return false;
        if (rules & estonianLetters) {
            if (c == u'c' || c == u'q' || c == u'w' || c == u'x' || c == u'y' || (c == u's' && next == u'z'))
                return false;
        }
        if (rules & polishSoftSigns) {
            if ((c == u'ń' || c == u'ś' || c == u'ć' || c == u'ź') && !next.isNull() && isVowel(next))
                return false;
            if ((c == u'ą' || c == u'ę' || c == u'ń') && i == 0)
                return false;
        }
        if ((rules & czechInnerLetters) && (c == u'ě' || c == u'ů') && i == 0)
            return false;
        if ((rules & slovakSyllabic) && (c == u'ĺ' || c == u'ŕ') && !(i > 0 && prev.isLetter() && !isVowel(prev)))
            return false;
        if ((rules & romanianBreve) && c == u'ă' && (next == u'a' || next == u'e' || next == u'o'))
            return false;
    }
    return true;
}

// The languages of `page` that write every letter of `run` where it stands.
Languages acceptingLanguages(QStringView run, CodePage page)
{
    Languages accepting = 0;
    const auto& table = languages();
    for (size_t l = 0; l < table.size(); ++l) {
        const Language& language = table[l];
        if (language.page != page)
            continue;
        bool fits = true;
        if (language.rules & cyrillicOnly) {
            for (QChar c : run)
                if (c.isLetter() && c.script() != QChar::Script_Cyrillic)
                    fits = false;
        } else {
            const QStringView letters(language.letters);
            for (QChar c : run)
                if (nonAscii(c) && c.isLetter() && !letters.contains(c.toLower()))
                    fits = false;
            fits = fits && followsRules(run, language.rules);
        }
        if (fits)
            accepting |= Languages(1) << l;
    }
    return accepting;
}

// A capital inside a word that has small letters, or a small letter inside
// a word of capitals, where a letter beyond ASCII takes part.
bool hasCaseAnomaly(QStringView run)
{
    QList<QChar> letters;
    for (QChar c : run)
        if (c.isLetter())
            letters.append(c);
    const auto lowerCount = std::count_if(letters.begin(), letters.end(), [](QChar c) { return c.isLower(); });
    const auto upperCount = std::count_if(letters.begin(), letters.end(), [](QChar c) { return c.isUpper(); });
    for (qsizetype k = 1; k < letters.size(); ++k) {
        const QChar c = letters[k];
        if (c.isUpper() && lowerCount > 0 && (nonAscii(c) || nonAscii(letters[k - 1])))
            return true;
    }
    for (qsizetype k = 0; k < letters.size(); ++k) {
        const QChar c = letters[k];
        if (c.isLower() && nonAscii(c) && c != QChar(0xDF) && lowerCount == 1 && upperCount >= 2)
            return true;
    }
    return false;
}

struct Judgement {
    bool implausible = false;
    bool hasLetters = false;   // a word beyond ASCII letters
    bool hasWord = false;      // one of two letters or more
    Languages languages = ~Languages(0);
};

bool signOutOfPlace(QStringView token, qsizetype i)
{
    const QChar c = token.at(i);
    const char16_t u = c.unicode();
    const bool letterBefore = i > 0 && isWordLetter(token.at(i - 1));
    const bool letterAfter = i + 1 < token.size() && isWordLetter(token.at(i + 1));
    if (u == 0xAA || u == 0xBA) // ª º: after a number, or in "Nº"
        return letterAfter || (letterBefore && token.at(i - 1).toLower() != u'n');
    if (u == 0xB9 || u == 0xB2 || u == 0xB3) { // ¹ ² ³: "m²", "cm³", not after a longer word
        qsizetype run = 0;
        for (qsizetype k = i - 1; k >= 0 && isWordLetter(token.at(k)); --k)
            ++run;
        return letterAfter || run > 2;
    }
    if (u == 0xB5)
        return false;
    if (u == 0xA1 || u == 0xBF) // ¡ ¿ open a phrase
        return letterBefore;
    switch (c.category()) {
    case QChar::Symbol_Math:
    case QChar::Symbol_Currency:
    case QChar::Symbol_Modifier:
    case QChar::Symbol_Other:
    case QChar::Number_Other:
        return letterBefore || letterAfter;
    default:
        return false;
    }
}

Judgement judgeToken(QStringView token, CodePage page)
{
    Judgement j;
    for (qsizetype i = 0; i < token.size(); ++i) {
        const QChar c = token.at(i);
        if (c.category() == QChar::Other_Control) {
            j.implausible = true;
            return j;
        }
        if (nonAscii(c) && !isWordLetter(c) && signOutOfPlace(token, i)) {
            j.implausible = true;
            return j;
        }
    }
    for (qsizetype i = 0; i < token.size();) {
        if (!isWordLetter(token.at(i))) {
            ++i;
            continue;
        }
        const qsizetype start = i;
        bool beyondAscii = false;
        for (; i < token.size() && isWordLetter(token.at(i)); ++i)
            beyondAscii = beyondAscii || nonAscii(token.at(i));
        if (!beyondAscii)
            continue;
        const QStringView run = token.mid(start, i - start);
        j.hasLetters = true;
        j.hasWord = j.hasWord || std::count_if(run.begin(), run.end(), [](QChar c) { return c.isLetter(); }) >= 2;
        if (hasCaseAnomaly(run)) {
            j.implausible = true;
            return j;
        }
        j.languages &= acceptingLanguages(run, page);
        if (j.languages == 0) {
            j.implausible = true;
            return j;
        }
    }
    if (!j.hasLetters)
        j.languages = 0;
    return j;
}

using Spans = QList<std::pair<qsizetype, qsizetype>>;

// The spans (start, length) of the runs between white space of something of
// `size` places, those for which `keep` holds for some place of theirs.
template <typename IsSpace, typename Keep>
Spans runsBetweenSpaces(qsizetype size, IsSpace isSpace, Keep keep)
{
    Spans runs;
    for (qsizetype i = 0; i < size;) {
        if (isSpace(i)) {
            ++i;
            continue;
        }
        const qsizetype start = i;
        bool kept = false;
        for (; i < size && !isSpace(i); ++i)
            kept = kept || keep(i);
        if (kept)
            runs.append({start, i - start});
    }
    return runs;
}

// The runs between white space that hold a byte beyond ASCII.
Spans tokensBeyondAscii(const QByteArray& bytes)
{
    return runsBetweenSpaces(
        bytes.size(), [&](qsizetype i) { return isByteSpace(bytes.at(i)); },
        [&](qsizetype i) { return uchar(bytes.at(i)) >= 0x80; });
}

// The runs between white space of a text; with `beyondAsciiOnly`, those that hold a character beyond ASCII.
Spans tokensOf(const QString& text, bool beyondAsciiOnly)
{
    return runsBetweenSpaces(
        text.size(), [&](qsizetype i) { return text.at(i).isSpace(); },
        [&](qsizetype i) { return !beyondAsciiOnly || nonAscii(text.at(i)); });
}

// Each byte of these pages reads as one UTF-16 unit, so a reading and its
// bytes line up.
QString plainReading(const QByteArray& bytes, CodePage page)
{
    const CodePage as = page == CodePage::latin1 || page == CodePage::macRoman ? CodePage::windows1252 : page;
    const auto text = CodePageText::decode(bytes, as);
    return text && text->size() == bytes.size() ? *text : QString::fromLatin1(bytes);
}

// How the words of two readings of one text compare: words the other page
// reads plausibly where Windows-1252 does not (a lone letter proves
// nothing), words it reads implausibly where Windows-1252 does not, and
// whether every other word it changes is plausible in one of `languages`.
struct Comparison {
    int better = 0;
    int worse = 0;
    bool changed = false;
    bool tiesInLanguages = true;
    Languages provingLanguages = 0;
};

Comparison compareReadings(const QString& western, const QString& other, CodePage page,
                           const Spans& tokens, Languages languages)
{
    Comparison c;
    for (const auto& [start, length] : tokens) {
        const QStringView was = QStringView(western).mid(start, length);
        const QStringView now = QStringView(other).mid(start, length);
        if (was == now)
            continue;
        c.changed = true;
        const Judgement w = judgeToken(was, CodePage::windows1252);
        const Judgement p = judgeToken(now, page);
        if (w.implausible && !p.implausible && p.hasWord) {
            ++c.better;
            c.provingLanguages |= p.languages;
        } else if (!w.implausible && p.implausible) {
            ++c.worse;
        } else if (p.implausible || (p.languages & languages) == 0) {
            c.tiesInLanguages = false;
        }
    }
    return c;
}

std::optional<QByteArray> bytesOfReading(const QString& text)
{
    return CodePageText::singleByteForm(text);
}

} // namespace

int implausibleWords(const QString& reading, CodePage page)
{
    int n = 0;
    for (const auto& [start, length] : tokensOf(reading, true))
        n += judgeToken(QStringView(reading).mid(start, length), page).implausible ? 1 : 0;
    return n;
}

void Evidence::addBytes(const QByteArray& bytes)
{
    if (m_seen.contains(bytes))
        return;
    const auto tokens = tokensBeyondAscii(bytes);
    if (tokens.isEmpty())
        return;
    m_seen.insert(bytes);
    const QString western = plainReading(bytes, CodePage::windows1252);
    for (int p = 1; p < pageCount; ++p) {
        const Comparison c = compareReadings(western, plainReading(bytes, kPages[p]), kPages[p], tokens, 0);
        m_better[p] += c.better;
        m_worse[p] += c.worse;
        m_provingLanguages[p] |= c.provingLanguages;
    }
}

void Evidence::addText(const QString& text)
{
    if (const auto bytes = bytesOfReading(text))
        addBytes(*bytes);
}

void Evidence::add(const Evidence& other)
{
    for (const QByteArray& bytes : other.m_seen)
        addBytes(bytes);
}

std::optional<Verdict> Evidence::verdict() const
{
    // A page is in question where it reads some word better than
    // Windows-1252 and no more words worse: a file mixing a correct Western
    // name with Central European titles is still their page's, and each of
    // its texts is then read in the page that reads it better.
    std::optional<Verdict> best;
    int bestMargin = 0;
    bool tied = false;
    for (int p = 1; p < pageCount; ++p) {
        if (m_better[p] == 0 || m_better[p] < m_worse[p])
            continue;
        const int margin = m_better[p] - m_worse[p];
        if (!best || margin > bestMargin) {
            best = Verdict{kPages[p], m_provingLanguages[p]};
            bestMargin = margin;
            tied = false;
        } else if (margin == bestMargin) {
            tied = true;
        }
    }
    if (tied)
        return std::nullopt;
    return best;
}

Verdict verdictFor(CodePage page, const QStringList& provenTexts)
{
    Verdict verdict{page, 0};
    for (const QString& text : provenTexts) {
        for (const auto& [start, length] : tokensOf(text, false)) {
            const Judgement j = judgeToken(QStringView(text).mid(start, length), page);
            if (!j.implausible)
                verdict.languages |= j.languages;
        }
    }
    return verdict;
}

QString decode(const QByteArray& bytes, CodePage page)
{
    QString text = plainReading(bytes, page);
    if (page == CodePage::windows1250) {
        for (QChar& c : text) {
            switch (c.unicode()) {
            case 0x015E: c = QChar(0x0218); break; // Ş -> Ș
            case 0x015F: c = QChar(0x0219); break; // ş -> ș
            case 0x0162: c = QChar(0x021A); break; // Ţ -> Ț
            case 0x0163: c = QChar(0x021B); break; // ţ -> ț
            default: break;
            }
        }
    }
    return text;
}

namespace {

// Whether the verdict's reading of `bytes` is the one to take: it reads
// more words better than worse, or changes only words that read plausibly
// either way and are written in the album's languages.
bool choosesPage(const QByteArray& bytes, const QString& western, const QString& other, const Verdict& verdict)
{
    const Comparison c = compareReadings(western, other, verdict.page, tokensBeyondAscii(bytes), verdict.languages);
    if (c.better != c.worse)
        return c.better > c.worse;
    return c.better == 0 && c.changed && c.tiesInLanguages;
}

} // namespace

QString read(const QByteArray& bytes, const std::optional<Verdict>& verdict)
{
    const QString western = plainReading(bytes, CodePage::windows1252);
    if (!verdict || verdict->page == CodePage::windows1252)
        return western;
    const QString other = plainReading(bytes, verdict->page);
    if (other == western || !choosesPage(bytes, western, other, *verdict))
        return western;
    return decode(bytes, verdict->page);
}

std::optional<QString> reread(const QString& text, const Verdict& verdict)
{
    if (verdict.page == CodePage::windows1252)
        return std::nullopt;
    const auto bytes = bytesOfReading(text);
    if (!bytes)
        return std::nullopt;
    const QString western = plainReading(*bytes, CodePage::windows1252);
    const QString other = plainReading(*bytes, verdict.page);
    if (other == western || !choosesPage(*bytes, western, other, verdict))
        return std::nullopt;
    return decode(*bytes, verdict.page);
}

bool readsBetter(const QString& original, const QString& reread, CodePage page)
{
    if (original.size() != reread.size())
        return implausibleWords(reread, page) < implausibleWords(original, CodePage::windows1252);
    // The runs that hold a character beyond ASCII in either reading, as the bytes would give them.
    const Spans tokens = runsBetweenSpaces(
        original.size(), [&](qsizetype i) { return original.at(i).isSpace(); },
        [&](qsizetype i) { return nonAscii(original.at(i)) || nonAscii(reread.at(i)); });
    const Comparison c = compareReadings(original, reread, page, tokens, 0);
    return c.better > c.worse;
}

} // namespace CodePageProof
