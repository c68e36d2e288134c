/*
 * Compares the running version and build with those stored at the last launch and, after an
 * update, loads the releases and hands them to the window. checkForUpdate runs the sequence:
 * decide, record the launch, then show. The decision reads the same settings keys that recording
 * overwrites, so that order matters. The store, data folder, log and window are reached through
 * functions in the environment, and the code does without any that are not set.
 */
#include "ui/whatsnew/WhatsNewCoordinator.h"

#include "platform/Log.h"
#include "ui/whatsnew/WhatsNewWindow.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

const QString lastLaunchedVersionKey = QStringLiteral("WhatsNew.lastLaunchedVersion");
const QString lastLaunchedBuildKey = QStringLiteral("WhatsNew.lastLaunchedBuild");
const QString lastSeenVersionKey = QStringLiteral("WhatsNew.lastSeenVersion");

// Gives nothing for a missing store, a missing key or a value that has no text form. A stored
// empty text is still returned as a text, so it counts as a recorded launch.
std::optional<QString> storedText(QSettings* settings, const QString& key)
{
    if (!settings || !settings->contains(key))
        return std::nullopt;
    const QVariant value = settings->value(key);
    if (!value.canConvert<QString>())
        return std::nullopt;
    return value.toString();
}

// A whole decimal number with an optional leading sign.
std::optional<qlonglong> wholeNumber(const QString& text)
{
    QString t = text;
    if (t.startsWith(QLatin1Char('+')))
        t.remove(0, 1);
    // One plus sign was removed above, so a second one is refused here: "+7" reads as 7, "++7" as
    // nothing.
    if (t.isEmpty() || t.startsWith(QLatin1Char('+')))
        return std::nullopt;
    bool ok = false;
    const qlonglong n = t.toLongLong(&ok, 10);
    // Also taken for a number too large for 64 bits, which is treated like any other text that is
    // no number.
    if (!ok)
        return std::nullopt;
    return n;
}

// Empty and unreadable pieces take no place in the list: "1.4.2" gives 1, 4, 2, while "1..4" and
// "1.x.4" both give 1, 4.
QList<qlonglong> versionNumbers(const QString& text)
{
    QList<qlonglong> out;
    for (const QString& piece : text.split(QLatin1Char('.'), Qt::SkipEmptyParts))
        if (auto n = wholeNumber(piece))
            out << *n;
    return out;
}

} // namespace

// The first differing piece decides, and it is compared as a number: "1.10" is newer than "1.9"
// because 10 > 9. "1.2" against "1.2.0" compares 1, 2, 0 with 1, 2, 0 and gives 0.
int compareVersions(const QString& a, const QString& b)
{
    const QList<qlonglong> x = versionNumbers(a);
    const QList<qlonglong> y = versionNumbers(b);
    for (qsizetype i = 0; i < std::max(x.size(), y.size()); ++i) {
        const qlonglong p = x.value(i, 0);
        const qlonglong q = y.value(i, 0);
        if (p != q)
            return p > q ? 1 : -1;
    }
    return 0;
}

DefaultWhatsNewCoordinator::DefaultWhatsNewCoordinator(Environment environment) : m_env(std::move(environment)) { }

DefaultWhatsNewCoordinator& DefaultWhatsNewCoordinator::shared()
{
    static DefaultWhatsNewCoordinator coordinator([] {
        Environment env;
        env.service = std::make_shared<DefaultWhatsNewService>();
        // The default store is created at the first call of this function, not with the
        // coordinator. If useSettings runs before that, it is never created.
        env.settings = [] {
            static QSettings settings;
            return &settings;
        };
        env.dataFolder = [] { return QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation).value(0); };
        env.log = [](const QString& category, const QString& message) { Log::info(category, message); };
        env.openWindow = [](const QList<Release>& releases) { WhatsNewWindow::open(releases); };
        return env;
    }());
    return coordinator;
}

// The function captures the plain pointer, and m_ownedSettings keeps the store alive behind it. A
// null pointer leaves the coordinator with no store, which the callers check for.
void DefaultWhatsNewCoordinator::useSettings(std::shared_ptr<QSettings> settings)
{
    m_ownedSettings = std::move(settings);
    QSettings* store = m_ownedSettings.get();
    m_env.settings = [store] { return store; };
}

void DefaultWhatsNewCoordinator::log(const QString& message)
{
    if (m_env.log)
        m_env.log(QStringLiteral("WhatsNewCoordinator"), message);
}

void DefaultWhatsNewCoordinator::checkForUpdate()
{
    const QString version = DefaultWhatsNewService::currentVersion();
    const QString build = DefaultWhatsNewService::currentBuild();
    QSettings* settings = m_env.settings ? m_env.settings() : nullptr;
    log(QStringLiteral("Checking for update: current=%1 (%2), last=%3 (%4)")
            .arg(version, build, storedText(settings, lastLaunchedVersionKey).value_or(QStringLiteral("nil")),
                 storedText(settings, lastLaunchedBuildKey).value_or(QStringLiteral("nil"))));
    // The decision must come first: recordLaunch replaces the stored version it is compared with.
    // The launch is recorded whatever the decision, so after a downgrade the older version becomes
    // the one the next start is measured against.
    const bool show = shouldShowWhatsNew(version, build);
    recordLaunch(version, build);
    if (!show) {
        log(QStringLiteral("No update detected, skipping What's New"));
        return;
    }
    log(QStringLiteral("Update detected, showing What's New"));
    showAfterUpdate(version);
}

// With "1.4.0" build "20" stored, version "1.4.1" returns true, "1.4.0" build "21" returns true,
// and "1.3.9" returns false. It reads the settings but writes nothing.
bool DefaultWhatsNewCoordinator::shouldShowWhatsNew(const QString& version, const QString& build)
{
    QSettings* settings = m_env.settings ? m_env.settings() : nullptr;
    const std::optional<QString> storedVersion = storedText(settings, lastLaunchedVersionKey);
    if (!storedVersion) {
        // No stored version means either a new user or a version that did not store one; the data
        // folder tells the two apart.
        if (hasDataFromEarlierVersion()) {
            log(QStringLiteral("Update from pre-1.1.9 detected (no version key but app data exists)"));
            return true;
        }
        log(QStringLiteral("First launch detected - not showing What's New"));
        return false;
    }
    if (*storedVersion == version) {
        const std::optional<QString> storedBuild = storedText(settings, lastLaunchedBuildKey);
        // A missing or unreadable build number is no proof of an update, so nothing is shown for
        // it.
        if (!storedBuild || *storedBuild == build)
            return false;
        const std::optional<qlonglong> was = wholeNumber(*storedBuild);
        const std::optional<qlonglong> now = wholeNumber(build);
        if (!was || !now)
            return false;
        return *now > *was;
    }
    if (compareVersions(version, *storedVersion) > 0)
        return true;
    log(QStringLiteral("Version downgrade detected (%1 -> %2) - not showing What's New").arg(*storedVersion, version));
    return false;
}

// Both values have to match for the early return, so a changed build alone rewrites the pair.
// Without a store nothing is recorded.
void DefaultWhatsNewCoordinator::recordLaunch(const QString& version, const QString& build)
{
    if (QSettings* settings = m_env.settings ? m_env.settings() : nullptr) {
        // Written (and synced to disk) only when it changes, not at every start.
        if (settings->value(lastLaunchedVersionKey) == QVariant(version)
            && settings->value(lastLaunchedBuildKey) == QVariant(build))
            return;
        settings->setValue(lastLaunchedVersionKey, version);
        settings->setValue(lastLaunchedBuildKey, build);
        settings->sync();
    }
}

// Static and given its store, so it needs no coordinator. A following check with the same version
// and build finds them equal and shows nothing.
void DefaultWhatsNewCoordinator::recordLaunchAfterDamagedSettings(QSettings& settings)
{
    settings.setValue(lastLaunchedVersionKey, DefaultWhatsNewService::currentVersion());
    settings.setValue(lastLaunchedBuildKey, DefaultWhatsNewService::currentBuild());
    settings.sync();
}

bool DefaultWhatsNewCoordinator::hasDataFromEarlierVersion()
{
    const QString folder = m_env.dataFolder ? m_env.dataFolder() : QString();
    // An empty path must stop here, since QDir would take it as the current directory.
    if (folder.isEmpty())
        return false;
    const QFileInfo release(QDir(folder).filePath(QStringLiteral("com.quilby.tolvane/Release")));
    if (release.exists() && release.isDir()) {
        log(QStringLiteral("Found Release folder - app was used before"));
        return true;
    }
    return false;
}

// A missing service or a failed load empties the list and does not keep the previous one. The
// window is still opened, with no releases.
void DefaultWhatsNewCoordinator::loadReleasesToDisplay()
{
    const std::optional<WhatsNewData> data = m_env.service ? m_env.service->loadReleases() : std::nullopt;
    m_releasesToDisplay = data ? data->releases : QList<Release>();
}

// Only this path stores the last seen version; showManually leaves the settings untouched.
void DefaultWhatsNewCoordinator::showAfterUpdate(const QString& version)
{
    loadReleasesToDisplay();
    log(QStringLiteral("Showing What's New after update with %1 releases").arg(m_releasesToDisplay.size()));
    if (QSettings* settings = m_env.settings ? m_env.settings() : nullptr)
        settings->setValue(lastSeenVersionKey, version);
    if (m_env.openWindow)
        m_env.openWindow(m_releasesToDisplay);
}

// Skips the launch decision and loads the releases again at each call.
void DefaultWhatsNewCoordinator::showManually()
{
    loadReleasesToDisplay();
    log(QStringLiteral("Showing What's New manually with %1 releases").arg(m_releasesToDisplay.size()));
    if (m_env.openWindow)
        m_env.openWindow(m_releasesToDisplay);
}
