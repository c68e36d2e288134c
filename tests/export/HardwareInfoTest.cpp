/*
 * Checks how many workers an export gets and how the machine is described, on any Linux computer.
 * Rules that take plain numbers or texts are held to fixed results, while calls that read the
 * running machine are held to lower bounds or to agreement with each other, since their values
 * differ between computers. Between the two, machineFacts is pointed at small folder trees that
 * imitate /proc and /sys, with the processor count and memory passed in, so whole machines can be
 * described without owning them.
 */
#include "export/HardwareInfo.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace hardware_test {

// Writes `files` (path under the root -> content) into a fresh folder laid out like /.
void writeTree(const QTemporaryDir& root, const QList<std::pair<QString, QByteArray>>& files)
{
    for (const auto& [path, content] : files) {
        // Joined without a separator, so each path must begin with a slash; without one the file
        // would land beside the temporary folder instead of in it.
        const QString full = root.path() + path;
        // Creates all missing parents and also succeeds when they exist, so several files can
        // share a folder.
        QDir().mkpath(QFileInfo(full).path());
        QFile f(full);
        // Leaves only this helper: the calling test goes on with an incomplete tree, and its own
        // checks then fail too.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << full.toStdString();
        // The content is flushed when f goes out of scope at the end of each turn, before any
        // reader opens the file.
        f.write(content);
    }
}

} // namespace hardware_test

TEST(HardwareInfoTest, WorkerCountFollowsCoresSettingAndJobs)
{
    // The stored setting is 0 or less for automatic. Automatic keeps a core free with 8 or 4 cores
    // (7 and 3 workers) but not with 3 or 1, and the result is then held between 1 and the number
    // of jobs.
    struct Case { int jobs, stored, performance, active, expected; };
    const Case cases[] = {
        {20, 0, 8, 8, 7},   // automatic leaves one core free
        {20, 0, 4, 4, 3},
        {20, 0, 3, 3, 3},
        {20, 0, 1, 1, 1},
        {2, 0, 8, 8, 2},    // never more jobs than work
        {0, 0, 8, 8, 1},    // never zero
        {40, 16, 10, 10, 10}, // a setting never exceeds the active processors
        {40, 2, 10, 10, 2},
        {40, -3, 8, 8, 7},  // negative means automatic
        {40, 0, 0, 0, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HardwareInfo::workerCountFor(c.jobs, c.stored, c.performance, c.active), c.expected)
            << c.jobs << " jobs, setting " << c.stored << ", " << c.performance << " cores";
}

TEST(HardwareInfoTest, WorkerCountReadsThePreference)
{
    QTemporaryDir dir;
    // Settings in a temporary file keep the user's own preferences out of the result and
    // unchanged.
    QSettings store(dir.filePath("prefs.ini"), QSettings::IniFormat);
    const int active = HardwareInfo::activeProcessorCount();
    EXPECT_GE(HardwareInfo::exportWorkerCount(100, store), 1);
    store.setValue("export.workerCount", 1);
    EXPECT_EQ(HardwareInfo::exportWorkerCount(100, store), 1);
    store.setValue("export.workerCount", 1000);
    // The job count is far above the stored 1000, so the active processors are the only limit that
    // can apply, even on a very large machine.
    EXPECT_EQ(HardwareInfo::exportWorkerCount(100000, store), active);
    store.setValue("export.workerCount", "not a number");
    // Text that is no number counts as 0, automatic. The expected value is worked out from this
    // machine's cores, as no fixed number would hold everywhere.
    EXPECT_EQ(HardwareInfo::exportWorkerCount(100, store),
              HardwareInfo::workerCountFor(100, 0, HardwareInfo::performanceCoreCount(), active));
}

TEST(HardwareInfoTest, ChipNameShortensBrandTexts)
{
    // The (R) and (TM) marks go, as does the tail from "CPU" or "@" on, and runs of spaces become
    // one. A text with nothing but white space gets the same fallback name as an empty one.
    const std::pair<QString, QString> cases[] = {
        {"Intel(R) Core(TM) i7-8700B CPU @ 3.20GHz", "Intel Core i7-8700B"},
        {"  AMD Ryzen 7 5800X @ 3.8GHz\n", "AMD Ryzen 7 5800X"},
        {"Intel(R) Xeon(R)  Gold  6130", "Intel Xeon Gold 6130"},
        {"Apple M2 Pro  ", "Apple M2 Pro"},
        {"Intel(R) Core(TM) i7-9750H CPU @ 2.60GHz", "Intel Core i7-9750H"},
        {"", "This computer"},
        {" \n\t", "This computer"},
    };
    for (const auto& [brand, expected] : cases)
        EXPECT_EQ(HardwareInfo::chipName(brand), expected) << brand.toStdString();
}

TEST(HardwareInfoTest, MachineFactsAreReadFromTheSystem)
{
    EXPECT_GE(HardwareInfo::performanceCoreCount(), 1);
    EXPECT_GE(HardwareInfo::activeProcessorCount(), 1);
    const auto summary = HardwareInfo::summary();
    EXPECT_EQ(summary.value("performanceCores"), HardwareInfo::performanceCoreCount());
    // 17179869184 is 16 * 2^30 bytes, so the unit is 1024-based; 1.5 units below round up to 2.
    EXPECT_EQ(HardwareInfo::physicalMemoryGBFor(17179869184.0), 16);
    EXPECT_EQ(HardwareInfo::physicalMemoryGBFor(0), 0);
    EXPECT_EQ(HardwareInfo::physicalMemoryGBFor(1.5 * 1073741824.0), 2);
    // Zero is allowed, because it stands for memory that could not be read.
    EXPECT_GE(HardwareInfo::physicalMemoryGB(), 0);
    // The kernel's text ends in a newline, which must be gone from the result. Unknown names, and
    // names that are paths, give an empty text.
    EXPECT_EQ(HardwareInfo::sysctlString("kernel.ostype"), "Linux");
    EXPECT_EQ(HardwareInfo::sysctlString("no.such.parameter"), "");
    EXPECT_EQ(HardwareInfo::sysctlString("../../etc/passwd"), "");
}

TEST(HardwareInfoTest, CpuListsAreCounted)
{
    // 8 for 0-7, 1 for 16 and 2 for 18-19 make 11; the newline that ends such system files is
    // ignored.
    EXPECT_EQ(HardwareInfo::countCpuList("0-7,16,18-19\n"), 11);
    EXPECT_EQ(HardwareInfo::countCpuList("3"), 1);
    EXPECT_EQ(HardwareInfo::countCpuList(""), 0);
    // No value, unlike the 0 of an empty list, lets a caller tell a malformed list from one
    // without processors.
    EXPECT_EQ(HardwareInfo::countCpuList("7-3"), std::nullopt);
    EXPECT_EQ(HardwareInfo::countCpuList("a-b"), std::nullopt);
}

TEST(HardwareInfoTest, MachineFactsOfAHybridAndAPlainMachine)
{
    QTemporaryDir hybrid;
    hardware_test::writeTree(hybrid, {
        {"/proc/cpuinfo", "processor\t: 0\nvendor_id\t: GenuineIntel\n"
                          "model name\t: 13th Gen Intel(R) Core(TM) i9-13900K\nflags\t\t: fpu\n\n"
                          "processor\t: 1\nmodel name\t: 13th Gen Intel(R) Core(TM) i9-13900K\n"},
        {"/sys/devices/cpu_core/cpus", "0-15\n"},
        {"/sys/devices/cpu_atom/cpus", "16-23\n"},
        {"/sys/class/dmi/id/product_name", "Tower 7000\n"},
    });
    // The active count is the one passed in, while the two core types come from the lists: 0-15 is
    // 16 and 16-23 is 8, together the 24 given.
    const ExportHardwareFacts big = HardwareInfo::machineFacts(hybrid.path(), 24, 64.0 * 1073741824.0);
    EXPECT_EQ(big.activeCores, 24);
    EXPECT_EQ(big.performanceCores, 16);
    EXPECT_EQ(big.efficiencyCores, 8);
    EXPECT_EQ(big.chipName, "13th Gen Intel Core i9-13900K");
    EXPECT_EQ(big.hardwareModel, "Tower 7000");
    EXPECT_EQ(big.memoryGB, 64);

    // No core-type lists, no DMI product name, no brand.
    QTemporaryDir plain;
    hardware_test::writeTree(plain, {{"/proc/cpuinfo", "processor\t: 0\nmodel name\t: \n"}});
    // Without core-type lists all 8 processors count as performance cores, and 7.6 units of memory
    // round to 8.
    const ExportHardwareFacts small = HardwareInfo::machineFacts(plain.path(), 8, 7.6 * 1073741824.0);
    EXPECT_EQ(small.activeCores, 8);
    EXPECT_EQ(small.performanceCores, 8);
    EXPECT_EQ(small.efficiencyCores, 0);
    EXPECT_EQ(small.chipName, "This computer");
    EXPECT_EQ(small.hardwareModel, "");
    EXPECT_EQ(small.memoryGB, 8);

    // An Intel brand string is cleaned; memory that cannot be read is 0.
    QTemporaryDir laptop;
    hardware_test::writeTree(laptop, {{"/proc/cpuinfo", "model name\t: Intel(R) Core(TM) i7-9750H CPU @ 2.60GHz\n"},
                                      {"/sys/devices/cpu_core/cpus", "garbage"}});
    // The slash after the root must make no difference to the paths read below it.
    const ExportHardwareFacts old = HardwareInfo::machineFacts(laptop.path() + "/", 12, 0.0);
    EXPECT_EQ(old.chipName, "Intel Core i7-9750H");
    EXPECT_EQ(old.performanceCores, 12); // an unreadable list counts every processor
    EXPECT_EQ(old.memoryGB, 0);

    // This machine: the same reader as the export's worker count.
    const ExportHardwareFacts here = HardwareInfo::machineFacts();
    EXPECT_EQ(here.performanceCores, HardwareInfo::performanceCoreCount());
    EXPECT_EQ(here.activeCores, HardwareInfo::activeProcessorCount());
    EXPECT_EQ(here.memoryGB, HardwareInfo::physicalMemoryGB());
    EXPECT_EQ(here.hardwareModel, HardwareInfo::model());
}
