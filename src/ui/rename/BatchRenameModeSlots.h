#pragma once

// The places of the batch rename screen that the mode sections fill. The
// screen asks these builders for its Basic tab (the cleanup options and the
// chapter-name format section, side by side), its Regex tab (the find and
// replace panel) and the Enhance with AI button in the "3. Before & After"
// header, each time it builds its controls (at opening and after a change of
// the interface language). A builder gives the widget to place, parented to
// `parent` and bound to `state`, or none: the place then stays empty and the
// screen runs on the state's starting values.

class BatchRenameState;
class QWidget;

namespace BatchRenameModeSlots {

QWidget* makeBasicModeContent(BatchRenameState& state, QWidget* parent);
QWidget* makeRegexModeContent(BatchRenameState& state, QWidget* parent);
QWidget* makeEnhanceWithAIButton(BatchRenameState& state, QWidget* parent);

} // namespace BatchRenameModeSlots
