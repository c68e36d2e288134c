/*
 * Shows the title cleanup options as eight checkboxes, and beside the last one a picker for the
 * letter case style. One static table drives everything: the constructor builds a line of widgets
 * per row, refresh() copies the option values into the checkboxes, and retranslate() fills in the
 * texts. A click writes one field through the binding and then calls refresh(), so the widgets
 * show what the binding holds. Checkboxes are matched to rows by index, so the table order and the
 * list order have to stay the same.
 */
#include "ui/rename/basic/CleanupOptionsView.h"

#include "platform/Localization.h"
#include "ui/rename/basic/FieldBinding.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// One row ties an option field, through a pointer to member, to its texts and its checkbox. The
// same loop can therefore read or write any option without naming it. The identifier becomes the
// checkbox's objectName, which toggle() searches for, so it has to be unique among the rows.
struct CleanupRow {
    bool BatchRenameOptions::*field;
    const char* labelKey;
    const char* labelDefault;
    const char* exampleKey; // null: the row has no example
    const char* exampleDefault;
    const char* hintKey;
    const char* hintDefault;
    const char* identifier;
};

// The eight toggles, in order; groups: rows 0-1, 2-5, 6-7.
const CleanupRow cleanupRows[] = {
    {&BatchRenameOptions::removeRepeatedBeginning, "batchrename.option.removeRepeatedBeginning",
     "Remove repeated beginning", "batchrename.example.chapterPrefix", "Chapter 1, \u2026",
     "batchrename.option.removeRepeatedBeginning.hint", "Removes repeated text at the start including chapter labels",
     "batchrename.toggle.removeRepeatedBeginning"},
    {&BatchRenameOptions::removeRepeatedEnd, "batchrename.option.removeRepeatedEnd", "Remove repeated end",
     "batchrename.example.partSuffix", "\u2026 , Part 1", "batchrename.option.removeRepeatedEnd.hint",
     "Removes repeated text at the end including chapter labels", "batchrename.toggle.removeRepeatedEnd"},
    {&BatchRenameOptions::removeNumericPrefix, "batchrename.option.removeNumericPrefix",
     "Remove numbers at the beginning", "batchrename.example.numericPrefix", "01, 1., 001 \u2026",
     "batchrename.option.removeNumericPrefix.hint", "Removes numbers at the beginning like 01, Track 3",
     "batchrename.toggle.removeNumericPrefix"},
    {&BatchRenameOptions::removeTrailingNumbers, "batchrename.option.removeTrailingNumbers",
     "Remove numbers at the end", "batchrename.example.trailingNumbers", "\u2026 , 01",
     "batchrename.option.removeTrailingNumbers.hint", "Removes numbers at the end like Title 001",
     "batchrename.toggle.removeTrailingNumbers"},
    {&BatchRenameOptions::removeBracketContents, "batchrename.option.removeBracketContents", "Remove text in brackets",
     "batchrename.example.bracketContents", "(\u2026), [\u2026]", "batchrename.option.removeBracketContents.hint",
     "Removes any text inside parentheses or square brackets", "batchrename.toggle.removeBracketContents"},
    {&BatchRenameOptions::removeAllBrackets, "batchrename.option.removeAllBrackets", "Remove all brackets",
     "batchrename.example.allBrackets", "( ), [ ], { }", "batchrename.option.removeAllBrackets.hint",
     "Strips bracket characters but keeps the text inside", "batchrename.toggle.removeAllBrackets"},
    {&BatchRenameOptions::normalizeWhitespace, "batchrename.option.normalizeWhitespace", "Remove double spaces",
     nullptr, nullptr, "batchrename.option.normalizeWhitespace.hint", "Replaces multiple spaces with single space",
     "batchrename.toggle.normalizeWhitespace"},
    {&BatchRenameOptions::changeCaseEnabled, "batchrename.option.changeCase", "Change letter case", nullptr, nullptr,
     "batchrename.option.changeCase.hint", "Enables letter case transformation", "batchrename.toggle.changeCase"},
};
// Taken from the table, so the loops in refresh() and retranslate() follow when a row is added.
// The inner group ends in the constructor are plain numbers and have to be adjusted by hand.
constexpr int cleanupRowCount = int(std::size(cleanupRows));

// Used both when the picker is built and in retranslate(); the text is looked up on each call, so
// it follows the current language.
QString capitalizationPickerLabel()
{
    return Localization::text("batchrename.picker.capitalization.label", "Capitalization style");
}

} // namespace

QList<BatchRenameOptions::CapitalizationStyle> CleanupOptionsView::offeredStyles()
{
    using Style = BatchRenameOptions::CapitalizationStyle;
    return {Style::titleCase, Style::sentenceCase, Style::lowercase, Style::uppercase};
}

CleanupOptionsView::CleanupOptionsView(Binding<BatchRenameOptions> options, QWidget* parent)
    : QGroupBox(parent), m_options(std::move(options))
{
    setObjectName(QStringLiteral("batchrename.section.cleanup"));
    // Child widgets inherit the font of the group box. The medium weight is meant for the title,
    // which is why each checkbox, example and picker below gets a normal weight of its own.
    QFont titleFont = font();
    titleFont.setWeight(QFont::Medium);
    setFont(titleFont);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(8, 8, 8, 8);
    stack->setSpacing(20);

    // Exclusive end rows of the groups. With eight rows the ends are 2, 6 and 8, which gives
    // groups of 2, 4 and 2 rows.
    const int groupEnds[] = {2, 6, cleanupRowCount};
    // Declared outside the group loop because each group goes on where the previous one stopped:
    // the second group starts at row 2, the third at row 6.
    int row = 0;
    for (int groupEnd : groupEnds) {
        auto* group = new QVBoxLayout;
        group->setSpacing(8);
        for (; row < groupEnd; ++row) {
            const CleanupRow& spec = cleanupRows[row];
            auto* line = new QHBoxLayout;
            line->setSpacing(spec.field == &BatchRenameOptions::changeCaseEnabled ? 8 : 6);
            auto* toggle = new QCheckBox(this);
            toggle->setObjectName(QString::fromLatin1(spec.identifier));
            QFont small = toggle->font();
            small.setWeight(QFont::Normal);
            toggle->setFont(small);
            line->addWidget(toggle);
            m_toggles << toggle;
            const auto field = spec.field;
            // The clicked signal comes from a user's click and not from setChecked(), so refresh()
            // can set the boxes without writing the options again.
            connect(toggle, &QCheckBox::clicked, this, [this, field](bool on) {
                fieldBinding(m_options, field).set(on);
                // Needed at once for the letter case row, whose value decides whether the picker
                // is enabled.
                refresh();
            });
            // Only rows with an example add a label, so m_examples is shorter than m_toggles: six
            // labels for eight rows. An index into one list is not an index into the other.
            if (spec.exampleKey) {
                line->addStretch(1);
                auto* example = new QLabel(this);
                example->setObjectName(QString::fromLatin1(spec.identifier) + QStringLiteral(".example"));
                QFont italic = small;
                italic.setItalic(true);
                example->setFont(italic);
                example->setForegroundRole(QPalette::PlaceholderText);
                line->addWidget(example);
                m_examples << example;
            }
            // This row is the only place where the picker is created. refresh() and retranslate()
            // use m_picker without a null check, so the table has to keep the changeCaseEnabled
            // row.
            if (spec.field == &BatchRenameOptions::changeCaseEnabled) {
                line->addStretch(1);
                m_picker = new CapitalizationPicker(
                    fieldBinding(m_options, &BatchRenameOptions::capitalization), offeredStyles(), [](const BatchRenameOptions::CapitalizationStyle& style) {
                        return BatchRenameOptions::localizedLabel(style);
                    },
                    capitalizationPickerLabel(), this);
                m_picker->setObjectName(QStringLiteral("batchrename.picker.capitalization"));
                m_picker->setFont(small);
                line->addWidget(m_picker);
            }
            group->addLayout(line);
        }
        stack->addLayout(group);
    }
    stack->addStretch(1);

    connect(&Localization::shared(), &Localization::languageChanged, this, &CleanupOptionsView::retranslate);
    // Both calls come last because they go through all the checkboxes and the picker, which have
    // to exist by then.
    retranslate();
    refresh();
}

// Compares the exact objectName, case included, and gives null when no row has that identifier, so
// callers have to check the result.
QCheckBox* CleanupOptionsView::toggle(const QString& identifier) const
{
    for (QCheckBox* toggle : m_toggles) {
        if (toggle->objectName() == identifier)
            return toggle;
    }
    return nullptr;
}

void CleanupOptionsView::refresh()
{
    // One copy of the options serves the whole pass, so all boxes show the same state.
    const BatchRenameOptions value = m_options.get();
    for (int i = 0; i < cleanupRowCount; ++i) {
        const bool on = value.*(cleanupRows[i].field);
        if (m_toggles[i]->isChecked() != on)
            m_toggles[i]->setChecked(on);
    }
    // Switching the case change off only disables the picker. The chosen style stays in the
    // options and is there again when the toggle is switched back on.
    m_picker->setEnabled(value.changeCaseEnabled);
    m_picker->refresh();
}

// Also supplies the first texts, since the constructor creates the checkboxes and example labels
// empty.
void CleanupOptionsView::retranslate()
{
    setTitle(QStringLiteral("1. ") + Localization::text("batchrename.section.cleanup", "Chapter Name Cleanup"));
    // Counts the example labels separately from the rows and moves on only at a row that has one.
    // If row 2 had no example, row 3 would take label 2.
    int example = 0;
    for (int i = 0; i < cleanupRowCount; ++i) {
        const CleanupRow& spec = cleanupRows[i];
        QCheckBox* toggle = m_toggles[i];
        toggle->setText(Localization::text(spec.labelKey, spec.labelDefault));
        toggle->setAccessibleDescription(Localization::text(spec.hintKey, spec.hintDefault));
        if (spec.exampleKey)
            m_examples[example++]->setText(Localization::text(spec.exampleKey, spec.exampleDefault));
    }
    m_picker->setAccessibleName(capitalizationPickerLabel());
    m_picker->refresh();
}
