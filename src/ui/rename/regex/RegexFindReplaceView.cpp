/*
 * Builds the two-column find and replace panel and keeps its widgets in step with one settings
 * binding. The constructor creates and wires the widgets, then retranslate() fills in the texts
 * and refresh() copies the settings into the fields, switches and sheets. The error, the match
 * summary and the hovered symbol's help are stored as optional texts, and a change to one of them
 * ends in updateHints(), which decides what the hint lines show. Chip clicks go the other way:
 * insertCheatSheetToken() types into the field, or writes to the binding when there is no field to
 * type into.
 */
#include "ui/rename/regex/RegexFindReplaceView.h"

#include "platform/Localization.h"
#include "ui/rename/basic/FieldBinding.h"
#include "ui/components/Symbols.h"
#include "ui/rename/regex/CaretTextField.h"
#include "ui/rename/regex/RenameInfoPopover.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

QString regexFindDefaultHint()
{
    return Localization::text("batchrename.regex.insert.hint", "Point at a symbol to see what it does.",
                              "Default hint shown under the Find field");
}

QString regexReplaceDefaultHint()
{
    return Localization::text("batchrename.regex.reference.groupHint",
                              "Use $1, $2\u2026 to reuse groups captured by ( ) in Find.",
                              "Hint about capture group references");
}

// Captions are 1.5 pt smaller than the parent's font but never under 7 pt: a 13 pt font gives
// 11.5, an 8 pt font gives 7 rather than 6.5. A font sized in pixels reports -1 as its point size
// and so also ends at 7.
QLabel* regexHintLabel(QWidget* parent, const QString& name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    // Hints can quote pattern symbols and other literal characters, so the label must not detect
    // markup in them.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignTop | Qt::AlignLeading);
    QFont caption = label->font();
    caption.setPointSizeF(qMax(7.0, caption.pointSizeF() - 1.5));
    label->setFont(caption);
    return label;
}

} // namespace

// The first text that is set wins: error, then symbol help, then summary, then the default. What
// counts is whether the optional holds a value, not whether the text is empty, so an empty summary
// gives a blank line instead of the default hint. Callers pass nullopt to mean "nothing to show".
RegexFindReplaceView::FindHint RegexFindReplaceView::chooseFindHint(const std::optional<QString>& errorMessage,
                                                                    const std::optional<QString>& hoveredHelp,
                                                                    const std::optional<QString>& matchSummary)
{
    if (errorMessage)
        return {FindHintKind::error, *errorMessage};
    if (hoveredHelp)
        return {FindHintKind::symbolHelp, *hoveredHelp};
    if (matchSummary)
        return {FindHintKind::matchSummary, *matchSummary};
    return {FindHintKind::defaultHint, regexFindDefaultHint()};
}

// The Replace side has only two states, since errors and match summaries appear under Find. The
// default is looked up at each call, so it follows the interface language.
QString RegexFindReplaceView::replaceHintText(const std::optional<QString>& hoveredHelp)
{
    return hoveredHelp.value_or(regexReplaceDefaultHint());
}

RegexFindReplaceView::RegexFindReplaceView(Binding<FindReplaceConfig> config, std::optional<QString> errorMessage,
                                           std::optional<QString> matchSummary, QWidget* parent)
    : QWidget(parent), m_config(std::move(config)), m_errorMessage(std::move(errorMessage)),
      m_matchSummary(std::move(matchSummary))
{
    setObjectName(QStringLiteral("batchrename.regex.panel"));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(0);

    // Both columns come from this one recipe. The medium weight is meant for the box title, but
    // child widgets inherit the font of their box, which is why the fields and hints get their
    // weight set back further down.
    auto makeColumn = [this](const QString& name) {
        auto* box = new QGroupBox(this);
        box->setObjectName(name);
        QFont header = box->font();
        header.setWeight(QFont::Medium);
        box->setFont(header);
        auto* stack = new QVBoxLayout(box);
        stack->setContentsMargins(8, 8, 8, 8);
        stack->setSpacing(12);
        return std::pair{box, stack};
    };

    // Find column.
    auto [findBox, findStack] = makeColumn(QStringLiteral("batchrename.regex.findColumn"));
    m_findBox = findBox;
    QFont plain = font();
    // The callback stores the line edit it is handed in m_fields.find, where
    // insertCheatSheetToken() looks for it. That member is a QPointer, so it turns null by itself
    // when the line edit is destroyed.
    m_findField = new CaretTextField(
        fieldBinding(m_config, &FindReplaceConfig::find), {}, true, [this](QLineEdit* field) { m_fields.find = field; }, findBox);
    m_findField->setObjectName(QStringLiteral("batchrename.field.find"));
    m_findField->setFixedHeight(22);
    findStack->addWidget(m_findField);

    auto* findHints = new QVBoxLayout;
    findHints->setSpacing(4);
    m_findHintLine = new QWidget(findBox);
    m_findHintLine->setObjectName(QStringLiteral("batchrename.regex.findHintLine"));
    // A minimum, not a fixed height: a one-line hint keeps at least this much room, while a long
    // error can still wrap and make the line taller.
    m_findHintLine->setMinimumHeight(hintLineMinHeight);
    auto* hintRow = new QHBoxLayout(m_findHintLine);
    hintRow->setContentsMargins(0, 0, 0, 0);
    hintRow->setSpacing(4);
    m_findHintIcon = new QLabel(m_findHintLine);
    m_findHintIcon->setObjectName(QStringLiteral("batchrename.regex.errorIcon"));
    m_findHintIcon->setPixmap(
        Symbols::icon(Symbols::Symbol::WarningTriangleFill, QString(), QColor(255, 59, 48)).pixmap(QSize(12, 12)));
    m_findHintIcon->setAlignment(Qt::AlignTop);
    m_findHint = regexHintLabel(m_findHintLine, QStringLiteral("batchrename.regex.findHint"));
    hintRow->addWidget(m_findHintIcon, 0, Qt::AlignTop);
    hintRow->addWidget(m_findHint, 1);
    findHints->addWidget(m_findHintLine);
    m_findSheet = new RegexCheatSheet(RegexToken::findTokens(), findBox);
    findHints->addWidget(m_findSheet);
    findStack->addLayout(findHints);
    // Takes up the spare height, so the options row stays at the bottom of the box however tall
    // the panel gets.
    findStack->addStretch(1);

    auto* options = new QHBoxLayout;
    options->setSpacing(16);
    m_useRegex = new QCheckBox(findBox);
    m_useRegex->setObjectName(QStringLiteral("batchrename.toggle.useRegex"));
    m_useRegex->setFont(plain);
    m_matchCase = new QCheckBox(findBox);
    m_matchCase->setObjectName(QStringLiteral("batchrename.toggle.matchCase"));
    m_matchCase->setFont(plain);
    options->addWidget(m_useRegex);
    options->addWidget(m_matchCase);
    options->addSpacing(8);
    options->addStretch(1);
    m_infoButton = new RegexInfoButton(findBox);
    options->addWidget(m_infoButton);
    findStack->addLayout(options);

    // Replace column.
    auto [replaceBox, replaceStack] = makeColumn(QStringLiteral("batchrename.regex.replaceColumn"));
    m_replaceBox = replaceBox;
    m_replaceField = new CaretTextField(
        fieldBinding(m_config, &FindReplaceConfig::replace), {}, false, [this](QLineEdit* field) { m_fields.replace = field; }, replaceBox);
    m_replaceField->setObjectName(QStringLiteral("batchrename.field.replace"));
    m_replaceField->setFixedHeight(22);
    replaceStack->addWidget(m_replaceField);
    auto* replaceHints = new QVBoxLayout;
    replaceHints->setSpacing(4);
    m_replaceHint = regexHintLabel(replaceBox, QStringLiteral("batchrename.regex.replaceHint"));
    m_replaceHint->setMinimumHeight(hintLineMinHeight);
    replaceHints->addWidget(m_replaceHint);
    m_replaceSheet = new RegexCheatSheet(RegexToken::replaceTokens(), replaceBox);
    replaceHints->addWidget(m_replaceSheet);
    replaceStack->addLayout(replaceHints);
    replaceStack->addStretch(1);

    // Undoes the medium weight inherited from the group boxes. Only the weight changes here, so
    // the smaller size that regexHintLabel() gave the hints is kept.
    for (QWidget* w : {static_cast<QWidget*>(m_findField), static_cast<QWidget*>(m_replaceField),
                       static_cast<QWidget*>(m_findHint), static_cast<QWidget*>(m_replaceHint)}) {
        QFont f = w->font();
        f.setWeight(QFont::Normal);
        w->setFont(f);
    }

    // Equal column stretch shares the width evenly, and the expanding policies with the row
    // stretch make both boxes fill the full height together.
    grid->addWidget(findBox, 0, 0);
    grid->addWidget(replaceBox, 0, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    findBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    replaceBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    grid->setRowStretch(0, 1);

    // Both sheets share the same three slots. The slots tell the sides apart by the token's target
    // or by the column that sheetLeft carries, not by the sender.
    for (RegexCheatSheet* sheet : {m_findSheet, m_replaceSheet}) {
        connect(sheet, &RegexCheatSheet::chipHovered, this, &RegexFindReplaceView::chipHovered);
        connect(sheet, &RegexCheatSheet::sheetLeft, this, &RegexFindReplaceView::sheetLeft);
        connect(sheet, &RegexCheatSheet::chipClicked, this, &RegexFindReplaceView::insertCheatSheetToken);
    }
    for (auto [toggle, field] : {std::pair{m_useRegex, &FindReplaceConfig::useRegex},
                                 std::pair{m_matchCase, &FindReplaceConfig::matchCase}}) {
        // Listens to clicked, not toggled: clicked is not emitted by setChecked(), so when
        // refresh() moves a switch to match the settings, nothing is written back. The refresh()
        // after the write also turns the cheat sheets on or off with the new value.
        connect(toggle, &QCheckBox::clicked, this, [this, field](bool on) {
            fieldBinding(m_config, field).set(on);
            refresh();
        });
    }
    connect(m_infoButton, &QToolButton::clicked, this, &RegexFindReplaceView::openInfo);
    connect(&Localization::shared(), &Localization::languageChanged, this, &RegexFindReplaceView::retranslate);

    setTabOrder(m_findField, m_replaceField);
    // Both calls touch nearly every widget, so they have to stay after the last one is created.
    // The binding's values reach the switches and sheets for the first time in refresh().
    retranslate();
    refresh();
}

// An error takes the Find hint line at once, even while a symbol is hovered. Passing nullopt
// clears it and lets the next text in the order of chooseFindHint() through.
void RegexFindReplaceView::setErrorMessage(const std::optional<QString>& message)
{
    m_errorMessage = message;
    updateHints();
}

// The summary is stored even when it can't be seen yet. It appears once there is neither an error
// nor a hovered Find symbol.
void RegexFindReplaceView::setMatchSummary(const std::optional<QString>& summary)
{
    m_matchSummary = summary;
    updateHints();
}

// Works from one copy of the settings, so the switches and both sheets reflect the same state. It
// only moves values from the binding to the widgets and can be called repeatedly;
// insertCheatSheetToken() and the switch handlers call it after their own writes.
void RegexFindReplaceView::refresh()
{
    const FindReplaceConfig config = m_config.get();
    m_findField->updateFromBinding();
    m_replaceField->updateFromBinding();
    if (m_useRegex->isChecked() != config.useRegex)
        m_useRegex->setChecked(config.useRegex);
    if (m_matchCase->isChecked() != config.matchCase)
        m_matchCase->setChecked(config.matchCase);
    m_findSheet->setRegexEnabled(config.useRegex);
    m_replaceSheet->setRegexEnabled(config.useRegex);
    updateHints();
}

// Only the hovered side's help is replaced; the other column keeps its text. Moving from chip to
// chip overwrites the help directly, and it is cleared only when the pointer leaves the whole
// sheet, so the default hint does not flash up between two chips.
void RegexFindReplaceView::chipHovered(const RegexToken& token)
{
    if (!m_config.get().useRegex)
        return;
    if (token.target == RegexToken::Target::find)
        m_hoveredFindHelp = token.help();
    else
        m_hoveredReplaceHelp = token.help();
    updateHints();
}

// Unlike chipHovered(), this does not ask whether regular expressions are on, so help stored
// before they were switched off still goes away when the pointer leaves.
void RegexFindReplaceView::sheetLeft(RegexToken::Target column)
{
    if (column == RegexToken::Target::find)
        m_hoveredFindHelp.reset();
    else
        m_hoveredReplaceHelp.reset();
    updateHints();
}

// The one place that writes the hint labels. It derives everything from the stored optionals, so
// callers change their own member first and then call this.
void RegexFindReplaceView::updateHints()
{
    const FindHint hint = chooseFindHint(m_errorMessage, m_hoveredFindHelp, m_matchSummary);
    const bool error = hint.kind == FindHintKind::error;
    // A hidden widget takes no room in the row, so without an error the text starts at the left
    // edge.
    m_findHintIcon->setVisible(error);
    m_findHint->setText(hint.text);
    // An error is shown in the normal text colour, while the other hints use the paler placeholder
    // colour.
    m_findHint->setForegroundRole(error ? QPalette::WindowText : QPalette::PlaceholderText);
    // The error and the summary are read out; the symbol help and the default are not.
    switch (hint.kind) {
    case FindHintKind::error:
        m_findHintLine->setAccessibleName(hint.text);
        m_findHint->setAccessibleName(hint.text);
        // The label's object name changes with its state, so a lookup by name finds it under
        // "batchrename.regex.error" only while an error shows. Code that needs the label in any
        // state should use findHintLabel().
        m_findHint->setObjectName(QStringLiteral("batchrename.regex.error"));
        break;
    case FindHintKind::matchSummary:
        m_findHint->setAccessibleName(hint.text);
        m_findHint->setObjectName(QStringLiteral("batchrename.regex.matchCount"));
        break;
    default:
        m_findHint->setAccessibleName(QString());
        m_findHint->setObjectName(QStringLiteral("batchrename.regex.findHint"));
        break;
    }
    m_replaceHint->setText(replaceHintText(m_hoveredReplaceHelp));
    m_replaceHint->setForegroundRole(QPalette::PlaceholderText);
}

// Types into the live field when there is one and edits the settings directly otherwise. A field
// that has focus keeps its caret and selection; one without focus gets the symbol at its end. With
// "IMG_01" and "01" selected in a focused field, inserting "\d" gives "IMG_\d"; without focus it
// gives "IMG_01\d".
void RegexFindReplaceView::insertCheatSheetToken(const RegexToken& token)
{
    QLineEdit* field = token.target == RegexToken::Target::replace ? m_fields.replace.data() : m_fields.find.data();
    // With no line edit there is no caret, so the symbol is appended to the stored text: "abc"
    // becomes "abc\d". The write bypasses the widgets, hence the refresh().
    if (!field) {
        const Binding<QString> text = fieldBinding(
            m_config, token.target == RegexToken::Target::replace ? &FindReplaceConfig::replace : &FindReplaceConfig::find);
        text.set(text.get() + token.insert);
        refresh();
        return;
    }
    // Has to be read before setFocus(), after which the field would appear to have been in use all
    // along.
    const bool wasEditing = field->hasFocus();
    if (!wasEditing)
        field->setFocus(Qt::OtherFocusReason);
    if (!wasEditing) {
        // insert() replaces a selection, so one left over in an unfocused field is dropped first
        // to keep its text.
        field->deselect();
        field->setCursorPosition(int(field->text().size()));
    }
    // Replaces the selection and leaves the caret after the inserted text;
    // the field reports the change to its binding like typing.
    field->insert(token.insert);
}

// False until the first openInfo(), because the popover is only created then, and false again
// whenever it is hidden.
bool RegexFindReplaceView::showInfo() const
{
    return m_infoPopover && m_infoPopover->isVisible();
}

// One popover is created on first use and then reused. Its texts are set on each call, so they
// match the current language, and set before showUnder(), which measures them to place the frame.
// If it is already open, it stays where it is.
void RegexFindReplaceView::openInfo()
{
    if (!m_infoPopover)
        m_infoPopover = new RenameInfoPopover(this);
    m_infoPopover->setContent(RegexInfoTexts::title(), RegexInfoTexts::body());
    if (!m_infoPopover->isVisible())
        m_infoPopover->showUnder(m_infoButton);
}

void RegexFindReplaceView::retranslate()
{
    // The number stays outside the translated text, so translators only deal with the bare word.
    m_findBox->setTitle(QStringLiteral("1. ")
                        + Localization::text("batchrename.section.find", "Find", "Find column header"));
    m_replaceBox->setTitle(QStringLiteral("2. ")
                           + Localization::text("batchrename.section.replace", "Replace", "Replace column header"));
    m_findField->setPlaceholderText(
        Localization::text("batchrename.field.find.placeholder", "Text or pattern", "Find field placeholder"));
    m_findField->setAccessibleName(
        Localization::text("batchrename.field.find.a11y", "Text or pattern to find", "Find field a11y label"));
    m_replaceField->setPlaceholderText(
        Localization::text("batchrename.field.replace.placeholder", "Replacement", "Replace field placeholder"));
    m_replaceField->setAccessibleName(
        Localization::text("batchrename.field.replace.a11y", "Replacement text", "Replace field a11y label"));
    m_useRegex->setText(Localization::text("batchrename.regex.option.useRegex", "Regular expression", "Use regex option"));
    m_useRegex->setAccessibleDescription(
        Localization::text("batchrename.regex.option.useRegex.hint",
                           "Treats the Find text as a search pattern instead of literal text.", "Use regex toggle hint"));
    m_matchCase->setText(Localization::text("batchrename.regex.option.matchCase", "Match case", "Match case option"));
    m_matchCase->setAccessibleDescription(
        Localization::text("batchrename.regex.option.matchCase.hint",
                           "When off, uppercase and lowercase letters are treated as the same.", "Match case toggle hint"));
    m_infoButton->retranslate();
    // The default hints are translated texts too, and they are fetched again only through this
    // call.
    updateHints();
}
