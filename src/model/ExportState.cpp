/*
 * Names the current case by using the variant's index into an array ordered like the alternatives
 * of Case.
 */
#include "model/ExportState.h"

QString ExportState::caseName() const
{
    static const char* const names[] = {"progress", "completed", "error", "metadataProgress",
                                        "metadataCompleted", "idle", "savePanel"};
    // Stops the build when the counts differ; a changed order goes unnoticed.
    static_assert(std::size(names) == std::variant_size_v<Case>);
    return QString::fromLatin1(names[m_case.index()]);
}
