/*
 * Turns the refusal thrown by the destination check into a returned value; other exceptions
 * propagate.
 */
#include "ui/export/ExportSavePanelValidator.h"

std::optional<DestinationRefusedError> ExportSavePanelValidator::validate(const QString& chosenPath) const
{
    try {
        SavePanelValidator::validateDestination(chosenPath);
    } catch (const DestinationRefusedError& refusal) {
        return refusal;
    }
    return std::nullopt;
}
