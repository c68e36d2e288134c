#pragma once

#include <sys/types.h>

// The modes new files get.
namespace FileModes {

// This process's file mode creation mask, read without changing it (from
// /proc/self/status; 022 when that cannot be read).
mode_t processUmask();

// The mode of a new ordinary file: 0666 less the mask (0644 for the usual 022).
mode_t newFileMode();

} // namespace FileModes
