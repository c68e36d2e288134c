#pragma once

#include "platform/BuildInfo.h"

#include <QString>
#include <QUrl>

#include <optional>

// The build tag, the diagnostic footer and the support mail draft.
namespace SupportEmail {

inline constexpr const char* supportAddress = BuildInfo::supportAddress;
inline constexpr const char* websiteAddress = BuildInfo::websiteAddress;

// "Tolvane <version> (<build>)"; "?" for a missing version or build number.
QString buildTag();
QString buildTag(const QString& shortVersion, const QString& buildNumber);

// "---", "Build: <tag>", "System: <os version> (<architecture>)".
QString diagnosticFooter();

// A mailto: draft to the support address. Subject: the build tag and
// " — support" (or " — " and the suffix); body: the text, two line breaks and
// the footer. Every value is percent-encoded in full, so "&", "=" and "+"
// in the texts stay inside their field.
std::optional<QUrl> composeURL(const QString& subjectSuffix, const QString& body);

} // namespace SupportEmail
