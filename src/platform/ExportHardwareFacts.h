#pragma once

// The machine facts the diagnostic log, the speed test and its view model
// show and use. The export's own hardware service provides them once it is
// wired in (installProvider); until then a local reading of the machine
// stands in: every core counts as a performance core, no efficiency cores.

#include <QString>

#include <functional>

struct ExportHardwareFacts {
    int performanceCores = 1;
    int efficiencyCores = 0;
    int activeCores = 1;   // processors available to the process
    int totalCores = 1;    // processors configured in the machine
    QString chipName;
    QString hardwareModel; // may be empty
    int memoryGB = 0;
    double memoryGiB = 0;

    // The current facts (the installed provider's, else the local reading).
    static ExportHardwareFacts current();
    static void installProvider(std::function<ExportHardwareFacts()> provider);
    static bool hasProvider();
    static ExportHardwareFacts localReading();

    // Parallel encoders that "Auto" means: one core kept free from four cores on.
    static int automaticWorkerCount(int performanceCores);
    // The "export.workerCount" preference (below 1: automatic), at most the active cores.
    static int exportWorkerCount();
};
