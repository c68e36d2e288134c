/*
 * Pills live in the QTextDocument as single U+FFFC characters whose character format carries the
 * variable, so a pill counts as one position in every index here. The free functions decide which
 * spaces an inserted pill needs, and both dropping and pasting a variable go through
 * insertTokenWithSpacing. A press on a pill records it in m_draggedRange, and the following drop
 * or paste takes that pill out before inserting the new one. Edits from elsewhere clear the
 * record, while the view's own edits raise m_editingItself to keep it until they are done.
 */
#include "ui/rename/basic/TemplateBuilderTextView.h"

#include "ui/rename/basic/FormatTokenAttachment.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

namespace {

bool templateIsPill(const QTextDocument* text, int index)
{
    return FormatTokenAttachment::at(text, index).has_value();
}

bool templateIsSpace(const QTextDocument* text, int index)
{
    return text->characterAt(index) == QLatin1Char(' ');
}

} // namespace

int templateTextLength(const QTextDocument* text)
{
    // characterCount() includes the closing paragraph separator, so an empty document reports 1
    // and gives 0 here.
    return text ? qMax(0, text->characterCount() - 1) : 0;
}

bool needsSpaceBeforeToken(int index, const QTextDocument* text)
{
    if (index < 1 || index > templateTextLength(text))
        return false;
    if (templateIsPill(text, index - 1))
        return true;
    return !templateIsSpace(text, index - 1);
}

bool needsSpaceAfterToken(int index, const QTextDocument* text)
{
    // At index 1 of "a b" the character before is a letter and the one after is a space, so a pill
    // there gets a space before it and none after.
    if (index >= templateTextLength(text))
        return true;
    if (templateIsPill(text, index))
        return true;
    return !templateIsSpace(text, index);
}

QString TokenAttachmentString::plainText() const
{
    QString text;
    if (spaceBefore)
        text += QLatin1Char(' ');
    text += FormatTokenAttachment::character;
    if (spaceAfter)
        text += QLatin1Char(' ');
    return text;
}

void TokenAttachmentString::insert(QTextCursor& cursor) const
{
    // The spaces are given an empty format explicitly. A space that took over a pill's format
    // would be read back by readTokens as one more variable.
    if (spaceBefore)
        cursor.insertText(QStringLiteral(" "), QTextCharFormat());
    cursor.insertText(QString(FormatTokenAttachment::character), FormatTokenAttachment(variable).charFormat());
    if (spaceAfter)
        cursor.insertText(QStringLiteral(" "), QTextCharFormat());
}

TokenAttachmentString makeTokenAttachmentString(const FormatVariable& variable, bool spaceBefore, bool spaceAfter)
{
    return TokenAttachmentString{variable, spaceBefore, spaceAfter};
}

int insertTokenWithSpacing(QTextDocument* text, int index, const FormatVariable& variable)
{
    // The index is limited first, so that both space checks and the insertion look at the same
    // place. Both checks also run before the text changes: at index 1 of "ab" they both say yes,
    // and the call returns 3.
    const int at = qBound(0, index, templateTextLength(text));
    const TokenAttachmentString pill =
        makeTokenAttachmentString(variable, needsSpaceBeforeToken(at, text), needsSpaceAfterToken(at, text));
    QTextCursor cursor(text);
    cursor.setPosition(at);
    pill.insert(cursor);
    return pill.length();
}

TemplateBuilderTextView::TemplateBuilderTextView(QWidget* parent) : QTextEdit(parent)
{
    setObjectName(QStringLiteral("format.templateBuilder"));
    PillAttachmentCell::install(document());
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setAcceptRichText(false);
    setLineWrapMode(QTextEdit::NoWrap);
    setWordWrapMode(QTextOption::NoWrap);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Tab moves the focus on instead of typing a tab character into the template.
    setTabChangesFocus(true);
    setFocusPolicy(Qt::ClickFocus);
    setContextMenuPolicy(Qt::NoContextMenu);
    setUndoRedoEnabled(true);

    // The application emits focusChanged after both widgets have had their focus events. The flag
    // raised in focusInEvent is therefore already set when the slot runs for the same change.
    connect(qApp, &QApplication::focusChanged, this, &TemplateBuilderTextView::focusChanged);
    // Any edit of the text makes a recorded drag source stale.
    connect(document(), &QTextDocument::contentsChange, this, [this](int, int removed, int added) {
        // performDrop and insertFromMimeData raise m_editingItself around their own edits and
        // clear the record themselves at the end.
        if (!m_editingItself && (removed || added))
            m_draggedRange.reset();
    });
}

int TemplateBuilderTextView::dropIndex(const QPoint& viewportPosition) const
{
    const int hit = cursorForPosition(viewportPosition).position();
    return qBound(0, hit, textLength());
}

int TemplateBuilderTextView::characterIndexAt(const QPoint& viewportPosition) const
{
    const int length = textLength();
    if (length == 0)
        return -1;
    QTextCursor cursor = cursorForPosition(viewportPosition);
    // cursorForPosition() yields the nearest gap between characters, not a character. If character
    // 3 spans x 30 to 40, a point at 37 gives gap 4, whose caret at 40 lies to the right of the
    // point, so the index steps back to 3. A point at 32 gives gap 3 and stays.
    int index = cursor.position();
    const QRect caret = cursorRect(cursor);
    if (viewportPosition.x() < caret.x() && index > 0)
        --index;
    return qBound(0, index, length - 1);
}

std::optional<FormatVariable> TemplateBuilderTextView::variableFrom(const QMimeData* data)
{
    const QString type = QString::fromLatin1(FormatVariable::pasteboardType);
    if (!data || !data->hasFormat(type))
        return std::nullopt;
    // Data of the right type may still fail to decode, and exceptions must not pass through Qt's
    // event handling, so any failure counts as carrying no variable.
    try {
        return FormatVariable::fromPasteboardData(data->data(type));
    } catch (...) {
        return std::nullopt;
    }
}

// The caller owns the returned object.
QMimeData* TemplateBuilderTextView::mimeDataFor(const FormatVariable& variable)
{
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(FormatVariable::pasteboardType), variable.pasteboardData());
    return data;
}

void TemplateBuilderTextView::focusInEvent(QFocusEvent* event)
{
    QTextEdit::focusInEvent(event);
    if (!m_hasAppeared) {
        // The first request for the focus is refused: once the change is
        // complete, the focus goes back where it came from.
        m_hasAppeared = true;
        m_refusingFocus = true;
    }
}

void TemplateBuilderTextView::focusChanged(QWidget* old, QWidget* now)
{
    if (!m_refusingFocus || now != this)
        return;
    // Lowered before the focus moves, because setFocus() and clearFocus() emit focusChanged again
    // and would re-enter this slot. `old` is null when no widget of the application had the focus
    // before; then the view just gives it up.
    m_refusingFocus = false;
    if (old && old != this && old->isVisible() && old->isEnabled())
        old->setFocus(Qt::OtherFocusReason);
    else
        clearFocus();
}

void TemplateBuilderTextView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Accepted rather than ignored, so the key does not travel on to a parent widget either.
        event->accept();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

void TemplateBuilderTextView::contextMenuEvent(QContextMenuEvent* event)
{
    event->accept();
}

void TemplateBuilderTextView::dragEnterEvent(QDragEnterEvent* event)
{
    if (!event->mimeData()->hasFormat(QString::fromLatin1(FormatVariable::pasteboardType))) {
        event->ignore();
        return;
    }
    // The action is a copy even for a pill of this view: performDrop removes the recorded source
    // itself, so the drag source must not be told to delete anything.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void TemplateBuilderTextView::dragMoveEvent(QDragMoveEvent* event)
{
    if (!event->mimeData()->hasFormat(QString::fromLatin1(FormatVariable::pasteboardType))) {
        event->ignore();
        return;
    }
    // The real caret follows the pointer to show where the pill will land. This discards the
    // selection made by the press, which is why the source is remembered in m_draggedRange and not
    // read from the selection. If this is the view's first focus, focusChanged hands it back and
    // the next move asks again.
    QTextCursor caret = textCursor();
    caret.setPosition(dropIndex(event->position().toPoint()));
    setTextCursor(caret);
    if (!hasFocus())
        setFocus(Qt::OtherFocusReason);
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void TemplateBuilderTextView::dragLeaveEvent(QDragLeaveEvent* event)
{
    // With the record gone, a pill that leaves the view and is then brought back is inserted as a
    // further pill, and its source stays.
    m_draggedRange.reset();
    m_clickedPillIndex.reset();
    event->accept();
}

void TemplateBuilderTextView::dropEvent(QDropEvent* event)
{
    // QTextEdit's own drop handling is not called, so the text changes through performDrop alone.
    // Both records are cleared whether or not the drop succeeds, so that a later release does not
    // move the caret by an old index.
    const auto variable = variableFrom(event->mimeData());
    const bool done = variable && performDrop(*variable, event->position().toPoint());
    m_draggedRange.reset();
    m_clickedPillIndex.reset();
    if (!done) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

std::optional<CharacterRange> TemplateBuilderTextView::validDraggedRange() const
{
    if (!m_draggedRange)
        return std::nullopt;
    const CharacterRange range = *m_draggedRange;
    // The bounds are checked before the document is asked for a pill at that position.
    if (range.length != 1 || range.location < 0 || range.location + range.length > textLength())
        return std::nullopt;
    if (!FormatTokenAttachment::at(document(), range.location))
        return std::nullopt;
    return range;
}

bool TemplateBuilderTextView::performDrop(const FormatVariable& variable, const QPoint& viewportPosition)
{
    // Worked out in positions of the text before the removal and corrected below once the source
    // pill is known.
    int drop = dropIndex(viewportPosition);
    QTextDocument* text = document();
    m_editingItself = true;
    QTextCursor batch(text);
    // Edit blocks nest per document, so the removal and the insertion, though made by other
    // cursors, become one undo step.
    batch.beginEditBlock();
    if (const auto dragged = validDraggedRange()) {
        const int length = textLength();
        const int s = dragged->location;
        const int n = dragged->length;
        // One neighbouring space goes with the pill, so no double space is left: the one after it,
        // or, for a pill at the very end, the one before it. With a pill at 2 in "a ● b" the
        // removal is {2, 2} and leaves "a b".
        CharacterRange removal{s, n};
        if (s + n < length) {
            if (templateIsSpace(text, s + n))
                removal = {s, n + 1};
        } else if (s >= 1 && templateIsSpace(text, s - 1)) {
            removal = {s - 1, n + 1};
        }
        // A drop behind the removed stretch moves left by its length; a drop inside it falls to
        // its start. For removal {2, 2}, a drop at 5 becomes 3 and a drop at 3 becomes 2.
        if (removal.location < drop)
            drop = removal.location + removal.length <= drop ? drop - removal.length : removal.location;
        QTextCursor remove(text);
        remove.setPosition(removal.location);
        remove.setPosition(removal.location + removal.length, QTextCursor::KeepAnchor);
        remove.removeSelectedText();
    }
    insertTokenWithSpacing(text, drop, variable);
    batch.endEditBlock();
    // Lowered after endEditBlock(), since the document holds back contentsChange until the
    // outermost block closes.
    m_editingItself = false;
    m_draggedRange.reset();
    return true;
}

void TemplateBuilderTextView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        const QPoint position = event->position().toPoint();
        const int index = characterIndexAt(position);
        if (index >= 0 && index < textLength() && FormatTokenAttachment::at(document(), index)) {
            m_draggedRange = CharacterRange{index, 1};
            // The pill is selected before the base class sees the press, because QTextEdit starts
            // a drag when a press lands on selected text. One press and move is thus enough to
            // drag a pill.
            QTextCursor selection = textCursor();
            selection.setPosition(index);
            selection.setPosition(index + 1, QTextCursor::KeepAnchor);
            setTextCursor(selection);
            m_clickedPillIndex = index;
        } else {
            m_clickedPillIndex.reset();
        }
    }
    QTextEdit::mousePressEvent(event);
}

void TemplateBuilderTextView::mouseReleaseEvent(QMouseEvent* event)
{
    // The base class runs first, as it may place the caret itself; a plain click on pill 3 then
    // ends with the caret at 4, just behind it.
    QTextEdit::mouseReleaseEvent(event);
    if (m_clickedPillIndex) {
        const int after = *m_clickedPillIndex + 1;
        if (after <= textLength()) {
            QTextCursor caret = textCursor();
            caret.setPosition(after);
            setTextCursor(caret);
        }
        m_clickedPillIndex.reset();
    }
    m_draggedRange.reset();
}

QMimeData* TemplateBuilderTextView::createMimeDataFromSelection() const
{
    const QTextCursor selection = textCursor();
    if (selection.hasSelection()) {
        // The first pill in the selection wins: copying "a ● b" carries that variable and none of
        // the text around it.
        for (int i = selection.selectionStart(); i < selection.selectionEnd(); ++i) {
            if (const auto pill = FormatTokenAttachment::at(document(), i))
                return mimeDataFor(pill->variable);
        }
    }
    auto* data = new QMimeData;
    // Pills never leave as text: the plain text skips them.
    QString plain = selection.selectedText();
    plain.remove(FormatTokenAttachment::character);
    plain.replace(QChar::ParagraphSeparator, QLatin1Char(' '));
    data->setText(plain);
    return data;
}

bool TemplateBuilderTextView::canInsertFromMimeData(const QMimeData* source) const
{
    if (variableFrom(source))
        return true;
    // Sources of URLs often offer them as text too, so URLs are ruled out before text is
    // considered.
    if (!source || source->hasUrls())
        return false;
    return source->hasText();
}

void TemplateBuilderTextView::insertFromMimeData(const QMimeData* source)
{
    const auto variable = variableFrom(source);
    if (!variable) {
        if (!source || source->hasUrls() || !source->hasText())
            return;
        // Ordinary text paste, on one line.
        QString plain = source->text();
        // "a\r\nb" becomes "a b". U+FFFC is dropped as well, because it is the character that
        // stands for a pill.
        plain.replace(QLatin1Char('\n'), QLatin1Char(' ')).remove(QLatin1Char('\r'));
        plain.remove(FormatTokenAttachment::character);
        textCursor().insertText(plain, QTextCharFormat());
        return;
    }
    QTextDocument* text = document();
    int index = textCursor().selectionStart();
    m_editingItself = true;
    QTextCursor batch(text);
    batch.beginEditBlock();
    if (const auto dragged = validDraggedRange()) {
        QTextCursor remove(text);
        remove.setPosition(dragged->location);
        remove.setPosition(dragged->location + dragged->length, QTextCursor::KeepAnchor);
        remove.removeSelectedText();
        // The removed range is one character long, so an insertion point behind it moves by one.
        // Unlike performDrop, no neighbouring space is taken out.
        if (dragged->location < index)
            index -= 1;
    }
    // Limited here as well as in insertTokenWithSpacing, because the caret position below is
    // counted from this index: index 1 with 3 characters added puts the caret at 4, behind the
    // trailing space.
    index = qBound(0, index, textLength());
    const int added = insertTokenWithSpacing(text, index, *variable);
    batch.endEditBlock();
    m_editingItself = false;
    m_draggedRange.reset();
    QTextCursor caret = textCursor();
    caret.setPosition(qMin(index + added, textLength()));
    setTextCursor(caret);
}
