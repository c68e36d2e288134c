/*
 * Turns the macros set when the build is configured into QStrings; an empty build number becomes
 * "1", and an empty build id leaves the version text without its parentheses.
 */
#include "platform/BuildInfo.h"

#include "TolvaneBuildId.h"

namespace BuildInfo {

QString buildId()
{
    return QStringLiteral(TOLVANE_BUILD_ID);
}

QString version()
{
    return QStringLiteral(TOLVANE_VERSION);
}

QString buildNumber()
{
    const QString number = QStringLiteral(TOLVANE_BUILD_NUMBER);
    return number.isEmpty() ? QStringLiteral("1") : number;
}

QString versionText()
{
    const QString id = buildId();
    const QString version = QStringLiteral(TOLVANE_VERSION);
    return id.isEmpty() ? version : version + QStringLiteral(" (") + id + QLatin1Char(')');
}

} // namespace BuildInfo
