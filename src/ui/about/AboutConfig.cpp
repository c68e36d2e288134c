/*
 * Turns the constants of the build into the names, version text, links and credits that the About
 * window shows. AppBundleInfo::main() gathers the names and version, and AboutConfig::standard()
 * joins them with the parsed addresses and the credit lines. Absent or empty parts are replaced by
 * a fallback text or left out on the way.
 */
#include "ui/about/AboutConfig.h"

#include "platform/BuildInfo.h"
#include "platform/Localization.h"

namespace about_config_detail {

QString nonEmpty(const std::optional<QString>& value, const QString& fallback)
{
    return value && !value->isEmpty() ? *value : fallback;
}

// The origin line in the user's language. The project's own line is
// translated; a line a packager sets when configuring the build is theirs,
// has no translations and shows as it is set.
QString originLine()
{
    const auto stock = [] {
        return Localization::text("about.madeIn", "Made for the Linux desktop", "About window: origin line");
    };
    const QString configured = QString::fromUtf8(BuildInfo::originLine);
    QString english;
    {
        // The scope object ends with this block, so stock() in the return statement below answers
        // in the user's language again.
        Localization::EnglishScope inEnglish;
        english = stock();
    }
    // An empty configured line differs from the English text too, comes back empty and is then
    // left out by standard().
    return configured == english ? stock() : configured;
}

} // namespace about_config_detail

AppBundleInfo AppBundleInfo::main()
{
    AppBundleInfo info;
    info.displayName = QString::fromUtf8(BuildInfo::displayName);
    info.name = QStringLiteral("Tolvane");
    info.shortVersion = BuildInfo::version();
    info.buildVersion = BuildInfo::buildId();
    return info;
}

QString appDisplayName(const AppBundleInfo& info)
{
    if (info.displayName && !info.displayName->isEmpty())
        return *info.displayName;
    return about_config_detail::nonEmpty(info.name, QStringLiteral("Tolvane"));
}

QString aboutVersionText(const AppBundleInfo& info)
{
    const QString dash = QStringLiteral("—");
    // Version "0.1.0" without a build id gives "0.1.0 (—)".
    return about_config_detail::nonEmpty(info.shortVersion, dash) + QStringLiteral(" (")
        + about_config_detail::nonEmpty(info.buildVersion, dash) + QLatin1Char(')');
}

const AboutConfig::Credit* AboutConfig::firstCredit(Credit::Role role) const
{
    // The pointer leads into `credits`, so it holds only while that vector is alive and unchanged.
    for (const Credit& credit : credits)
        if (credit.role == role)
            return &credit;
    return nullptr;
}

std::optional<QUrl> AboutAddresses::url(const QString& address)
{
    if (address.trimmed().isEmpty())
        return std::nullopt;
    // A relative address such as "docs/privacy" parses as valid, hence the separate check for a
    // scheme.
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return std::nullopt;
    return url;
}

AboutConfig AboutConfig::standard(const AppBundleInfo& info)
{
    AboutConfig config;
    config.appName = appDisplayName(info);
    config.privacyURL = AboutAddresses::url(QString::fromUtf8(BuildInfo::privacyAddress));
    config.termsURL = AboutAddresses::url(QString::fromUtf8(BuildInfo::licenseAddress));
    const QString origin = about_config_detail::originLine();
    // Each credit gets a fresh id that its comparison includes, so two configurations with credits
    // differ even when their texts match.
    if (!origin.isEmpty())
        config.credits.emplace_back(Credit::Role::madeIn, origin);
    const QString maker = QString::fromUtf8(BuildInfo::authorCredit);
    if (!maker.isEmpty())
        config.credits.emplace_back(Credit::Role::madeBy, maker);
    return config;
}
