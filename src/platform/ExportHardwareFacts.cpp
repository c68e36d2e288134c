/*
 * Reads the machine's cores, memory and names, and derives from them how many encoders an export
 * runs at once. Facts come from the installed provider or, with none set, from a fresh local
 * reading on each call. One mutex guards the process-wide provider slot.
 */
#include "platform/ExportHardwareFacts.h"

#include <QFile>
#include <QSettings>
#include <QSysInfo>
#include <QThread>

#include <mutex>
#include <unistd.h>

namespace hardware_facts_detail {

std::mutex& providerLock()
{
    static std::mutex lock;
    return lock;
}

std::function<ExportHardwareFacts()>& provider()
{
    static std::function<ExportHardwareFacts()> p;
    return p;
}

// Returns the trimmed text after the first colon of the first line starting with `field`; empty
// when the file cannot be opened or no line matches.
QString procField(const char* file, const char* field)
{
    QFile f(QString::fromLatin1(file));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return QString::fromUtf8(line.mid(line.indexOf(':') + 1)).trimmed();
    return {};
}

} // namespace hardware_facts_detail

ExportHardwareFacts ExportHardwareFacts::localReading()
{
    ExportHardwareFacts facts;
    facts.activeCores = qMax(1, QThread::idealThreadCount());
    const long configured = sysconf(_SC_NPROCESSORS_CONF);
    facts.totalCores = configured > 0 ? int(configured) : facts.activeCores;
    facts.performanceCores = facts.activeCores;
    facts.efficiencyCores = 0;
    facts.chipName = hardware_facts_detail::procField("/proc/cpuinfo", "model name");
    if (facts.chipName.isEmpty())
        facts.chipName = QStringLiteral("unknown");
    QFile model(QStringLiteral("/sys/devices/virtual/dmi/id/product_name"));
    if (model.open(QIODevice::ReadOnly))
        facts.hardwareModel = QString::fromUtf8(model.readAll()).trimmed();
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages > 0 && pageSize > 0) {
        // Multiplied as doubles so the byte count cannot overflow: 4194304 pages of 4096 bytes
        // give 16.0. The next line rounds, so 15.6 becomes 16.
        facts.memoryGiB = double(pages) * double(pageSize) / double(1ll << 30);
        facts.memoryGB = int(facts.memoryGiB + 0.5);
    }
    return facts;
}

ExportHardwareFacts ExportHardwareFacts::current()
{
    // Copied under the lock but called after its release, so a provider that itself calls
    // hasProvider() does not deadlock.
    std::function<ExportHardwareFacts()> p;
    {
        std::lock_guard guard(hardware_facts_detail::providerLock());
        p = hardware_facts_detail::provider();
    }
    return p ? p() : localReading();
}

void ExportHardwareFacts::installProvider(std::function<ExportHardwareFacts()> provider)
{
    std::lock_guard guard(hardware_facts_detail::providerLock());
    hardware_facts_detail::provider() = std::move(provider);
}

bool ExportHardwareFacts::hasProvider()
{
    std::lock_guard guard(hardware_facts_detail::providerLock());
    return bool(hardware_facts_detail::provider());
}

// 8 cores give 7 workers, 4 give 3, 3 stay 3, and 0 gives 1.
int ExportHardwareFacts::automaticWorkerCount(int performanceCores)
{
    return performanceCores >= 4 ? performanceCores - 1 : qMax(performanceCores, 1);
}

int ExportHardwareFacts::exportWorkerCount()
{
    const ExportHardwareFacts facts = current();
    // A missing or non-numeric setting reads as 0, hence automatic; a stored 12 with 8 active
    // cores gives 8.
    const int stored = QSettings().value(QStringLiteral("export.workerCount"), 0).toInt();
    if (stored < 1)
        return automaticWorkerCount(facts.performanceCores);
    return qMax(1, qMin(stored, facts.activeCores));
}
