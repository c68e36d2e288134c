/*
 * Builds the addresses of media files, picks the text for a language, names the symbol of a
 * section and converts the records to and from JSON. Both JSON directions follow the nesting of
 * the records: data calls release, release calls section, section calls item, and item calls the
 * text and media converters. Readers fill a local record and return it at the end, so an exception
 * from the innermost one leaves the caller with no record at all. The one piece of shared state is
 * the host set for tests, which every new media address consults.
 */
#include "ui/whatsnew/ReleaseNotes.h"

#include "platform/BuildInfo.h"
#include "platform/Localization.h"

namespace {

// Created at first use and kept for the process. An empty text means that no override is set.
QString& mediaHostOverride()
{
    static QString host;
    return host;
}

// Compares code units with ASCII ranges, so accented letters go the same way as spaces, slashes
// and percent signs: they are dropped, not replaced. "dark mode/2" becomes "darkmode2", and a text
// with no allowed character becomes empty.
QString keptCharacters(const QString& text)
{
    QString out;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        const bool allowed = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '.'
                             || u == '_' || u == '-';
        if (allowed)
            out += c;
    }
    return out;
}

// Throws when the key is missing and when its value is not a string, null included. The readers
// use it for the fields a record must have.
QString qs(const nlohmann::json& json, const char* key)
{
    return QString::fromStdString(json.at(key).get<std::string>());
}

} // namespace

// ------------------------------------------------------------ LocalizedString

std::optional<QString> LocalizedString::value(const QString& code) const
{
    // A linear search in the given order: of two entries with the same code the first one wins.
    for (const auto& [c, text] : translations)
        if (c == code)
            return text;
    return std::nullopt;
}

QString LocalizedString::localized() const
{
    return localized(Localization::shared().language());
}

// With entries for "fr" and "de" only, asking for "ja" finds neither "ja" nor "en" and returns the
// "fr" text, because it stands first. An empty code is looked up as "en".
QString LocalizedString::localized(const QString& languageCode) const
{
    const QString code = languageCode.isEmpty() ? QStringLiteral("en") : languageCode;
    if (auto text = value(code))
        return *text;
    if (auto text = value(QStringLiteral("en")))
        return *text;
    if (!translations.empty())
        return translations.front().second;
    return {};
}

// ------------------------------------------------------------ media

QString ReleaseMedia::mediaBase()
{
    const QString host = mediaHostOverride().isEmpty() ? QString::fromUtf8(BuildInfo::whatsNewMediaHost)
                                                       : mediaHostOverride();
    return host.isEmpty() ? QString() : QStringLiteral("https://") + host;
}

void ReleaseMedia::setMediaHostForTests(const QString& host)
{
    mediaHostOverride() = host;
}

ReleaseMedia ReleaseMedia::make(const QString& version, const QString& name, Kind kind)
{
    // Without a host the base is just "/whatsnew/". The text is then a relative address with no
    // scheme, so the test below replaces it with "/whatsnew/missing".
    const QString base = mediaBase() + QStringLiteral("/whatsnew/");
    const QString text = base + keptCharacters(version) + QLatin1Char('/') + keptCharacters(name)
                         + (kind == Kind::video ? QStringLiteral(".mp4") : QStringLiteral(".png"));
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        url = QUrl(base + QStringLiteral("missing"));
    return ReleaseMedia{url, kind};
}

// ------------------------------------------------------------ sections

QString ReleaseSection::symbolName() const
{
    // The whole title must match, in any case: "Bug Fixes" gives "ant", while "Fixes for video"
    // matches nothing and gets the plain circle.
    const QString t = title.toLower();
    if (t == u"new" || t == u"new features")
        return QStringLiteral("sparkles");
    if (t == u"improvements" || t == u"enhancements")
        return QStringLiteral("leaf.fill");
    if (t == u"fixes" || t == u"bug fixes")
        return QStringLiteral("ant");
    if (t == u"changes")
        return QStringLiteral("arrow.triangle.2.circlepath");
    if (t == u"removed" || t == u"deprecated")
        return QStringLiteral("minus.circle");
    if (t == u"security")
        return QStringLiteral("lock.shield");
    if (t == u"performance")
        return QStringLiteral("gauge.with.dots.needle.bottom.50percent");
    return QStringLiteral("circle.fill");
}

// ------------------------------------------------------------ JSON

namespace ReleaseNotesJson {

// A lone English text is written as a bare string. A lone "fr" text still becomes an object, since
// a bare string is read back as English.
nlohmann::json toJson(const LocalizedString& value)
{
    if (value.translations.size() == 1 && value.translations.front().first == u"en")
        return value.translations.front().second.toStdString();
    // The JSON object keeps its keys sorted, not in insertion order. Entries "fr", "de" are read
    // back as "de", "fr", which changes the entry localized() falls back to last. Of two entries
    // with one code, the later text stays.
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [code, text] : value.translations)
        object[code.toStdString()] = text.toStdString();
    return object;
}

LocalizedString localizedFromJson(const nlohmann::json& json)
{
    if (json.is_object()) {
        LocalizedString out;
        // An object counts as translations only when each value is a string; an empty object
        // passes and gives no translations. One number among the values sends the whole object on
        // to the string form, which throws for it.
        bool allStrings = true;
        for (auto it = json.begin(); it != json.end(); ++it)
            allStrings = allStrings && it.value().is_string();
        if (allStrings) {
            for (auto it = json.begin(); it != json.end(); ++it)
                out.translations.emplace_back(QString::fromStdString(it.key()),
                                              QString::fromStdString(it.value().get<std::string>()));
            return out;
        }
    }
    // The string form; its error is the one reported.
    return LocalizedString::english(QString::fromStdString(json.get<std::string>()));
}

nlohmann::json toJson(const ReleaseMedia& value)
{
    return {{"url", value.url.toString(QUrl::FullyEncoded).toStdString()},
            {"kind", value.kind == ReleaseMedia::Kind::video ? "video" : "image"}};
}

ReleaseMedia mediaFromJson(const nlohmann::json& json)
{
    // Read before the address, so when both keys are missing the error names "kind".
    const std::string kind = json.at("kind").get<std::string>();
    ReleaseMedia media;
    media.url = QUrl(qs(json, "url"));
    if (kind == "image")
        media.kind = ReleaseMedia::Kind::image;
    else if (kind == "video")
        media.kind = ReleaseMedia::Kind::video;
    else
        throw nlohmann::json::other_error::create(501, "unknown media kind: " + kind, &json);
    return media;
}

nlohmann::json toJson(const ReleaseItem& value)
{
    nlohmann::json out = {{"title", toJson(value.titleValue)}};
    // Absent parts are left out and not written as null. The reader goes by the presence of the
    // key, so a null description would reach localizedFromJson and throw.
    if (value.descriptionValue)
        out["description"] = toJson(*value.descriptionValue);
    if (value.media)
        out["media"] = toJson(*value.media);
    return out;
}

ReleaseItem itemFromJson(const nlohmann::json& json)
{
    ReleaseItem item;
    // An item may also be a bare string, which becomes its English headline with no description or
    // media. Any other value that is not an object throws in get().
    if (!json.is_object()) {
        item.titleValue = LocalizedString::english(QString::fromStdString(json.get<std::string>()));
        return item;
    }
    item.titleValue = localizedFromJson(json.at("title"));
    if (json.contains("description"))
        item.descriptionValue = localizedFromJson(json.at("description"));
    if (json.contains("media"))
        item.media = mediaFromJson(json.at("media"));
    return item;
}

nlohmann::json toJson(const ReleaseSection& value)
{
    // Made an array at the start, so a section without items is written as [] and not as null.
    nlohmann::json items = nlohmann::json::array();
    for (const ReleaseItem& item : value.items)
        items.push_back(toJson(item));
    return {{"title", value.title.toStdString()}, {"items", items}};
}

ReleaseSection sectionFromJson(const nlohmann::json& json)
{
    ReleaseSection section;
    section.title = qs(json, "title");
    for (const auto& item : json.at("items"))
        section.items << itemFromJson(item);
    return section;
}

nlohmann::json toJson(const Release& value)
{
    nlohmann::json sections = nlohmann::json::array();
    for (const ReleaseSection& section : value.sections)
        sections.push_back(toJson(section));
    nlohmann::json out = {{"version", value.version.toStdString()},
                          {"build", value.build.toStdString()},
                          {"date", value.date.toStdString()},
                          {"title", value.title.toStdString()},
                          {"sections", sections}};
    if (value.subtitle)
        out["subtitle"] = value.subtitle->toStdString();
    return out;
}

Release releaseFromJson(const nlohmann::json& json)
{
    Release release;
    release.version = qs(json, "version");
    release.build = qs(json, "build");
    release.date = qs(json, "date");
    release.title = qs(json, "title");
    // The subtitle is the one key that may be missing here; the other reads throw without theirs.
    if (json.contains("subtitle"))
        release.subtitle = qs(json, "subtitle");
    for (const auto& section : json.at("sections"))
        release.sections << sectionFromJson(section);
    return release;
}

nlohmann::json toJson(const WhatsNewData& value)
{
    nlohmann::json releases = nlohmann::json::array();
    for (const Release& release : value.releases)
        releases.push_back(toJson(release));
    return {{"appName", value.appName.toStdString()}, {"releases", releases}};
}

// The array order is kept, so the releases come out in the order the document lists them.
WhatsNewData dataFromJson(const nlohmann::json& json)
{
    WhatsNewData data;
    data.appName = qs(json, "appName");
    for (const auto& release : json.at("releases"))
        data.releases << releaseFromJson(release);
    return data;
}

} // namespace ReleaseNotesJson
