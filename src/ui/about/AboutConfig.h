#pragma once

#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>
#include <vector>

// What the running build says about itself: the values an application
// bundle's information list would hold. Absent values fall back where they
// are shown.
struct AppBundleInfo {
    std::optional<QString> displayName;  // the name shown to the user
    std::optional<QString> name;         // the short name
    std::optional<QString> shortVersion; // "0.1.0"
    std::optional<QString> buildVersion; // the build id

    // The values of this build.
    static AppBundleInfo main();
};

// The name the application shows: the first non-empty of the display name
// and the short name, else "Tolvane".
QString appDisplayName(const AppBundleInfo& info = AppBundleInfo::main());

// "<short version> (<build>)", each missing part shown as "—".
QString aboutVersionText(const AppBundleInfo& info);

// What the About window shows.
struct AboutConfig {
    struct Credit {
        enum class Role { madeIn, madeBy, thanks };

        QUuid id = QUuid::createUuid();
        Role role = Role::madeIn;
        QString name; // an origin line or a maker's name, shown as it is

        Credit(Role r, QString n) : role(r), name(std::move(n)) { }
        bool operator==(const Credit& other) const
        {
            return id == other.id && role == other.role && name == other.name;
        }
    };

    QString appName;
    std::optional<QUrl> privacyURL;
    std::optional<QUrl> termsURL;
    std::vector<Credit> credits;

    bool operator==(const AboutConfig&) const = default;

    // The first credit of `role`, if any.
    const Credit* firstCredit(Credit::Role role) const;

    // This application's configuration, made anew on every call: the
    // displayed name, the privacy page, the licence as terms of use, the
    // localised origin line and the maker. An empty address or text leaves
    // its part out.
    static AboutConfig standard(const AppBundleInfo& info = AppBundleInfo::main());
};

namespace AboutAddresses {
// An address of the build as a URL; none when it is empty or does not parse.
std::optional<QUrl> url(const QString& address);
} // namespace AboutAddresses
