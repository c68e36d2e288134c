/*
 * Tells the user where updates come from, and holds back a relaunch while work is running.
 * shouldPostponeRelaunch stores the relaunch and starts the timer; recheck then runs it at the
 * first tick that finds nothing busy. Busy means what QuitWarning would warn about, unless m_busy
 * is set and answers instead.
 */
#include "app/SoftwareUpdater.h"

#include "app/AppMenus.h"
#include "app/Dependencies.h"
#include "platform/Localization.h"
#include "platform/Log.h"

SoftwareUpdater& SoftwareUpdater::shared()
{
    static SoftwareUpdater* instance = new SoftwareUpdater();
    return *instance;
}

SoftwareUpdater::SoftwareUpdater(QObject* parent) : QObject(parent)
{
    // In milliseconds: a postponed relaunch may start up to about 20 seconds after the work ends.
    m_timer.setInterval(20000);
    connect(&m_timer, &QTimer::timeout, this, &SoftwareUpdater::recheck);
}

QString SoftwareUpdater::checkForUpdatesMessage()
{
    return Localization::text("app.checkforupdates.linux",
                              "Updates for Tolvane come with your system's package manager or from the project's "
                              "release page. Tolvane does not download or install updates itself.");
}

void SoftwareUpdater::checkForUpdates()
{
    AppAlerts::showInfo([] { return Localization::text("app.checkforupdates", "Check for Updates…"); },
                        [] { return checkForUpdatesMessage(); });
}

QString SoftwareUpdater::feedAddress(const QVariant& configured)
{
    // Only a real string replaces the default address; an unset value or a number does not.
    if (configured.typeId() == QMetaType::QString)
        return configured.toString();
    return QString::fromLatin1(defaultFeedAddress);
}

std::optional<QuitWarning::Mode> SoftwareUpdater::busyNow() const
{
    if (m_busy)
        return m_busy();
    const Dependencies d = Dependencies::shared();
    // A provider that is not set counts as idle. The book title is left out because only the mode
    // is used.
    const std::optional<QuitWarning> warning = QuitWarning::evaluate(
        d.inPlaceWriteCount ? d.inPlaceWriteCount() : 0,
        d.queueActivity ? std::optional(d.queueActivity()) : std::nullopt,
        d.runningExport ? d.runningExport() : std::nullopt);
    if (!warning)
        return std::nullopt;
    return warning->mode;
}

bool SoftwareUpdater::shouldPostponeRelaunch(std::function<void()> relaunch)
{
    const std::optional<QuitWarning::Mode> busy = busyNow();
    if (!busy)
        return false;
    const char* kind = *busy == QuitWarning::Mode::inPlaceUpdate ? "inPlaceUpdate"
                       : *busy == QuitWarning::Mode::queueRun    ? "queueRun"
                                                                 : "singleExport";
    Log::line(QStringLiteral("Updater"), QStringLiteral("Relaunch postponed — %1 in progress").arg(QLatin1String(kind)));
    // There is one slot: a later postponed relaunch replaces the earlier one.
    m_pendingRelaunch = std::move(relaunch);
    m_timer.start();
    recheck();
    return true;
}

void SoftwareUpdater::recheck()
{
    if (!m_pendingRelaunch || busyNow())
        return;
    // The slot is emptied and the timer stopped before the call, so a relaunch that gets postponed
    // again from inside it keeps its new entry and its running timer.
    auto relaunch = std::move(m_pendingRelaunch);
    m_pendingRelaunch = nullptr;
    m_timer.stop();
    relaunch();
}
