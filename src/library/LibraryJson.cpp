#include "library/LibraryJson.h"

#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <vector>

namespace LibraryJson {

namespace {

// Appends compact JSON text, every "/" as "\/" (a "/" only occurs inside
// strings in JSON text).
void appendText(QByteArray& out, const std::string& text)
{
    for (const char c : text) {
        if (c == '/')
            out.append('\\');
        out.append(c);
    }
}

void appendScalar(QByteArray& out, const Json& value)
{
    appendText(out, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict));
}

// Writes `value` as nlohmann::json, which keeps object keys in a std::map,
// would dump it: each object's keys in the order of their UTF-8 bytes, which
// is code-point order. Written straight out, with no sorted copy of the
// value made first (a book of 20,000 chapters is tens of megabytes of it).
void write(QByteArray& out, const Json& value)
{
    switch (value.type()) {
    case Json::value_t::object: {
        std::vector<std::pair<const std::string*, const Json*>> entries;
        entries.reserve(value.size());
        for (auto it = value.begin(); it != value.end(); ++it)
            entries.emplace_back(&it.key(), &it.value());
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
        out.append('{');
        for (size_t i = 0; i < entries.size(); ++i) {
            if (i > 0)
                out.append(',');
            appendScalar(out, Json(*entries[i].first));
            out.append(':');
            write(out, *entries[i].second);
        }
        out.append('}');
        return;
    }
    case Json::value_t::array:
        out.append('[');
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (it != value.begin())
                out.append(',');
            write(out, *it);
        }
        out.append(']');
        return;
    case Json::value_t::number_float:
        if (!std::isfinite(value.get<double>()))
            throw LibraryEncodingError("Unable to encode a non-finite number as JSON.");
        appendScalar(out, value);
        return;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::boolean:
    case Json::value_t::string: appendScalar(out, value); return;
    default: out.append("null"); return;
    }
}

} // namespace

QByteArray serialize(const Json& value)
{
    QByteArray out;
    write(out, value);
    return out;
}

Json parse(const QByteArray& bytes)
{
    return JsonCoding::parse(bytes);
}

Json encodeDate(const QDateTime& date)
{
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'")).toStdString();
}

std::optional<QDateTime> parseDateText(const QString& text)
{
    // Exactly "yyyy-MM-ddTHH:mm:ssZ", checked by hand: an index holds several
    // dates per book.
    static constexpr char shape[] = "0000-00-00T00:00:00Z";
    if (text.size() != qsizetype(sizeof(shape) - 1))
        return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (shape[i] == '0' ? (c < u'0' || c > u'9') : c != char16_t(shape[i]))
            return std::nullopt;
    }
    const auto number = [&text](qsizetype from, qsizetype length) {
        return QStringView(text).mid(from, length).toInt();
    };
    const QDate day(number(0, 4), number(5, 2), number(8, 2));
    const QTime time(number(11, 2), number(14, 2), number(17, 2));
    if (!day.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(day, time, Qt::UTC);
}

QDateTime decodeDate(const Json& value)
{
    if (!value.is_string())
        JsonCoding::typeMismatch("String", value);
    if (auto date = parseDateText(QString::fromStdString(value.get<std::string>())))
        return *date;
    JsonCoding::dataCorrupted("Expected date string to be ISO8601-formatted.");
}

QDateTime now()
{
    const qint64 seconds = QDateTime::currentSecsSinceEpoch();
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
}

} // namespace LibraryJson
