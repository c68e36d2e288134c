/*
 * Each builder returns null whatever state it is given, so a caller must handle a missing widget
 * for each place.
 */
#include "ui/rename/BatchRenameModeSlots.h"

#include "ui/rename/BatchRenameState.h"

#include <QWidget>

namespace BatchRenameModeSlots {

QWidget* makeBasicModeContent(BatchRenameState&, QWidget*)
{
    return nullptr;
}

QWidget* makeRegexModeContent(BatchRenameState&, QWidget*)
{
    return nullptr;
}

QWidget* makeEnhanceWithAIButton(BatchRenameState&, QWidget*)
{
    return nullptr;
}

} // namespace BatchRenameModeSlots
