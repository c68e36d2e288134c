#include "export/HardwareInfo.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

TEST(HardwareInfoTest, WorkerCountFollowsCoresSettingAndJobs)
{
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
    QSettings store(dir.filePath("prefs.ini"), QSettings::IniFormat);
    const int active = HardwareInfo::activeProcessorCount();
    EXPECT_GE(HardwareInfo::exportWorkerCount(100, store), 1);
    store.setValue("export.workerCount", 1);
    EXPECT_EQ(HardwareInfo::exportWorkerCount(100, store), 1);
    store.setValue("export.workerCount", 1000);
    EXPECT_EQ(HardwareInfo::exportWorkerCount(100000, store), active);
    store.setValue("export.workerCount", "not a number");
    EXPECT_EQ(HardwareInfo::exportWorkerCount(100, store),
              HardwareInfo::workerCountFor(100, 0, HardwareInfo::performanceCoreCount(), active));
}

TEST(HardwareInfoTest, ChipNameShortensBrandTexts)
{
    const std::pair<QString, QString> cases[] = {
        {"Intel(R) Core(TM) i7-8700B CPU @ 3.20GHz", "Intel Core i7-8700B"},
        {"  AMD Ryzen 7 5800X @ 3.8GHz\n", "AMD Ryzen 7 5800X"},
        {"Intel(R) Xeon(R)  Gold  6130", "Intel Xeon Gold 6130"},
        {"Apple M2 Pro  ", "Apple M2 Pro"},
        {"", "This Mac"},
        {" \n\t", "This Mac"},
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
    EXPECT_EQ(HardwareInfo::physicalMemoryGBFor(17179869184.0), 16);
    EXPECT_EQ(HardwareInfo::physicalMemoryGBFor(0), 0);
    EXPECT_EQ(HardwareInfo::physicalMemoryGBFor(1.5 * 1073741824.0), 2);
    EXPECT_GE(HardwareInfo::physicalMemoryGB(), 0);
    EXPECT_EQ(HardwareInfo::sysctlString("kernel.ostype"), "Linux");
    EXPECT_EQ(HardwareInfo::sysctlString("no.such.parameter"), "");
    EXPECT_EQ(HardwareInfo::sysctlString("../../etc/passwd"), "");
}

TEST(HardwareInfoTest, CpuListsAreCounted)
{
    EXPECT_EQ(HardwareInfo::countCpuList("0-7,16,18-19\n"), 11);
    EXPECT_EQ(HardwareInfo::countCpuList("3"), 1);
    EXPECT_EQ(HardwareInfo::countCpuList(""), 0);
    EXPECT_EQ(HardwareInfo::countCpuList("7-3"), std::nullopt);
    EXPECT_EQ(HardwareInfo::countCpuList("a-b"), std::nullopt);
}
