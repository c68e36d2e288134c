#include "model/DamagedSettingsFile.h"

#include <QByteArrayView>

#include <algorithm>

namespace {

// A key or section name as the store escapes it in the file: "/" as "\",
// other characters than letters, digits, "_", "-" and "." as %XX or %UXXXX.
QString unescaped(const QByteArray& text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c == '\\') {
            out += QLatin1Char('/');
            continue;
        }
        if (c == '%') {
            const bool wide = i + 1 < text.size() && text.at(i + 1) == 'U';
            const qsizetype digits = wide ? 4 : 2;
            const qsizetype from = i + (wide ? 2 : 1);
            bool ok = false;
            const uint code = from + digits <= text.size() ? text.mid(from, digits).toUInt(&ok, 16) : 0;
            if (ok) {
                out += QChar(char16_t(code));
                i = from + digits - 1;
                continue;
            }
        }
        out += QLatin1Char(c);
    }
    return out;
}

// What a line of the file is: nothing to the keys (blank, a comment), a
// section header, a key, or damage.
struct Line {
    enum class Kind { other, section, key, damaged } kind = Kind::other;
    QString name; // the section's or the key's
};

Line read(QByteArray line)
{
    if (line.endsWith('\r'))
        line.chop(1);
    const bool noise = line.contains('\0') || !QByteArrayView(line).isValidUtf8()
        || std::any_of(line.begin(), line.end(), [](char c) { return uchar(c) < 0x20 && c != '\t'; });
    if (noise)
        return {Line::Kind::damaged, {}};
    const QByteArray text = line.trimmed();
    if (text.isEmpty() || text.startsWith(';') || text.startsWith('#'))
        return {};
    if (text.startsWith('[')) {
        if (!text.endsWith(']') || text.size() < 3)
            return {Line::Kind::damaged, {}};
        const QByteArray name = text.mid(1, text.size() - 2).trimmed();
        // The keys of no group stand under [General]; a group of that name
        // is written "[%General]".
        return {Line::Kind::section, name == "General" ? QString() : unescaped(name)};
    }
    const qsizetype equals = text.indexOf('=');
    if (equals <= 0)
        return {Line::Kind::damaged, {}};
    const QByteArray name = text.left(equals).trimmed();
    if (name.isEmpty())
        return {Line::Kind::damaged, {}};
    return {Line::Kind::key, unescaped(name)};
}

} // namespace

DamagedSettingsFile::DamagedSettingsFile(const QByteArray& bytes)
{
    QList<QByteArray> lines = bytes.split('\n');
    // What follows the last line break: nothing in a whole file, else a line
    // cut short.
    const bool cutShort = !lines.isEmpty() && !lines.last().isEmpty();
    if (!lines.isEmpty())
        lines.removeLast();
    std::optional<QString> section; // none: under a header that did not parse (or none yet)
    bool headerSeen = false;
    std::optional<Place> lastWhole;
    bool inDamage = false;
    const auto damage = [&] {
        if (!inDamage)
            m_gaps.push_back({lastWhole, std::nullopt});
        inDamage = true;
    };
    for (const QByteArray& text : std::as_const(lines)) {
        const Line line = read(text);
        switch (line.kind) {
        case Line::Kind::other:
            break;
        case Line::Kind::section:
            section = line.name;
            headerSeen = true;
            break;
        case Line::Kind::damaged:
            // A header that does not parse leaves the section of the keys
            // under it unknown.
            if (text.trimmed().startsWith('[')) {
                section.reset();
                headerSeen = true;
            }
            damage();
            break;
        case Line::Kind::key: {
            // Keys before any header are the store's [General] keys.
            if (!section && headerSeen) {
                damage();
                break;
            }
            const Place place{section.value_or(QString()), line.name};
            if (!m_whole.empty() && !(m_whole.back() < place))
                m_ordered = false;
            m_whole.push_back(place);
            if (inDamage)
                m_gaps.back().before = place;
            inDamage = false;
            lastWhole = place;
            break;
        }
        }
    }
    if (cutShort)
        damage();
    std::sort(m_whole.begin(), m_whole.end());
}

DamagedSettingsFile::Place DamagedSettingsFile::placeOf(const QString& key)
{
    const qsizetype slash = key.indexOf(QLatin1Char('/'));
    if (slash < 0)
        return {QString(), key};
    return {key.left(slash), key.mid(slash + 1)};
}

bool DamagedSettingsFile::mayHaveHeld(const QString& key) const
{
    if (m_gaps.empty())
        return false;
    const Place place = placeOf(key);
    if (std::binary_search(m_whole.begin(), m_whole.end(), place))
        return false;
    if (!m_ordered)
        return true;
    return std::any_of(m_gaps.begin(), m_gaps.end(), [&](const Gap& gap) {
        return (!gap.after || *gap.after < place) && (!gap.before || place < *gap.before);
    });
}
