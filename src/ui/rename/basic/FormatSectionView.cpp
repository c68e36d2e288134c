/*
 * Lets the user edit a chapter name template and the numbering settings that its variables carry,
 * both reached through bindings. A variable picked in the palette goes to addVariable(), which
 * hands it to the builder's coordinator or appends it to the template. An edit of the numbering
 * arrives as configEdited and runs refresh(), which first copies the new settings into the
 * template's variables and then lets the three child views read again.
 */
#include "ui/rename/basic/FormatSectionView.h"

#include "platform/Localization.h"
#include "ui/rename/basic/FieldBinding.h"
#include "ui/rename/basic/NumberingConfigView.h"
#include "ui/rename/basic/VariablesPaletteView.h"

#include <QLabel>
#include <QVBoxLayout>

FormatSectionView::FormatSectionView(Binding<ChapterFormatTemplate> formatTemplate,
                                     Binding<NumberingConfig> numberingConfig, bool stretchToFill, QWidget* parent)
    : QGroupBox(parent), m_template(std::move(formatTemplate)), m_numberingConfig(std::move(numberingConfig)),
      m_stretchToFill(stretchToFill)
{
    setObjectName(QStringLiteral("batchrename.section.format"));
    QFont titleFont = font();
    titleFont.setWeight(QFont::Medium);
    setFont(titleFont);
    // The starting point for the comparison in refresh(). Without it the first refresh() would
    // compare with a default configuration and could rewrite the template although nothing had
    // changed.
    m_lastNumbering = m_numberingConfig.get();

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(8, 8, 8, 8);
    stack->setSpacing(12);

    m_header = new QLabel(this);
    QFont plain = m_header->font();
    plain.setWeight(QFont::Normal);
    m_header->setFont(plain);
    m_header->setForegroundRole(QPalette::PlaceholderText);
    m_header->setWordWrap(true);
    stack->addWidget(m_header);

    // The builder sees only the token list; its writes go through fieldBinding, which keeps the
    // other fields of the template. The coordinator is held in a QPointer, which becomes null when
    // the object is destroyed, so addVariable() can test it.
    m_builder = new TemplateBuilderWrapper(
        fieldBinding(m_template, &ChapterFormatTemplate::tokens),
        [this](TemplateBuilderWrapper::Coordinator* coordinator) { m_templateCoordinator = coordinator; }, this);
    m_builder->setFont(plain);
    stack->addWidget(m_builder);

    m_palette = new VariablesPaletteView(
        m_numberingConfig, [this](const FormatVariable& variable) { addVariable(variable); }, this);
    stack->addSpacing(2);
    stack->addWidget(m_palette);

    m_numbering = new NumberingConfigView(m_numberingConfig, this);
    m_numbering->setFont(plain);
    connect(m_numbering, &NumberingConfigView::configEdited, this, &FormatSectionView::refresh);
    stack->addWidget(m_numbering);

    if (m_stretchToFill) {
        stack->addStretch(1);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    } else {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    connect(&Localization::shared(), &Localization::languageChanged, this, &FormatSectionView::retranslate);
    retranslate();
}

// Returns a new list with the same length and order. Given a text, a variable for which
// hasConfig() is true and another text, only the middle token is rebuilt with the new settings.
QList<FormatToken> FormatSectionView::tokensWithNumbering(const QList<FormatToken>& tokens,
                                                          const NumberingConfig& config)
{
    QList<FormatToken> result;
    result.reserve(tokens.size());
    for (const FormatToken& token : tokens) {
        if (token.kind == FormatToken::Kind::variable && token.variable.hasConfig()) {
            FormatVariable variable = token.variable;
            variable.config = config;
            result << FormatToken::makeVariable(variable);
        } else {
            result << token;
        }
    }
    return result;
}

void FormatSectionView::addVariable(const FormatVariable& variable)
{
    // With a coordinator the insertion is left to it, and the template is not touched here. The
    // path below changes the template itself and therefore has to refresh the views.
    if (m_templateCoordinator) {
        m_templateCoordinator->insertToken(FormatToken::makeVariable(variable));
        return;
    }
    ChapterFormatTemplate value = m_template.get();
    value.tokens << FormatToken::makeVariable(variable);
    m_template.set(value);
    refresh();
}

// Does not update the builder; refresh(), its caller, does that right afterwards.
void FormatSectionView::numberingChanged(const NumberingConfig& config)
{
    ChapterFormatTemplate value = m_template.get();
    value.tokens = tokensWithNumbering(value.tokens, config);
    m_template.set(value);
}

void FormatSectionView::refresh()
{
    const NumberingConfig numbering = m_numberingConfig.get();
    if (!(numbering == m_lastNumbering)) {
        // Stored before the template is written. If that write leads the host to call refresh()
        // again, the inner call finds equal settings and does not write a second time.
        m_lastNumbering = numbering;
        numberingChanged(numbering);
    }
    // Comes after the numbering has been carried over, so the builder reads tokens that already
    // hold the new settings.
    m_builder->updateFromBinding();
    m_palette->refresh();
    m_numbering->refresh();
}

void FormatSectionView::retranslate()
{
    setTitle(QStringLiteral("2. ") + Localization::text("batchrename.section.format", "Chapter Name Format",
                                                         "Format section header"));
    m_header->setText(Localization::text("format.builder.header", "Drag elements to build how chapter names will look",
                                         "Template builder header"));
}
