#include "library/LibraryJson.h"

#include <QTimeZone>

#include <cmath>

namespace LibraryJson {

namespace {

// nlohmann::json keeps object keys in a std::map, i.e. sorted by their UTF-8
// bytes, which is code-point order.
nlohmann::json sorted(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::object: {
        nlohmann::json out = nlohmann::json::object();
        for (auto it = value.begin(); it != value.end(); ++it)
            out[it.key()] = sorted(it.value());
        return out;
    }
    case Json::value_t::array: {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& element : value)
            out.push_back(sorted(element));
        return out;
    }
    case Json::value_t::number_float: {
        const double d = value.get<double>();
        if (!std::isfinite(d))
            throw LibraryEncodingError("Unable to encode a non-finite number as JSON.");
        return d;
    }
    case Json::value_t::number_integer:
        return value.get<std::int64_t>();
    case Json::value_t::number_unsigned:
        return value.get<std::uint64_t>();
    case Json::value_t::boolean:
        return value.get<bool>();
    case Json::value_t::string:
        return value.get<std::string>();
    default:
        return nullptr;
    }
}

} // namespace

QByteArray serialize(const Json& value)
{
    const std::string text = sorted(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    QByteArray out;
    out.reserve(static_cast<qsizetype>(text.size() + text.size() / 16));
    // A "/" only occurs inside strings in JSON text.
    for (char c : text) {
        if (c == '/')
            out.append('\\');
        out.append(c);
    }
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
