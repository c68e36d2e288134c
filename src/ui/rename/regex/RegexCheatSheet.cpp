/*
 * Offers regular-expression tokens as a grid of small buttons and supplies the texts that explain
 * them. Two fixed lists hold the tokens for Find and for Replace; a sheet makes one chip for each
 * token it is given and passes hovers and clicks on as signals, inserting nothing itself. The
 * sheet's height follows from its width: heightForWidth and layoutChips both take the column count
 * from columnsFor and must go on doing so, or the chips would not fit the height asked for. Tokens
 * keep the key and English text of their help, which is translated when asked for.
 */
#include "ui/rename/regex/RegexCheatSheet.h"

#include "platform/Localization.h"
#include "ui/components/MonospaceFont.h"
#include "ui/components/Symbols.h"

#include <QEnterEvent>
#include <QFontDatabase>
#include <QGraphicsOpacityEffect>

#include <cmath>

// Looked up on each call, because the token lists are built once and outlive a language change. A
// token without a key has no help.
QString RegexToken::help() const
{
    return helpKey ? Localization::text(helpKey, helpEnglish, "regex token help") : QString();
}

const QList<RegexToken>& RegexToken::findTokens()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. Label and inserted text differ where the label is only a pattern: "{n}" inserts
    // "{2}", and "( )" inserts "()".
    static const QList<RegexToken> tokens = [] {
        struct Row {
            const char* key;
            const char* label;
            const char* insert;
            const char* help;
        };
        const Row rows[] = {
            {"batchrename.regex.tok.digit", "\\d", "\\d", "Any digit (0\u20139)"},
            {"batchrename.regex.tok.word", "\\w", "\\w", "Any letter, digit or underscore"},
            {"batchrename.regex.tok.space", "\\s", "\\s", "Any whitespace"},
            {"batchrename.regex.tok.any", ".", ".", "Any single character"},
            {"batchrename.regex.tok.plus", "+", "+", "One or more of the previous"},
            {"batchrename.regex.tok.star", "*", "*", "Zero or more of the previous"},
            {"batchrename.regex.tok.opt", "?", "?", "Optional (zero or one)"},
            {"batchrename.regex.tok.start", "^", "^", "Start of the name"},
            {"batchrename.regex.tok.end", "$", "$", "End of the name"},
            {"batchrename.regex.tok.group", "( )", "()", "Capture group \u2014 reuse as $1"},
            {"batchrename.regex.tok.set", "[ ]", "[]", "Any one of a set of characters"},
            {"batchrename.regex.tok.or", "|", "|", "Either the left or right side"},
            {"batchrename.regex.tok.digits", "\\d+", "\\d+", "One or more digits"},
            {"batchrename.regex.tok.spaces", "\\s+", "\\s+", "One or more spaces"},
            {"batchrename.regex.tok.optSpaces", "\\s*", "\\s*", "Optional spaces"},
            {"batchrename.regex.tok.anyText", ".*", ".*", "Any text"},
            {"batchrename.regex.tok.negSet", "[^]", "[^]", "Anything except these characters"},
            {"batchrename.regex.tok.repeatN", "{n}", "{2}", "Repeat exactly this many times"},
            {"batchrename.regex.tok.repeatNM", "{n,m}", "{1,3}", "Repeat between these amounts"},
            {"batchrename.regex.tok.dot", "\\.", "\\.", "A real dot"},
            {"batchrename.regex.tok.separators", "[-._]", "[-._]", "Common file-name separators"},
        };
        QList<RegexToken> list;
        for (const Row& row : rows)
            list << RegexToken{QString::fromUtf8(row.label), QString::fromUtf8(row.insert), row.key, row.help,
                               Target::find};
        return list;
    }();
    return tokens;
}

const QList<RegexToken>& RegexToken::replaceTokens()
{
    static const QList<RegexToken> tokens = [] {
        struct Row {
            const char* key;
            const char* label;
            const char* help;
        };
        const Row rows[] = {
            {"batchrename.regex.tok.group1", "$1", "First captured group"},
            {"batchrename.regex.tok.group2", "$2", "Second captured group"},
            {"batchrename.regex.tok.group3", "$3", "Third captured group"},
            {"batchrename.regex.tok.group0", "$0", "The whole match"},
            {"batchrename.regex.tok.emdash", "\u2014", "Em dash \u2014 common title separator"},
            {"batchrename.regex.tok.endash", "\u2013", "En dash \u2013 for ranges"},
        };
        QList<RegexToken> list;
        // The label is also the inserted text. The two dashes are not ASCII, so the conversion has
        // to be from UTF-8.
        for (const Row& row : rows)
            list << RegexToken{QString::fromUtf8(row.label), QString::fromUtf8(row.label), row.key, row.help,
                               Target::replace};
        return list;
    }();
    return tokens;
}

RegexChip::RegexChip(RegexToken token, QWidget* parent) : QPushButton(parent), m_token(std::move(token))
{
    setObjectName(QStringLiteral("batchrename.regex.chip"));
    setText(m_token.label);
    QFont mono = MonospaceFont::font(QFont());
    // Two points below the button's font but at least 7: 10 pt gives 8, 8 pt gives 7.
    mono.setPointSizeF(qMax(7.0, font().pointSizeF() - 2));
    setFont(mono);
    retranslate();
    connect(&Localization::shared(), &Localization::languageChanged, this, &RegexChip::retranslate);
    // The class's own constant, not QWidget's getter of that name; the sheet uses the same
    // constant as its row height.
    setMinimumHeight(minimumHeight);
    // A click leaves the focus where it was, for instance in the field whose caret marks the place
    // to insert.
    setFocusPolicy(Qt::TabFocus);
    setAutoDefault(false);
}

void RegexChip::retranslate()
{
    setToolTip(m_token.help());
    // The translation places %@ where its grammar needs the token, so the chip \d is spoken in
    // English as "Insert \d".
    setAccessibleName(Localization::text("batchrename.regex.chip.a11y", "Insert %@", "Cheatsheet chip a11y label")
                          .replace(QLatin1String("%@"), m_token.label));
    setAccessibleDescription(m_token.help());
}

// Leaving is reported by the sheet as a whole, so crossing the gap between two chips does not
// count as leaving.
void RegexChip::enterEvent(QEnterEvent* event)
{
    QPushButton::enterEvent(event);
    emit hovered(m_token);
}

RegexCheatSheet::RegexCheatSheet(const QList<RegexToken>& tokens, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("batchrename.regex.cheatSheet"));
    // The first token decides for the whole sheet, so a list should hold tokens of one target
    // only; an empty list counts as Find.
    m_column = tokens.isEmpty() ? RegexToken::Target::find : tokens.first().target;
    for (const RegexToken& token : tokens) {
        auto* chip = new RegexChip(token, this);
        connect(chip, &RegexChip::hovered, this, &RegexCheatSheet::chipHovered);
        // Captures a copy of the token, since the list passed in may be gone by the time of the
        // click.
        connect(chip, &QPushButton::clicked, this, [this, token] { emit chipClicked(token); });
        m_chips << chip;
    }
    m_dim = new QGraphicsOpacityEffect(this);
    m_dim->setOpacity(1.0);
    // The widget takes ownership of the effect. Setting another one would delete it and leave
    // m_dim dangling.
    setGraphicsEffect(m_dim);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Without this flag a layout would not ask heightForWidth, and the rows added in a narrow
    // sheet would get no room.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAttribute(Qt::WA_Hover);
}

// Compares labels, not inserted texts: "{n}" finds its chip, "{2}" finds none and gives null.
RegexChip* RegexCheatSheet::chip(const QString& label) const
{
    for (RegexChip* chip : m_chips) {
        if (chip->token().label == label)
            return chip;
    }
    return nullptr;
}

// Columns n fit when n minimum widths and n - 1 gaps are within the width, which comes to n <=
// (width + gap) / (minimum + gap). With a minimum of 100 and a gap of 10, for instance, 320 gives
// 330 / 110 = 3. At least 1 is returned, so callers can divide by it.
int RegexCheatSheet::columnsFor(int width)
{
    return qMax(1, (width + gap) / (minimumColumnWidth + gap));
}

// The opacity only changes the look; disabling the sheet also disables its chips.
void RegexCheatSheet::setRegexEnabled(bool on)
{
    m_dim->setOpacity(on ? 1.0 : 0.4);
    setEnabled(on);
}

double RegexCheatSheet::opacity() const
{
    return m_dim->opacity();
}

int RegexCheatSheet::heightForWidth(int width) const
{
    // Without this, no rows would give a height of minus one gap.
    if (m_chips.isEmpty())
        return 0;
    const int columns = columnsFor(width);
    // Rounds up, so a part-filled row counts: the 21 Find tokens in 6 columns give 26 / 6 = 4
    // rows.
    const int rows = int((m_chips.size() + columns - 1) / columns);
    return rows * RegexChip::minimumHeight + (rows - 1) * gap;
}

QSize RegexCheatSheet::sizeHint() const
{
    // Six columns of minimum width with their five gaps, for which columnsFor gives exactly 6.
    const int width = 6 * minimumColumnWidth + 5 * gap;
    return QSize(width, heightForWidth(width));
}

QSize RegexCheatSheet::minimumSizeHint() const
{
    // As narrow as one column; the height is the one it takes at its
    // hinted width: narrower, it grows by its height for the width it gets
    // (a minimum height of one column of all the chips would push what
    // stands below the sheet out of the window at any width).
    return QSize(minimumColumnWidth, heightForWidth(sizeHint().width()));
}

void RegexCheatSheet::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutChips();
}

void RegexCheatSheet::layoutChips()
{
    const int columns = columnsFor(width());
    // The width left after the gaps is shared evenly, so the columns fill the sheet.
    const double cellWidth = double(width() - (columns - 1) * gap) / columns;
    for (qsizetype i = 0; i < m_chips.size(); ++i) {
        const int column = int(i % columns);
        const int row = int(i / columns);
        // Rounds both edges from their exact positions, so rounding errors do not add up and the
        // last column ends at the sheet's edge. With a gap of 6, for instance, 3 columns in 320 px
        // run 0 to 103, 109 to 211 and 217 to 320.
        const int left = int(std::lround(column * (cellWidth + gap)));
        const int right = int(std::lround(column * (cellWidth + gap) + cellWidth));
        m_chips[i]->setGeometry(left, row * (RegexChip::minimumHeight + gap), right - left, RegexChip::minimumHeight);
    }
}

void RegexCheatSheet::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    // Sends the column along, so a listener to both sheets can tell which one was left.
    emit sheetLeft(m_column);
}

RegexInfoButton::RegexInfoButton(QWidget* parent) : QToolButton(parent)
{
    setObjectName(QStringLiteral("batchrename.regex.infoButton"));
    setAutoRaise(true);
    setIcon(Symbols::icon(Symbols::Symbol::InfoCircle, QStringLiteral("help-about"), Symbols::secondary(palette())));
    setIconSize(QSize(16, 16));
    setFixedSize(28, 28);
    setFocusPolicy(Qt::TabFocus);
    retranslate();
}

// Has to be called again after a language change, as the constructor makes no connection for it.
void RegexInfoButton::retranslate()
{
    setToolTip(Localization::text("batchrename.regex.info.tooltip", "What is a regular expression?", "Regex info tooltip"));
    setAccessibleName(Localization::text("batchrename.regex.info.a11y", "About regular expressions", "Regex info a11y label"));
}

QString RegexInfoTexts::title()
{
    return Localization::text("batchrename.regex.info.title", "Regular expressions", "Regex info popover title");
}

// Looked up anew on each call, so a popover filled after a language change gets the new text.
QString RegexInfoTexts::body()
{
    return Localization::text(
        "batchrename.regex.info.body",
        "A regular expression is a search pattern: instead of exact words, you describe the shape of the text to "
        "match. For example \\d means \u201cany digit\u201d, and ( ) captures a part you can reuse in Replace as "
        "$1.\n\nTurn on Regular expression, type a pattern in Find and the result in Replace \u2014 the preview "
        "updates live. A broken pattern is flagged and changes nothing.",
        "Regex info popover body");
}
