/*
 * Builds a support mail draft as a mailto: address from a version tag, a system footer and the
 * caller's text. The data flows one way: composeURL takes the tag for the subject and the footer
 * for the body, and the footer contains the same tag. Nothing is stored between calls.
 */
#include "app/SupportEmail.h"

#include "platform/BuildInfo.h"

#include <QCoreApplication>
#include <QSysInfo>

QString SupportEmail::buildTag(const QString& shortVersion, const QString& buildNumber)
{
    // Each missing part is replaced on its own, so version "2.1" without a build number gives
    // "Tolvane 2.1 (?)".
    const QString version = shortVersion.isEmpty() ? QStringLiteral("?") : shortVersion;
    const QString build = buildNumber.isEmpty() ? QStringLiteral("?") : buildNumber;
    return QStringLiteral("Tolvane %1 (%2)").arg(version, build);
}

QString SupportEmail::buildTag()
{
    return buildTag(QStringLiteral(TOLVANE_VERSION), BuildInfo::buildId());
}

QString SupportEmail::diagnosticFooter()
{
    return QStringLiteral("---\nBuild: %1\nSystem: %2 (%3)")
        .arg(buildTag(), QSysInfo::prettyProductName(), QSysInfo::buildCpuArchitecture());
}

std::optional<QUrl> SupportEmail::composeURL(const QString& subjectSuffix, const QString& body)
{
    const QString subject = buildTag()
                            + (subjectSuffix.isEmpty() ? QStringLiteral(" — support")
                                                       : QStringLiteral(" — ") + subjectSuffix);
    const QString fullBody = body + QStringLiteral("\n\n") + diagnosticFooter();
    // The values are encoded before they are joined, so the only bare "?" and "&" are the
    // separators.
    QByteArray text = "mailto:" + QByteArray(supportAddress) + "?subject=" + QUrl::toPercentEncoding(subject)
                      + "&body=" + QUrl::toPercentEncoding(fullBody);
    // The text is already encoded, so it is parsed as such; a plain QUrl(text) could reinterpret
    // the percent signs.
    const QUrl url = QUrl::fromEncoded(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}
