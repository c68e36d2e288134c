/*
 * Reads processor, memory and model facts from small kernel text files and system calls, and turns
 * them into core counts, display names and a number of parallel export jobs. The helpers in
 * hardware_detail take a root folder, so machineFacts can read a copied folder tree while the
 * plain functions pass "/". A file that is missing or cannot be parsed leads to an empty text, an
 * absent value or a fallback count, not to an error. No state is kept between calls apart from one
 * compiled pattern.
 */
#include "export/HardwareInfo.h"

#include "platform/Localization.h"

#include <QFile>
#include <QRegularExpression>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace hardware_detail {

QByteArray readSmallFile(const QString& path)
{
    // An unreadable file and an empty one both give an empty array, so a caller that must tell an
    // absent file apart has to test for it first, as cpuListFileCount does. The 64 KiB limit
    // bounds the read whatever size the file reports.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(64 * 1024);
}

QString under(const QString& root, const char* path)
{
    // Trailing slashes are dropped because the appended path starts with one: "/" becomes an empty
    // base and gives "/sys/...", not "//sys/...".
    QString base = root;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QLatin1String(path);
}

// The processor count of a kernel CPU list file, none when it is absent or not a list.
std::optional<int> cpuListFileCount(const QString& path)
{
    QFile file(path);
    // Absent and empty differ here: no file means that the kernel reports no such core type, while
    // an existing file without text counts as 0 processors.
    if (!file.exists())
        return std::nullopt;
    return HardwareInfo::countCpuList(QString::fromUtf8(readSmallFile(path)));
}

}

namespace HardwareInfo {

std::optional<int> countCpuList(const QString& list)
{
    const QString text = list.trimmed();
    if (text.isEmpty())
        return 0;
    int count = 0;
    for (const QString& piece : text.split(QLatin1Char(','))) {
        const QStringList bounds = piece.trimmed().split(QLatin1Char('-'));
        // okHigh starts true because a single number has no upper bound to parse. In
        // "0-7,16,18-19" the pieces add 8, 1 and 2, which makes 11.
        bool okLow = false, okHigh = true;
        const int low = bounds.value(0).toInt(&okLow);
        int high = low;
        if (bounds.size() == 2)
            high = bounds.at(1).toInt(&okHigh);
        // One bad piece refuses the whole list rather than giving a partial count. That covers
        // "7-0", "1-2-3", a word, and the empty piece after a trailing comma.
        if (!okLow || !okHigh || bounds.size() > 2 || high < low)
            return std::nullopt;
        count += high - low + 1;
    }
    return count;
}

int activeProcessorCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // Process id 0 means the caller itself, so limits set on it lower the count. The call fails
    // when the kernel's mask does not fit in cpu_set_t; the number of online processors then
    // serves instead, with 1 as the last resort.
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0)
            return n;
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? int(online) : 1;
}

}

namespace hardware_detail {

int performanceCoresUnder(const QString& root, int activeProcessors)
{
    const auto cores = cpuListFileCount(under(root, "/sys/devices/cpu_core/cpus"));
    // An empty list counts 0 and is treated like an absent one, since a machine without any fast
    // cores would make no sense to the callers.
    if (cores && *cores >= 1)
        return *cores;
    return activeProcessors;
}

std::optional<int> efficiencyCoresUnder(const QString& root)
{
    return cpuListFileCount(under(root, "/sys/devices/cpu_atom/cpus"));
}

QString cpuBrandUnder(const QString& root)
{
    const QString text = QString::fromUtf8(readSmallFile(under(root, "/proc/cpuinfo")));
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const int colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        const QString key = line.left(colon).trimmed();
        // x86 names it "model name"; some ARM kernels only give "Hardware" or "Processor".
        if (key == QLatin1String("model name") || key == QLatin1String("Processor")
            || key == QLatin1String("Hardware"))
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

QString modelUnder(const QString& root)
{
    return QString::fromUtf8(readSmallFile(under(root, "/sys/class/dmi/id/product_name"))).trimmed();
}

}

namespace HardwareInfo {

int performanceCoreCount()
{
    return hardware_detail::performanceCoresUnder(QStringLiteral("/"), activeProcessorCount());
}

QMap<QString, int> summary()
{
    QMap<QString, int> result;
    result.insert(QStringLiteral("performanceCores"), performanceCoreCount());
    // The key is left out when the kernel has no such list, so a reader can tell "no second core
    // type" from a count of 0.
    if (const auto efficiency = hardware_detail::efficiencyCoresUnder(QStringLiteral("/")))
        result.insert(QStringLiteral("efficiencyCores"), *efficiency);
    return result;
}

ExportHardwareFacts machineFacts(const QString& root, std::optional<int> activeProcessors,
                                 std::optional<double> memoryBytes)
{
    ExportHardwareFacts facts;
    // The clamps keep the core counts at 1 or more even for a caller's 0 or negative number. The
    // performance count may still exceed activeCores, as the kernel's list ignores this process's
    // affinity.
    facts.activeCores = std::max(1, activeProcessors.value_or(activeProcessorCount()));
    facts.totalCores = facts.activeCores;
    facts.performanceCores = std::max(1, hardware_detail::performanceCoresUnder(root, facts.activeCores));
    facts.efficiencyCores = std::max(0, hardware_detail::efficiencyCoresUnder(root).value_or(0));
    facts.chipName = chipName(hardware_detail::cpuBrandUnder(root));
    facts.hardwareModel = hardware_detail::modelUnder(root);
    if (memoryBytes) {
        facts.memoryGB = physicalMemoryGBFor(*memoryBytes);
        // This figure keeps its fraction while memoryGB is rounded: 17716740096 bytes give 16.5
        // here and 17 there.
        facts.memoryGiB = std::max(0.0, *memoryBytes / 1073741824.0);
    } else {
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long pageSize = sysconf(_SC_PAGESIZE);
        // Both factors become double before the multiplication, because the product could overflow
        // where long has 32 bits. A failed query counts as 0 bytes.
        const double bytes = pages > 0 && pageSize > 0 ? double(pages) * double(pageSize) : 0.0;
        facts.memoryGB = physicalMemoryGBFor(bytes);
        facts.memoryGiB = bytes / 1073741824.0;
    }
    return facts;
}

int workerCountFor(int jobs, int storedSetting, int performanceCores, int activeProcessors)
{
    int workers = 0;
    // The automatic choice leaves one core free from four upwards: 8 cores give 7 workers, 4 give
    // 3, but 3 still give 3. A stored number is capped by the active processors instead.
    if (storedSetting < 1)
        workers = performanceCores >= 4 ? performanceCores - 1 : std::max(performanceCores, 1);
    else
        workers = std::min(storedSetting, activeProcessors);
    // There are never more workers than jobs, and the outer maximum keeps 1 even for no jobs. A
    // stored 16 on 8 processors with 3 jobs goes from 8 to 3.
    return std::max(1, std::min(workers, jobs));
}

int exportWorkerCount(int jobs, const QSettings& store)
{
    bool ok = false;
    int stored = store.value(QStringLiteral("export.workerCount"), 0).toInt(&ok);
    if (!ok)
        stored = 0;
    return workerCountFor(jobs, stored, performanceCoreCount(), activeProcessorCount());
}

QString cpuBrand()
{
    return hardware_detail::cpuBrandUnder(QStringLiteral("/"));
}

QString chipName(const QString& brand)
{
    QString text = brand.trimmed();
    if (text.isEmpty())
        return Localization::text("settings.performance.hardware.unknownChip", "This computer",
                                  "Fallback processor name when the CPU model can't be read");
    if (text.startsWith(QLatin1String("Apple")))
        return text;
    text.remove(QStringLiteral("(R)"));
    text.remove(QStringLiteral("(TM)"));
    // The longer suffix is looked for first, otherwise the word "CPU" would stay in the name:
    // "X(R) 100 CPU @ 3.20GHz" becomes "X 100".
    int cut = text.indexOf(QStringLiteral(" CPU @"));
    if (cut < 0)
        cut = text.indexOf(QStringLiteral(" @ "));
    if (cut >= 0)
        text = text.left(cut);
    // Repeated because one pass only shortens a run of spaces; four spaces become two, then one.
    while (text.contains(QStringLiteral("  ")))
        text.replace(QStringLiteral("  "), QStringLiteral(" "));
    int begin = 0, end = int(text.size());
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(text.at(begin)))
        ++begin;
    while (end > begin && blank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

int physicalMemoryGBFor(double bytes)
{
    if (bytes <= 0)
        return 0;
    return int(std::round(bytes / 1073741824.0));
}

int physicalMemoryGB()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    return physicalMemoryGBFor(double(pages) * double(pageSize));
}

QString model()
{
    return hardware_detail::modelUnder(QStringLiteral("/"));
}

QString sysctlString(const QString& name)
{
    // Slashes and empty segments such as "a..b" do not match, so turning the dots into slashes
    // yields a plain path below /proc/sys.
    static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9_]+(\\.[A-Za-z0-9_-]+)*$"));
    if (!valid.match(name).hasMatch())
        return {};
    QByteArray bytes = hardware_detail::readSmallFile(QStringLiteral("/proc/sys/") + QString(name).replace(QLatin1Char('.'), QLatin1Char('/')));
    if (bytes.isEmpty())
        return {};
    const int zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    const int newline = bytes.indexOf('\n');
    if (newline >= 0)
        bytes.truncate(newline);
    return QString::fromUtf8(bytes);
}

}
