/*
 * Builds chapter titles from a template, an ordered list of literal text and variable tokens, and
 * converts templates to and from tagged JSON. Rendering walks the tokens in order, joins their
 * values into one string and cleans the result; numbers take their look from the variable's own
 * config. The enum tables hold the names used for writing and reading, so both directions stay in
 * step. Equality and hashing of tokens must follow the same rules, as both look only at the part
 * that the kind selects.
 */
#include "titles/ChapterFormatTemplate.h"

#include "import/tags/MetadataSanitizer.h"
#include "model/Bookmark.h"
#include "platform/Localization.h"

#include <QHashFunctions>

namespace {

using JsonCoding::EnumTable;

// The names are the stored form, written by toJson and matched by fromJson, so changing one stops
// existing data from matching. A new enumerator needs an entry here and in allStyles; the two
// lists are kept by hand.
const EnumTable<NumberingConfig::Style>& styleTable()
{
    static const EnumTable<NumberingConfig::Style> table{
        {{NumberingConfig::Style::decimal, "decimal"}, {NumberingConfig::Style::letter, "letter"}}};
    return table;
}

const EnumTable<NumberingConfig::Padding>& paddingTable()
{
    static const EnumTable<NumberingConfig::Padding> table{{{NumberingConfig::Padding::none, "none"},
                                                            {NumberingConfig::Padding::two, "two"},
                                                            {NumberingConfig::Padding::three, "three"}}};
    return table;
}

// These names serve as JSON case keys and also reach callers through caseName and the token id.
const EnumTable<FormatVariable::Kind>& variableTable()
{
    static const EnumTable<FormatVariable::Kind> table{{{FormatVariable::Kind::chapterNumber, "chapterNumber"},
                                                        {FormatVariable::Kind::chapterCount, "chapterCount"},
                                                        {FormatVariable::Kind::chapterName, "chapterName"},
                                                        {FormatVariable::Kind::bookTitle, "bookTitle"}}};
    return table;
}

const EnumTable<FormatToken::Kind>& tokenTable()
{
    static const EnumTable<FormatToken::Kind> table{
        {{FormatToken::Kind::text, "text"}, {FormatToken::Kind::variable, "variable"}}};
    return table;
}

// The one known case key of a tagged object and its payload object. Keys that
// name no case are ignored; anything but exactly one case key fails.
template <class E>
std::pair<E, const Json*> untagKnown(const Json& j, const EnumTable<E>& cases)
{
    if (!j.is_object())
        JsonCoding::typeMismatch("Dictionary", j);
    std::optional<std::pair<E, const Json*>> found;
    // Counting goes on after the first match so that a second known key is noticed. With the token
    // table, {"text": {}, "note": 1} counts 1 and passes, {"text": {}, "variable": {}} counts 2
    // and throws, and an empty object counts 0 and throws.
    int count = 0;
    for (auto it = j.begin(); it != j.end(); ++it) {
        if (auto kind = cases.parse(it.key())) {
            ++count;
            // The pointer refers into j, so the returned payload is usable only while the caller
            // keeps j alive.
            found = std::make_pair(*kind, &it.value());
        }
    }
    if (count != 1)
        throw JsonDecodingError("Invalid number of keys found, expected one.");
    // Callers look up "config" or "_0" inside the payload, so it has to be an object even for a
    // case that carries no values.
    if (!found->second->is_object())
        JsonCoding::typeMismatch("Dictionary", *found->second);
    return *found;
}

QString cleaned(const QString& text, MetadataSanitizer::FieldKind kind)
{
    return MetadataSanitizer().clean(text, kind);
}

} // namespace

// ---------------------------------------------------------------- NumberingConfig

QString NumberingConfig::format(qint64 n) const
{
    // Letter style ignores the padding and covers 1 to 26: 1 gives "A" and 26 gives "Z". Numbers
    // outside that range, such as 0 or 27, come out as plain digits.
    if (style == Style::letter) {
        if (n >= 1 && n <= 26)
            return QString(QChar(u'A' + static_cast<char16_t>(n - 1)));
        return QString::number(n);
    }
    switch (padding) {
    case Padding::none:
        return QString::number(n);
    case Padding::two:
        // The width is a minimum, so 5 becomes "05" while 123 stays "123". A minus sign counts
        // towards it: -5 stays "-5" here and becomes "-05" with three digits.
        return QString::asprintf("%02lld", static_cast<long long>(n));
    case Padding::three:
        return QString::asprintf("%03lld", static_cast<long long>(n));
    }
    // Reached only when padding holds a value outside its enumerators.
    return QString::number(n);
}

size_t NumberingConfig::hashValue() const
{
    return qHash(*this);
}

QString NumberingConfig::rawValue(Style style)
{
    return QString::fromLatin1(styleTable().name(style));
}

QString NumberingConfig::rawValue(Padding padding)
{
    return QString::fromLatin1(paddingTable().name(padding));
}

const std::vector<NumberingConfig::Style>& NumberingConfig::allStyles()
{
    static const std::vector<Style> all{Style::decimal, Style::letter};
    return all;
}

const std::vector<NumberingConfig::Padding>& NumberingConfig::allPaddings()
{
    static const std::vector<Padding> all{Padding::none, Padding::two, Padding::three};
    return all;
}

QString NumberingConfig::localizedLabel(Padding padding)
{
    // Each label shows the number 1 as format writes it in decimal style with that padding.
    switch (padding) {
    case Padding::none:
        return Localization::text("numbering.padding.none", "1", "No padding");
    case Padding::two:
        return Localization::text("numbering.padding.two", "01", "Two-digit padding");
    case Padding::three:
        return Localization::text("numbering.padding.three", "001", "Three-digit padding");
    }
    return {};
}

Json NumberingConfig::toJson() const
{
    Json j = Json::object();
    j["style"] = styleTable().encode(style);
    j["padding"] = paddingTable().encode(padding);
    j["startNumber"] = startNumber;
    return j;
}

NumberingConfig NumberingConfig::fromJson(const Json& j)
{
    if (!j.is_object())
        JsonCoding::typeMismatch("Dictionary", j);
    NumberingConfig c;
    c.style = styleTable().decode(JsonCoding::require(j, "style"));
    c.padding = paddingTable().decode(JsonCoding::require(j, "padding"));
    c.startNumber = JsonCoding::required<qint64>(j, "startNumber");
    return c;
}

// ---------------------------------------------------------------- FormatVariable

QString FormatVariable::caseName() const
{
    return QString::fromLatin1(variableTable().name(kind));
}

QString FormatVariable::localizedName() const
{
    switch (kind) {
    case Kind::chapterNumber:
        return Localization::text("format.variable.chapterNumber", "Chapter #");
    case Kind::chapterCount:
        return Localization::text("format.variable.chapterCount", "Chapter Count");
    case Kind::chapterName:
        return Localization::text("format.variable.chapterName", "Chapter Name");
    case Kind::bookTitle:
        return Localization::text("format.variable.bookTitle", "Title");
    }
    return {};
}

Json FormatVariable::toJson() const
{
    Json payload = Json::object();
    // A variable without a config still writes an empty payload object, because untagKnown rejects
    // a payload of another type when reading back.
    if (hasConfig())
        payload["config"] = config.toJson();
    return JsonCoding::tagged(variableTable().name(kind), payload);
}

FormatVariable FormatVariable::fromJson(const Json& j)
{
    const auto [kind, payload] = untagKnown(j, variableTable());
    // The kind is set before hasConfig is asked, so the answer concerns the kind just read and a
    // config is demanded only where toJson would have written one.
    FormatVariable v{kind, {}};
    if (v.hasConfig())
        v.config = JsonCoding::required<NumberingConfig>(*payload, "config");
    return v;
}

QByteArray FormatVariable::pasteboardData() const
{
    return JsonCoding::serialize(toJson());
}

FormatVariable FormatVariable::fromPasteboardData(const QByteArray& data)
{
    // The parsed document is a temporary that lives until fromJson returns. That is long enough,
    // since the result holds its own values and no pointer into the JSON.
    return fromJson(JsonCoding::parse(data));
}

// ---------------------------------------------------------------- FormatToken

QString FormatToken::id() const
{
    // Variable ids depend on the kind alone, so two chapter number tokens with different configs
    // share "var_chapterNumber". A text id ends in a fresh UUID, so two calls on the same text
    // token give different ids; keep the returned string if it has to be matched later.
    if (kind == Kind::variable)
        return QStringLiteral("var_") + variable.caseName();
    return QStringLiteral("text_") + text + QLatin1Char('_') + JsonCoding::uuidString(QUuid::createUuid());
}

bool operator==(const FormatToken& a, const FormatToken& b)
{
    if (a.kind != b.kind)
        return false;
    // Only the member chosen by the kind is compared; a leftover value in the other one has no
    // influence.
    if (a.kind == FormatToken::Kind::variable)
        return a.variable == b.variable;
    // Text is equal when its composed form is equal: "é" as one code point matches "e" followed by
    // a combining accent. The plain comparison comes first and spares identical strings the
    // normalization. The hash of a token relies on the same form.
    return a.text == b.text || a.text.normalized(QString::NormalizationForm_C) == b.text.normalized(QString::NormalizationForm_C);
}

Json FormatToken::toJson() const
{
    Json payload = Json::object();
    // The single value of either case sits under "_0", the key fromJson asks for, as in {"text":
    // {"_0": " - "}}.
    if (kind == Kind::text)
        payload["_0"] = JsonCoding::toStd(text);
    else
        payload["_0"] = variable.toJson();
    return JsonCoding::tagged(tokenTable().name(kind), payload);
}

FormatToken FormatToken::fromJson(const Json& j)
{
    const auto [kind, payload] = untagKnown(j, tokenTable());
    if (kind == Kind::text)
        return makeText(JsonCoding::required<QString>(*payload, "_0"));
    return makeVariable(JsonCoding::required<FormatVariable>(*payload, "_0"));
}

// ---------------------------------------------------------------- ChapterFormatTemplate

QString ChapterFormatTemplate::render(const Bookmark& chapter, qint64 index, qint64 chapterCount,
                                      const QString& bookTitle, const QHash<QUuid, QString>& nameOverrides) const
{
    return render(chapter.id, chapter.title, index, chapterCount, bookTitle, nameOverrides);
}

QString ChapterFormatTemplate::render(const QUuid& chapterId, const QString& chapterTitle, qint64 index,
                                      qint64 chapterCount, const QString& bookTitle,
                                      const QHash<QUuid, QString>& nameOverrides) const
{
    using Field = MetadataSanitizer::FieldKind;
    QString joined;
    for (const FormatToken& token : tokens) {
        if (token.kind == FormatToken::Kind::text) {
            // Literal text is joined as it stands; it is cleaned only with the whole title at the
            // end.
            joined += token.text;
            continue;
        }
        const FormatVariable& v = token.variable;
        switch (v.kind) {
        case FormatVariable::Kind::chapterNumber: {
            qint64 n = 0;
            // The index is an offset from the start number: index 2 with start 1 gives 3, shown as
            // "03" with two-digit decimal padding. A sum beyond 64 bits would be undefined
            // behaviour in plain signed addition, so it is detected and a fixed "999" is written,
            // bypassing style and padding.
            if (__builtin_add_overflow(index, v.config.startNumber, &n))
                joined += QStringLiteral("999");
            else
                joined += v.config.format(n);
            break;
        }
        case FormatVariable::Kind::chapterCount:
            // The count uses the style and padding of its config but not the start number. In
            // letter style 12 chapters give "L".
            joined += v.config.format(chapterCount);
            break;
        case FormatVariable::Kind::chapterName: {
            // An override counts as soon as the chapter id has an entry, so an empty override
            // still replaces the chapter's own title.
            const auto it = nameOverrides.constFind(chapterId);
            joined += cleaned(it != nameOverrides.constEnd() ? *it : chapterTitle, Field::chapterTitle);
            break;
        }
        case FormatVariable::Kind::bookTitle:
            joined += cleaned(bookTitle, Field::title);
            break;
        }
    }
    // The second pass covers the literal text and the places where parts meet, which the cleaning
    // of single values could not see. The whole result is treated as a chapter title, even where
    // it contains the book title.
    return cleaned(joined, Field::chapterTitle);
}

Json ChapterFormatTemplate::toJson() const
{
    Json list = Json::array();
    // Array order is token order, and render depends on it.
    for (const FormatToken& token : tokens)
        list.push_back(token.toJson());
    Json j = Json::object();
    j["tokens"] = list;
    return j;
}

ChapterFormatTemplate ChapterFormatTemplate::fromJson(const Json& j)
{
    if (!j.is_object())
        JsonCoding::typeMismatch("Dictionary", j);
    ChapterFormatTemplate t;
    for (const FormatToken& token : JsonCoding::required<std::vector<FormatToken>>(j, "tokens"))
        t.tokens.append(token);
    return t;
}

// ---------------------------------------------------------------- FormatPreset

const QList<FormatPreset>& FormatPreset::builtIn()
{
    // Built once, on the first call, so the localized names stay as they were looked up then. The
    // ids are fixed strings that do not depend on the language. "standard" joins a number 3 and
    // the name Dawn to "3: Dawn" before cleaning; "custom" starts without tokens.
    static const QList<FormatPreset> presets = [] {
        const FormatToken number = FormatToken::makeVariable(FormatVariable::chapterNumber());
        const FormatToken count = FormatToken::makeVariable(FormatVariable::chapterCount());
        const FormatToken name = FormatToken::makeVariable(FormatVariable::chapterName());
        const FormatToken book = FormatToken::makeVariable(FormatVariable::bookTitle());
        auto text = [](const char* t) { return FormatToken::makeText(QString::fromUtf8(t)); };
        return QList<FormatPreset>{
            {QStringLiteral("standard"), Localization::text("format.preset.standard", "Standard"),
             {{number, text(": "), name}}},
            {QStringLiteral("numbered_only"), Localization::text("format.preset.numberedOnly", "Numbered Only"),
             {{number}}},
            {QStringLiteral("with_total"), Localization::text("format.preset.withTotal", "With Total Count"),
             {{number, text(" of "), count}}},
            {QStringLiteral("full_format"), Localization::text("format.preset.full", "Full Format"),
             {{book, text(" - "), number, text(": "), name}}},
            {QStringLiteral("custom"), Localization::text("format.preset.custom", "Custom"), {}},
        };
    }();
    return presets;
}

// ---------------------------------------------------------------- hashing

size_t qHash(const NumberingConfig& value, size_t seed)
{
    return qHashMulti(seed, static_cast<int>(value.style), static_cast<int>(value.padding), value.startNumber);
}

size_t qHash(const FormatVariable& value, size_t seed)
{
    // The config enters the hash only for kinds that use it; for the others the kind alone
    // decides.
    if (value.hasConfig())
        return qHashMulti(seed, static_cast<int>(value.kind), value.config);
    return qHashMulti(seed, static_cast<int>(value.kind));
}

size_t qHash(const FormatToken& value, size_t seed)
{
    if (value.kind == FormatToken::Kind::variable)
        return qHashMulti(seed, static_cast<int>(value.kind), value.variable);
    // Hashing the composed form keeps equal tokens on equal hashes. With the raw text, two
    // spellings of "é" would compare equal yet could land in different buckets.
    return qHashMulti(seed, static_cast<int>(value.kind), value.text.normalized(QString::NormalizationForm_C));
}

size_t qHash(const ChapterFormatTemplate& value, size_t seed)
{
    // The range hash depends on order, as the same tokens in another order make a different title.
    return qHashRange(value.tokens.begin(), value.tokens.end(), seed);
}

size_t qHash(const FormatPreset& value, size_t seed)
{
    return qHashMulti(seed, value.id, value.name, value.formatTemplate);
}
