/*
 * Decides, from text alone, which addresses a lookup may fetch and which release identifiers have
 * a valid form. A host is put in plain form, then tested as a local name, as an IPv4 number and as
 * an IPv6 literal; the redirect check runs through that same test before it compares hosts. The
 * identifier patterns run through one matcher helper, which gives each match its work limit. The
 * only state kept is the User-Agent text and the compiled patterns, each made on first use.
 */
#include "lookup/LookupRequestSafety.h"

#include "lookup/LookupRecords.h"
#include "platform/BuildInfo.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

// Two octets are enough because no range listed here needs a prefix longer than 16 bits. For
// example, 172.20.x.x is blocked and 172.32.x.x is not. The last test takes in multicast and
// everything above it, broadcast included.
bool isBlockedIPv4(std::uint8_t a, std::uint8_t b)
{
    return a == 0 || a == 10 || (a == 100 && b >= 64 && b <= 127) || a == 127 || (a == 169 && b == 254)
        || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) || (a == 198 && (b == 18 || b == 19))
        || a >= 224;
}

// Expects the bytes in network order, as inet_pton writes them.
bool isBlockedIPv6(const std::array<std::uint8_t, 16>& x)
{
    static constexpr std::array<std::uint8_t, 16> loopback {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (x == loopback)
        return true;
    // Unique local addresses, fc00::/7.
    if (x[0] == 0xFC || x[0] == 0xFD)
        return true;
    // Link-local fe80::/10 fixes only the top two bits of the second byte, hence 0x80 to 0xBF.
    if (x[0] == 0xFE)
        return x[1] >= 0x80 && x[1] <= 0xBF;
    if (x[0] == 0xFF)
        return true;
    if (x[0] == 0x00) {
        bool allZero = true;
        for (std::uint8_t byte : x)
            allZero = allZero && byte == 0;
        if (allZero)
            return true;
        for (int i = 1; i <= 9; ++i) // bytes 2 to 10
            if (x[size_t(i)] != 0)
                return false;
        if (x[10] == 0 && x[11] == 0)
            return true; // the old IPv4-compatible form
        if (x[10] == 0xFF && x[11] == 0xFF)
            return isBlockedIPv4(x[12], x[13]);
        return false;
    }
    return false;
}

// A cheap filter before inet_aton. Hex letters and x are let in because that function also reads
// forms such as 0x7f.1. A name like "cafe.de" passes here too, but inet_aton rejects it and the
// caller goes on to its next test.
bool looksLikeIPv4Text(const QString& host)
{
    for (QChar c : host)
        if (!(c.isDigit() && c.unicode() < 128) && !(c >= u'a' && c <= u'f') && !(c >= u'A' && c <= u'F')
            && c != u'.' && c != u'x' && c != u'X')
            return false;
    return true;
}

} // namespace

bool isSafeRemoteURL(const QUrl& url)
{
    if (url.scheme() != QStringLiteral("https"))
        return false;
    QString host = url.host(QUrl::FullyDecoded).toLower();
    if (host.isEmpty())
        return false;
    // A final dot marks a fully qualified name, so "localhost." has to compare as "localhost". A
    // host made only of dots ends up empty, which is why emptiness is tested again.
    while (host.endsWith(u'.'))
        host.chop(1);
    if (host.isEmpty())
        return false;
    if (host == u"localhost" || host == u"ip6-localhost" || host == u"ip6-loopback")
        return false;
    if (host.endsWith(QStringLiteral(".local")) || host.endsWith(QStringLiteral(".localhost")))
        return false;

    if (looksLikeIPv4Text(host)) {
        in_addr address {};
        // inet_aton fills in shortened forms: 127.1 becomes 127.0.0.1. The result is in network
        // order, so ntohl is needed before the shifts pick out the first two octets.
        if (::inet_aton(host.toLatin1().constData(), &address) != 0) {
            const std::uint32_t value = ntohl(address.s_addr);
            return !isBlockedIPv4(std::uint8_t(value >> 24), std::uint8_t((value >> 16) & 0xFF));
        }
    }

    // inet_pton does not accept a zone suffix, so "fe80::1%eth0" is cut to "fe80::1" first.
    const QStringList parts = host.split(u'%', Qt::SkipEmptyParts);
    const QString literal = parts.isEmpty() ? QString() : parts.first();
    if (literal.contains(u':')) {
        std::array<std::uint8_t, 16> bytes {};
        if (::inet_pton(AF_INET6, literal.toLatin1().constData(), bytes.data()) == 1)
            return !isBlockedIPv6(bytes);
    }
    return true;
}

namespace RedirectRule {

namespace {
QString plainHost(QString host)
{
    host = host.toLower();
    while (host.endsWith(u'.'))
        host.chop(1);
    return host;
}
} // namespace

bool isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

QUrl target(const QUrl& from, const QByteArray& location)
{
    return from.resolved(QUrl::fromEncoded(location, QUrl::StrictMode));
}

// Needs the absolute address that target() returns, since a relative one has no scheme and is
// refused. Hosts must match in full: a subdomain of a listed host does not count.
bool mayFollow(const QUrl& target, const QStringList& hosts)
{
    if (!target.isValid() || !isSafeRemoteURL(target))
        return false;
    if (hosts.isEmpty())
        return true;
    const QString host = plainHost(target.host(QUrl::FullyDecoded));
    for (const QString& allowed : hosts)
        if (plainHost(allowed) == host)
            return true;
    return false;
}

} // namespace RedirectRule

const QString& lookupUserAgent()
{
    static const QString agent = [] {
        QString version = BuildInfo::version().trimmed();
        if (version.isEmpty())
            version = QStringLiteral("1.0");
        QString text = QStringLiteral("Tolvane/") + version;
        const QString site = QString::fromUtf8(BuildInfo::websiteAddress);
        if (!site.isEmpty())
            text += QStringLiteral(" (") + site + u')';
        return text;
    }();
    return agent;
}

QString normalizeSearchQuery(const QString& text)
{
    QString s = text;
    s.replace(QChar(0x201C), u'"').replace(QChar(0x201D), u'"');
    s.replace(QChar(0x2018), u'\'').replace(QChar(0x2019), u'\'');
    s.replace(QChar(0x2013), u'-').replace(QChar(0x2014), u'-');
    // Composes split characters, so "e" followed by U+0301 becomes the single character "é".
    s = s.normalized(QString::NormalizationForm_C);
    return trimHorizontalWhitespace(s);
}

namespace LookupRegex {

// ICU counts the time limit in steps of its match loop; this bounds a search
// of these short texts to a few milliseconds of work.
constexpr std::int32_t timeLimitSteps = 20;

// The limit belongs to the matcher, not to the compiled pattern, so it has to be set on each new
// one.
IcuMatcher matcher(const IcuRegex& regex, const QString& text)
{
    IcuMatcher m = regex.matcher(text);
    m.setTimeLimit(timeLimitSteps);
    return m;
}

bool contains(const IcuRegex& regex, const QString& text)
{
    IcuMatcher m = matcher(regex, text);
    return m.findNext();
}

bool matchesEntirely(const IcuRegex& regex, const QString& text)
{
    IcuMatcher m = matcher(regex, text);
    return m.matchesEntirely();
}

} // namespace LookupRegex

namespace MetadataSources {

bool isValidReleaseID(MetadataSource source, const QString& id)
{
    switch (source) {
    case MetadataSource::audible: {
        // An ASIN, or an ISBN-10 (whose check digit may be X).
        static const IcuRegex pattern =
            IcuRegex::fixed(QStringLiteral("^(B[0-9A-Z]{9}|\\d{9}[\\dX])$"), IcuRegex::CaseInsensitive);
        return LookupRegex::matchesEntirely(pattern, id);
    }
    case MetadataSource::iTunes: {
        // A signed 64-bit decimal integer: an optional sign, then digits only.
        qsizetype i = 0;
        if (i < id.size() && (id.at(i) == u'+' || id.at(i) == u'-'))
            ++i;
        // Refuses an empty text and a lone sign, which also makes the id.at(0) below valid.
        if (i == id.size())
            return false;
        for (qsizetype k = i; k < id.size(); ++k)
            if (id.at(k) < u'0' || id.at(k) > u'9')
                return false;
        bool ok = false;
        const QString digits = id.at(0) == u'+' ? id.mid(1) : id;
        // Only digits and a sign are left by now, so this conversion tests the range:
        // 9223372036854775807 passes and 9223372036854775808 does not.
        digits.toLongLong(&ok, 10);
        return ok;
    }
    case MetadataSource::musicBrainz: {
        static const IcuRegex pattern = IcuRegex::fixed(
            QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"), IcuRegex::CaseInsensitive);
        return LookupRegex::matchesEntirely(pattern, id);
    }
    case MetadataSource::googleBooks: {
        static const IcuRegex pattern = IcuRegex::fixed(QStringLiteral("^[A-Za-z0-9_\\-]{8,20}$"));
        return LookupRegex::matchesEntirely(pattern, id);
    }
    // The kind is part of the identifier and must be lower case. The number has no leading zero
    // and at most nine digits, so it fits a 32-bit int.
    case MetadataSource::tmdb: {
        static const IcuRegex pattern = IcuRegex::fixed(QStringLiteral("^(movie|tv)/[1-9][0-9]{0,8}$"));
        return LookupRegex::matchesEntirely(pattern, id);
    }
    }
    return false;
}

} // namespace MetadataSources
