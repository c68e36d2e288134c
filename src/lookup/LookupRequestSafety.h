#pragma once

// The rules every lookup request shares: which remote addresses may be
// fetched at all, the User-Agent that identifies the application to the
// catalogues, and the cleaning of typed search text.

#include "model/TextHelpers.h"
#include "platform/IcuRegex.h"

#include <QString>
#include <QUrl>

// Whether `url` is an HTTPS address whose host is neither a local name nor a
// loopback, private, link-local, shared, benchmark or multicast address. Looks
// only at the text of the address; a name that resolves to a private address
// is not detected. Never touches the network.
bool isSafeRemoteURL(const QUrl& url);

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
