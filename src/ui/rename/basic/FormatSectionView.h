#pragma once

#include "titles/ChapterFormatTemplate.h"
#include "ui/components/MinimalistDropdowns.h"
#include "ui/rename/basic/TemplateBuilderWrapper.h"

#include <QGroupBox>
#include <QPointer>

class NumberingConfigView;
class QLabel;
class QVBoxLayout;
class VariablesPaletteView;

// "2. Chapter Name Format": the template builder, the variables palette and
// the chapter-number settings. It edits the screen's template and numbering
// settings through bindings. A palette click inserts at the builder's caret
// (or appends while the builder's coordinator is not yet known); a change of
// the numbering settings is carried into every chapter-number and
// chapter-count variable of the template.
class FormatSectionView : public QGroupBox {
    Q_OBJECT
public:
    FormatSectionView(Binding<ChapterFormatTemplate> formatTemplate, Binding<NumberingConfig> numberingConfig,
                      bool stretchToFill, QWidget* parent = nullptr);

    // Reads both bindings again after the host changed them.
    void refresh();

    TemplateBuilderWrapper* templateBuilder() const { return m_builder; }
    VariablesPaletteView* variablesPalette() const { return m_palette; }
    NumberingConfigView* numbering() const { return m_numbering; }
    TemplateBuilderWrapper::Coordinator* templateCoordinator() const { return m_templateCoordinator; }
    bool stretchToFill() const { return m_stretchToFill; }

    // The palette's insertion handler.
    void addVariable(const FormatVariable& variable);

    // `tokens` with every chapter-number and chapter-count variable carrying `config`.
    static QList<FormatToken> tokensWithNumbering(const QList<FormatToken>& tokens, const NumberingConfig& config);

private:
    void numberingChanged(const NumberingConfig& config);
    void retranslate();

    Binding<ChapterFormatTemplate> m_template;
    Binding<NumberingConfig> m_numberingConfig;
    bool m_stretchToFill = true;
    QPointer<TemplateBuilderWrapper::Coordinator> m_templateCoordinator;
    NumberingConfig m_lastNumbering;
    QLabel* m_header = nullptr;
    TemplateBuilderWrapper* m_builder = nullptr;
    VariablesPaletteView* m_palette = nullptr;
    NumberingConfigView* m_numbering = nullptr;
};
