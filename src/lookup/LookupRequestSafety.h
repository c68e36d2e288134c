#pragma once

// The rules every lookup request shares: which remote addresses may be
// fetched at all, the User-Agent that identifies the application to the
// catalogues, and the cleaning of typed search text.

#include "model/TextHelpers.h"
#include "platform/IcuRegex.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

// Whether `url` is an HTTPS address whose host is neither a local name nor a
// loopback, private, link-local, shared, benchmark or multicast address. Looks
// only at the text of the address; a name that resolves to a private address
// is not detected. Never touches the network.
bool isSafeRemoteURL(const QUrl& url);

// Which redirects a request of the lookup follows (catalogue answers and
// images alike): a redirect status with a Location, resolved against the
// address asked, to a safe remote address.
namespace RedirectRule {
bool isRedirectStatus(int status);
// The absolute address a Location header names, relative to `from`.
QUrl target(const QUrl& from, const QByteArray& location);
// Whether `target` may be fetched: a safe remote address and, when `hosts`
// is not empty, on one of those hosts (letter case and a final dot aside).
bool mayFollow(const QUrl& target, const QStringList& hosts = {});
} // namespace RedirectRule

// "Tolvane/<version> (<web site>)", made once.
const QString& lookupUserAgent();

// Straight quotes and hyphens for their typographic forms, canonical
// composition, spaces and tabs trimmed from both ends (line breaks stay).
QString normalizeSearchQuery(const QString& text);

namespace LookupRegex {
// A search of `regex` in `text` with a bounded amount of work per match; a
// match that runs out of time counts as no match.
IcuMatcher matcher(const IcuRegex& regex, const QString& text);
bool contains(const IcuRegex& regex, const QString& text);
// Whether the whole text matches (a "$" before a final line break is not enough).
bool matchesEntirely(const IcuRegex& regex, const QString& text);
} // namespace LookupRegex
