#include "lookup/LookupJson.h"

#include "import/tags/LanguageCodeMapper.h"
#include "platform/Localization.h"
#include "platform/Log.h"

#include <QRegularExpression>

namespace LookupJson {

Json parseBody(const QByteArray& body)
{
    try {
        return Json::parse(body.constData(), body.constData() + body.size());
    } catch (const Json::exception& e) {
        throw JsonDecodingError(std::string("The data isn't valid JSON: ") + e.what());
    }
}

void requireObject(const Json& j)
{
    if (!j.is_object())
        JsonCoding::typeMismatch("Dictionary", j);
}

const Json& requireArray(const Json& object, std::string_view key)
{
    requireObject(object);
    const Json& array = JsonCoding::require(object, key);
    if (!array.is_array())
        JsonCoding::typeMismatch("Array", array);
    return array;
}

QString textHead(const QString& text, MetadataSanitizer::FieldKind kind)
{
    const qsizetype head = qsizetype(MetadataSanitizer::maximumLength(kind)) * 4 + 64;
    return text.size() > head ? text.left(head) : text;
}

std::optional<QUrl> urlFrom(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isEmpty())
        return std::nullopt;
    return url;
}

void noteDroppedField(std::string_view key, const JsonDecodingError& error)
{
    Log::warning(QStringLiteral("Lookup"),
                 QStringLiteral("A catalogue record's field \"%1\" could not be read and was left out: %2")
                     .arg(QString::fromUtf8(key.data(), qsizetype(key.size())), error.message()));
}

std::optional<std::vector<int>> optionalNumbers(const Json& object, std::string_view key)
{
    return optionalArray<int>(object, key, [](const Json& element) { return number<int>(element); });
}

QString upgradedToHttps(const QString& address, const QStringList& hostDomains)
{
    static const QLatin1String plain("http://");
    if (!address.startsWith(plain, Qt::CaseInsensitive))
        return address;
    const QString host = QUrl(address).host().toLower();
    if (host.isEmpty())
        return address;
    for (const QString& domain : hostDomains)
        if (host == domain || host.endsWith(u'.' + domain))
            return QStringLiteral("https://") + address.mid(plain.size());
    return address;
}

namespace {

// Codes some catalogues use that are no ISO 639 code.
QString standardCode(const QString& code)
{
    // TMDB: "cn" is Cantonese, "xx" no spoken language.
    if (code == u"cn")
        return QStringLiteral("yue");
    if (code == u"xx")
        return QStringLiteral("zxx");
    return code;
}

} // namespace

QString languageName(const QString& value)
{
    const QString text = value.trimmed();
    if (text.isEmpty())
        return value;
    // A language subtag, with a region or script after "-" or "_" ("pt-BR", "zh_Hant").
    static const QRegularExpression code(QStringLiteral("^([A-Za-z]{2,3})(?:[-_][A-Za-z0-9]{2,8})*$"));
    const QRegularExpressionMatch match = code.match(text);
    // A name some catalogues write with underscores between its words
    // ("mandarin_chinese", "norwegian_bokmål") is asked for with spaces.
    QString asked = text;
    if (match.hasMatch())
        asked = standardCode(match.captured(1).toLower());
    else
        asked.replace(u'_', u' ');
    const QString name = LanguageCodeMapper::displayName(asked);
    // The mapper gives the value itself back when it knows no name for it.
    if (name.compare(asked, Qt::CaseInsensitive) == 0 && match.hasMatch())
        return value;
    // A name catalogues write that the platform's tables hold under no code
    // of its own (they fold Mandarin into Chinese).
    if (name.compare(asked, Qt::CaseInsensitive) == 0
        && (asked.compare(u"mandarin chinese", Qt::CaseInsensitive) == 0
            || asked.compare(u"mandarin", Qt::CaseInsensitive) == 0))
        return tr_text("metadata.lookup.language.mandarin", "Mandarin Chinese",
                       "Language name of a found book: Mandarin (standard) Chinese");
    return name;
}

} // namespace LookupJson
