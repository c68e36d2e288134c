#pragma once

// Facts about the machine (processor cores, brand, model, memory) and how
// many encode jobs an export runs at once. Every call reads the system anew.
//
// On Linux the core counts come from the process's CPU affinity and, on
// hybrid processors, from the kernel's "cpu_core"/"cpu_atom" device lists in
// /sys; the brand from /proc/cpuinfo; the model from the DMI product name.

#include "platform/ExportHardwareFacts.h"

#include <QMap>
#include <QSettings>
#include <QString>

#include <optional>

namespace HardwareInfo {

// Logical processors of the fastest core type: the "cpu_core" list of a
// hybrid processor when the kernel exposes one, else every processor this
// process may run on.
int performanceCoreCount();
// Processors this process may run on (sched_getaffinity, else sysconf).
int activeProcessorCount();
// "performanceCores" always; "efficiencyCores" only where the kernel reports
// a second core type (its count, 0 included).
QMap<QString, int> summary();
// Parallel jobs for `jobs` pieces of work under the "export.workerCount"
// preference of `store` (absent, 0 or negative: automatic). Always 1 or more.
int exportWorkerCount(int jobs, const QSettings& store);
// The rule itself, with the machine's facts given.
int workerCountFor(int jobs, int storedSetting, int performanceCores, int activeProcessors);

QString cpuBrand();
// A short display name of a brand text (the "(R)"/"(TM)" marks and the clock
// suffix removed); the localised "This computer" for an empty one.
QString chipName(const QString& brand);
// Physical memory in whole gibibytes, rounded half away from zero.
int physicalMemoryGB();
int physicalMemoryGBFor(double bytes);
// The machine model text (DMI product name); empty when unknown.
QString model();
// A kernel parameter by its dotted name ("kernel.ostype" reads
// /proc/sys/kernel/ostype), up to its first zero byte or line end; empty
// text for a name the system does not know.
QString sysctlString(const QString& name);

// Every fact at once, the files read under `root` ("/" for this machine; a
// folder laid out like it in tests). `activeProcessors` and `memoryBytes`
// are the machine's own when not given.
ExportHardwareFacts machineFacts(const QString& root = QStringLiteral("/"),
                                 std::optional<int> activeProcessors = std::nullopt,
                                 std::optional<double> memoryBytes = std::nullopt);

// Counts the processors of a kernel CPU list text such as "0-7,16,18-19";
// none when the text is not such a list.
std::optional<int> countCpuList(const QString& list);

}
