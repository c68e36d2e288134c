#include "ui/rename/BatchRenameModeSlots.h"

#include "ui/rename/BatchRenameState.h"
#include "ui/rename/basic/CleanupOptionsView.h"
#include "ui/rename/basic/FormatSectionView.h"
#include "ui/rename/regex/EnhanceWithAIButton.h"
#include "ui/rename/regex/RegexFindReplaceView.h"

#include <QGridLayout>
#include <QWidget>

namespace BatchRenameModeSlots {

QWidget* makeBasicModeContent(BatchRenameState& state, QWidget* parent)
{
    auto* content = new QWidget(parent);
    content->setObjectName(QStringLiteral("batchrename.basicContent"));
    auto* grid = new QGridLayout(content);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(0);
    auto* cleanup = new CleanupOptionsView(state.optionsBinding(), content);
    auto* format = new FormatSectionView(state.formatTemplateBinding(), state.numberingConfigBinding(), true, content);
    grid->addWidget(cleanup, 0, 0);
    grid->addWidget(format, 0, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    QObject::connect(&state, &BatchRenameState::optionsChanged, cleanup, &CleanupOptionsView::refresh);
    QObject::connect(&state, &BatchRenameState::formatTemplateChanged, format, &FormatSectionView::refresh);
    QObject::connect(&state, &BatchRenameState::numberingConfigChanged, format, &FormatSectionView::refresh);
    return content;
}

QWidget* makeRegexModeContent(BatchRenameState& state, QWidget* parent)
{
    auto* panel =
        new RegexFindReplaceView(state.findReplaceBinding(), state.regexError(), state.matchSummaryText(), parent);
    QObject::connect(&state, &BatchRenameState::findReplaceChanged, panel, &RegexFindReplaceView::refresh);
    QObject::connect(&state, &BatchRenameState::previewChanged, panel, [&state, panel] {
        panel->setErrorMessage(state.regexError());
        panel->setMatchSummary(state.matchSummaryText());
    });
    return panel;
}

QWidget* makeEnhanceWithAIButton(BatchRenameState& state, QWidget* parent)
{
    auto* button =
        new EnhanceWithAIButton(state.isEnhancingWithAI(), state.aiEnhanceErrorMessage(),
                                state.cachedAIUnsupportedReason(), [&state] { state.startAIEnhancement(); }, parent);
    QObject::connect(&state, &BatchRenameState::aiStateChanged, button, [&state, button] {
        button->setRunning(state.isEnhancingWithAI());
        button->setErrorMessage(state.aiEnhanceErrorMessage());
    });
    QObject::connect(&state, &BatchRenameState::previewChanged, button, [&state, button] {
        button->setOverrideDisabledReason(state.cachedAIUnsupportedReason());
    });
    return button;
}

} // namespace BatchRenameModeSlots
