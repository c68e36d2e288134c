#pragma once

// Decides once per launch whether this is the first launch of a newer
// version and then opens the What's New window; opens it on demand from the
// Help menu. Remembers the last launched version and build in the settings.

#include "ui/whatsnew/ReleaseNotes.h"
#include "ui/whatsnew/WhatsNewService.h"

#include <QSettings>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

class WhatsNewCoordinatorProtocol {
public:
    virtual ~WhatsNewCoordinatorProtocol() = default;
    virtual void checkForUpdate() = 0;
    virtual void showManually() = 0;
    virtual QList<Release> releasesToDisplay() const = 0;
};

class DefaultWhatsNewCoordinator : public WhatsNewCoordinatorProtocol {
public:
    // What the coordinator reads and opens; the shared instance uses the
    // application's own.
    struct Environment {
        std::shared_ptr<WhatsNewServiceProtocol> service;
        std::function<QSettings*()> settings; // the user defaults store
        // The user's data folder (where "com.quilby.tolvane/Release" of an
        // earlier version would be); empty: none.
        std::function<QString()> dataFolder;
        std::function<void(const QString& category, const QString& message)> log;
        // Opens (or raises) the window for the releases.
        std::function<void(const QList<Release>&)> openWindow;
    };

    explicit DefaultWhatsNewCoordinator(Environment environment);
    static DefaultWhatsNewCoordinator& shared();
    // The user defaults store the shared coordinator reads and writes (the
    // application's own; a default store until set).
    void useSettings(std::shared_ptr<QSettings> settings);

    void checkForUpdate() override;
    void showManually() override;
    QList<Release> releasesToDisplay() const override { return m_releasesToDisplay; }

    // The launch decision for the running version and build.
    bool shouldShowWhatsNew(const QString& version, const QString& build);
    void recordLaunch(const QString& version, const QString& build);
    bool hasDataFromEarlierVersion();
    // After a damaged settings file was read past, the launch it recorded
    // cannot be trusted (lost, or cut short): this launch is recorded in its
    // place, so that the damage never reads as an update.
    static void recordLaunchAfterDamagedSettings(QSettings& settings);

private:
    void loadReleasesToDisplay();
    void showAfterUpdate(const QString& version);
    void log(const QString& message);

    Environment m_env;
    std::shared_ptr<QSettings> m_ownedSettings;
    QList<Release> m_releasesToDisplay;
};

// -1 when `a` is older than `b`, 1 when newer, 0 when the same by number:
// dotted pieces read as whole numbers (pieces that do not read are left out),
// a missing piece counting as 0.
int compareVersions(const QString& a, const QString& b);
