#pragma once

// The release notes built into the application, and the running version and
// build they are shown for.

#include "ui/whatsnew/ReleaseNotes.h"

#include <functional>
#include <optional>

class WhatsNewServiceProtocol {
public:
    virtual ~WhatsNewServiceProtocol() = default;
    // The notes to show, or nothing.
    virtual std::optional<WhatsNewData> loadReleases() = 0;
};

class DefaultWhatsNewService : public WhatsNewServiceProtocol {
public:
    // Builds the notes on the first call, logs "Loaded N embedded releases",
    // and answers the same document (same item ids) from then on.
    std::optional<WhatsNewData> loadReleases() override;

    // The running version ("1.0.0" when the build names none) and build
    // number ("1" when none). Tests set their own; empty texts restore the build's.
    static QString currentVersion();
    static QString currentBuild();
    static void setVersionForTests(const QString& version, const QString& build);

    // The project's releases, newest first; media only where the build names
    // a media host.
    static QList<Release> embeddedReleases();

private:
    std::optional<WhatsNewData> m_cachedData;
};
