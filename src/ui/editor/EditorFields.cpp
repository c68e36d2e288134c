/*
 * Supplies the input widgets of the editor's sections and the numeric filter for their number
 * fields. Both widget kinds redraw outline and placeholder in restyle, which runs on text changes,
 * on focus changes and when a placeholder is set. Outside values go in through showText, which
 * leaves an equal text alone.
 */
#include "ui/editor/EditorFields.h"

#include "ui/components/EditorFieldStyles.h"
#include "ui/mainwindow/TextEditorScrollResetter.h"

#include <QLabel>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

// Walks the text by grapheme, so `limit` counts visible characters and not QChars: "a1b2c3" with a
// limit of 2 gives "12".
QString numericFilter(const QString& text, int limit)
{
    QString kept;
    int count = 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (count < limit) {
        const qsizetype end = finder.toNextBoundary();
        // The finder returns -1 past the last boundary, and at once for an empty text.
        if (end < 0)
            break;
        const QString cluster = text.mid(start, end - start);
        start = end;
        // Read as UTF-32, so a digit outside the basic plane is judged as one code point and not
        // as half a surrogate pair.
        const char32_t first = cluster.toUcs4().value(0);
        const QChar::Category category = QChar::category(first);
        if (category == QChar::Number_DecimalDigit || category == QChar::Number_Letter
            || category == QChar::Number_Other) {
            // The whole cluster is kept, with any combining marks on the digit.
            kept += cluster;
            ++count;
        }
    }
    return kept;
}

// ------------------------------------------------------------------ single line

EditorLineField::EditorLineField(const QString& identifier, QWidget* parent) : EditorStyledField<QLineEdit>(parent)
{
    setObjectName(identifier);
    connect(this, &QLineEdit::textChanged, this, &EditorLineField::restyle);
    // No signal has fired yet, so the first look has to be applied by hand.
    restyle();
}

void EditorLineField::showText(const QString& text)
{
    // Setting an equal text would still move the cursor and clear the undo history.
    if (this->text() != text)
        setText(text);
}

void EditorLineField::restyle()
{
    EditorTextFieldStyle {hasFocus()}.apply(this);
    PlaceholderStyle {m_placeholder, text().isEmpty() && !hasFocus(), Qt::AlignLeft | Qt::AlignVCenter,
                      QMargins(8, 0, 0, 0), font()}
        .apply(this);
}

// ------------------------------------------------------------------ multi-line

EditorTextArea::EditorTextArea(const QString& identifier, QWidget* parent) : EditorStyledField<QPlainTextEdit>(parent)
{
    setObjectName(identifier);
    setFixedHeight(225);
    // Tab moves on to the next field instead of typing a tab character.
    setTabChangesFocus(true);
    // Scrolled back to the top when first shown and whenever focus leaves.
    new TextEditorScrollResetter(this, true);
    connect(this, &QPlainTextEdit::textChanged, this, &EditorTextArea::restyle);
    restyle();
}

void EditorTextArea::showText(const QString& text)
{
    // setPlainText signals textChanged even for an equal text, so without this test the change
    // handlers would run for nothing.
    if (toPlainText() != text)
        setPlainText(text);
}

void EditorTextArea::restyle()
{
    EditorTextEditorStyle {hasFocus()}.apply(this);
    PlaceholderStyle {m_placeholder, toPlainText().isEmpty() && !hasFocus(), Qt::AlignLeft | Qt::AlignTop,
                      QMargins(16, 10, 12, 0), font()}
        .apply(this);
    // The area is many lines tall: a longer placeholder wraps instead of running past its edge.
    if (QLabel* placeholder = EditorFieldDecorations::placeholder(this))
        placeholder->setWordWrap(true);
}

// ------------------------------------------------------------------ group

EditorFieldGroup::EditorFieldGroup(QWidget* control, QWidget* parent, bool singleLineLabel) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    m_label = new QLabel(this);
    m_label->setContentsMargins(6, 0, 0, 0);
    m_label->setWordWrap(!singleLineLabel);
    // The buddy lets the mnemonic in the label's text move focus to the control.
    m_label->setBuddy(control);
    column->addWidget(m_label);
    control->setParent(this);
    column->addWidget(control);
}
