/*
 * Writes a list of file spans as marked JSON text and reads such text back, keeping the spans
 * whose file is in a given set of sources. The set is filled through add(), which reduces a URL to
 * a cleaned absolute path; parseSegment cleans a stored path the same way before the lookup, so
 * both sides compare one spelling. decode judges the text as a whole first and then hands its
 * elements to parseSegment, and sourceURLs builds on decode.
 */
#include "model/CrossFileSegmentStore.h"

#include <QDir>

#include <cmath>

namespace CrossFileSegmentStore {

namespace {
QString cleanAbsolutePath(const QString& path)
{
    // A relative path is resolved against the process's current directory at the time of the call.
    // The cleaning is textual: "/a//b/../c" becomes "/a/c" and symbolic links are not followed.
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
}

QString filePath(const QUrl& url)
{
    // A URL without the file scheme, such as one made from the bare text "/a/b.mp3", still gives
    // its path here.
    return url.isLocalFile() ? url.toLocalFile() : url.path();
}

bool hasDotComponent(const QString& path)
{
    // Whole components are compared, so "a/../b" matches while a name such as "a..b.mp3" does not.
    const QStringList components = path.split(u'/');
    return std::any_of(components.begin(), components.end(),
                       [](const QString& c) { return c == u"." || c == u".."; });
}
}

SourceFiles::SourceFiles(const QList<Track>& tracks)
{
    for (const Track& t : tracks)
        add(t.url());
}

SourceFiles::SourceFiles(const QList<Bookmark>& chapters)
{
    for (const Bookmark& b : chapters)
        for (const Track& t : b.tracks)
            add(t.url());
}

SourceFiles::SourceFiles(const QList<Bookmark>& chapters, const QList<Track>& bookFiles) : SourceFiles(chapters)
{
    for (const Track& t : bookFiles)
        add(t.url());
}

void SourceFiles::add(const QUrl& fileURL)
{
    const QString path = filePath(fileURL);
    // An empty path would otherwise resolve to the current directory and be admitted as a source.
    if (!path.isEmpty())
        m_paths.insert(cleanAbsolutePath(path));
}

bool SourceFiles::contains(const QString& absolutePath) const
{
    // The lookup is an exact text match, so the caller must pass a path already cleaned: "/a//b"
    // is not found where "/a/b" is held.
    return m_paths.contains(absolutePath);
}

QString encode(const QList<Segment>& segments)
{
    const QString empty = QString::fromLatin1(marker) + QStringLiteral("[]");
    Json array = Json::array();
    for (const Segment& s : segments) {
        // JSON has no number for NaN or infinity, so one such time gives up the whole list.
        if (!std::isfinite(s.segStart) || !std::isfinite(s.segDuration))
            return empty;
        Json object = Json::object();
        object["url"] = filePath(s.url).toStdString();
        object["segStart"] = s.segStart;
        object["segDuration"] = s.segDuration;
        object["full"] = s.isFullTrack;
        array.push_back(std::move(object));
    }
    try {
        return QString::fromLatin1(marker) + QString::fromStdString(array.dump());
    } catch (const nlohmann::json::exception&) {
        return empty;
    }
}

std::optional<Segment> parseSegment(const Json& object, const SourceFiles& sources)
{
    if (!object.is_object())
        return std::nullopt;
    const auto url = object.find("url");
    if (url == object.end() || !url->is_string())
        return std::nullopt;
    const auto start = object.find("segStart");
    if (start == object.end() || !start->is_number())
        return std::nullopt;
    const auto duration = object.find("segDuration");
    if (duration == object.end() || !duration->is_number())
        return std::nullopt;

    // Dot components are refused as written, before any normalisation.
    const QString path = QString::fromStdString(url->get<std::string>());
    if (path.isEmpty() || path.contains(QChar(u'\0')) || hasDotComponent(path))
        return std::nullopt;
    const QString absolute = cleanAbsolutePath(path);
    if (!sources.contains(absolute))
        return std::nullopt;

    Segment segment;
    segment.url = QUrl::fromLocalFile(absolute);
    segment.segStart = start->get<double>();
    segment.segDuration = duration->get<double>();
    const auto full = object.find("full");
    // Unlike the other members this one is optional: missing or not a boolean, it reads as false
    // and the span is kept.
    segment.isFullTrack = full != object.end() && full->is_boolean() && full->get<bool>();
    return segment;
}

std::optional<QList<Segment>> decode(const std::optional<QString>& text, const SourceFiles& sources)
{
    if (!text)
        return std::nullopt;
    const qsizetype at = text->indexOf(QLatin1String(marker));
    if (at < 0)
        return std::nullopt;
    const QByteArray rest = text->mid(at + qsizetype(std::strlen(marker))).trimmed().toUtf8();

    Json parsed;
    try {
        parsed = Json::parse(rest.constBegin(), rest.constEnd());
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    if (!parsed.is_array())
        return std::nullopt;
    // An element that is no object refuses the whole list, while an object that parseSegment
    // refuses is merely skipped below.
    for (const Json& e : parsed)
        if (!e.is_object())
            return std::nullopt;
    if (qsizetype(parsed.size()) > maximumSegments)
        return std::nullopt;

    QList<Segment> kept;
    for (const Json& e : parsed)
        if (auto segment = parseSegment(e, sources))
            kept.append(*segment);
    if (kept.isEmpty())
        return std::nullopt;
    return kept;
}

QList<QUrl> sourceURLs(const std::optional<QString>& text, const SourceFiles& sources)
{
    QList<QUrl> urls;
    if (const auto segments = decode(text, sources))
        for (const Segment& s : *segments)
            urls.append(s.url);
    return urls;
}

} // namespace CrossFileSegmentStore
