#pragma once

#include "TolvaneBuildConstants.h"

#include <QString>

// The one version text the application shows everywhere (command line,
// diagnostic log, support mail, start-up line): "0.1.0 (<commit or date>)".
namespace BuildInfo {

// The build's commit, or the day it was configured; never empty.
QString buildId();

// "<version> (<build id>)".
QString versionText();

// The build's version number ("0.1.0").
QString version();

// The build number, a whole number as text ("1" when the build has none).
QString buildNumber();

// The project's own addresses and credit texts, set when the build is
// configured. An empty address means the build has no such page.
inline constexpr const char* displayName = TOLVANE_DISPLAY_NAME;
inline constexpr const char* websiteAddress = TOLVANE_WEBSITE_ADDRESS;
inline constexpr const char* supportAddress = TOLVANE_SUPPORT_ADDRESS;
inline constexpr const char* privacyAddress = TOLVANE_PRIVACY_ADDRESS;
// The licence text, the terms under which the application is used.
inline constexpr const char* licenseAddress = TOLVANE_LICENSE_ADDRESS;
inline constexpr const char* sourceAddress = TOLVANE_SOURCE_ADDRESS;
// The About window's origin line, in English.
inline constexpr const char* originLine = TOLVANE_ORIGIN_LINE;
// Who made the application: a maker's name, never a person's.
inline constexpr const char* authorCredit = TOLVANE_AUTHOR_CREDIT;
// The host of the release notes' screenshots and videos; empty: none.
inline constexpr const char* whatsNewMediaHost = TOLVANE_WHATSNEW_MEDIA_HOST;
// The help article on the online lookup (empty: the build has none).
inline constexpr const char* lookupHelpAddress = TOLVANE_LOOKUP_HELP_ADDRESS;

} // namespace BuildInfo
