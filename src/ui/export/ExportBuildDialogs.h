#pragma once

// The standard panels and alerts of the build road: file and folder dialogs
// opening in the given folder, and message boxes whose texts follow a change
// of the interface language while they are open.

#include "ui/export/ExportBuildEnvironment.h"

#include <memory>

std::shared_ptr<ExportBuildDialogs> makeStandardExportBuildDialogs();
