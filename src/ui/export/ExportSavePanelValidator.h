#pragma once

// The check of the place chosen in the export's save dialog. A Qt file
// dialog offers no hook to refuse a choice while it is open, so the start
// flow checks the accepted path here and opens the dialog again with the
// refusal: the root folder, the system folders and read-only volumes are
// refused (no write permission, code 513, with the folder).

#include "export/SavePanelValidator.h"

#include <QString>

#include <optional>

class ExportSavePanelValidator {
public:
    // None when a build may be saved at `chosenPath`; otherwise the refusal.
    std::optional<DestinationRefusedError> validate(const QString& chosenPath) const;
};
