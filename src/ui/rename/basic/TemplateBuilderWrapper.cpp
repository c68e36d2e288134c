/*
 * Keeps a list of format tokens and the text of a TemplateBuilderTextView in step through a
 * binding. Text edits go through textChanged to the coordinator's textDidChange, which reads the
 * tokens and writes the binding; updateFromBinding goes the other way and rebuilds the text with
 * applyTokens. Both directions compare the lists first and do nothing when they are equal, which
 * ends the round trip. A flag in the coordinator also blocks rebuilding while its own write is
 * being handled.
 */
#include "ui/rename/basic/TemplateBuilderWrapper.h"

#include "platform/Localization.h"
#include "ui/rename/basic/FormatTokenAttachment.h"

#include <QHBoxLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTimer>

void applyTokens(TemplateBuilderTextView* view, const QList<FormatToken>& tokens)
{
    if (!view)
        return;
    QTextDocument* text = view->document();
    QTextCursor cursor(text);
    // In one edit block, textChanged comes after the whole rebuild. Without it, textDidChange
    // could read the emptied text and write that to the binding.
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.removeSelectedText();
    cursor.setCharFormat(QTextCharFormat());
    for (const FormatToken& token : tokens) {
        if (token.kind == FormatToken::Kind::text)
            cursor.insertText(token.text, QTextCharFormat());
        else
            cursor.insertText(QString(FormatTokenAttachment::character),
                              FormatTokenAttachment(token.variable).charFormat());
    }
    cursor.endEditBlock();
}

// Walks the fragments of each block and joins neighbouring text, so "a ● b" gives the text "a ",
// the variable, and the text " b".
QList<FormatToken> readTokens(const QTextDocument* text)
{
    QList<FormatToken> tokens;
    if (!text)
        return tokens;
    bool firstBlock = true;
    for (QTextBlock block = text->begin(); block.isValid(); block = block.next()) {
        if (!firstBlock) {
            // A line break inside the one-line template reads as a space.
            if (!tokens.isEmpty() && tokens.last().kind == FormatToken::Kind::text)
                tokens.last().text += QLatin1Char(' ');
            else
                tokens << FormatToken::makeText(QStringLiteral(" "));
        }
        firstBlock = false;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            const QString characters = fragment.text();
            if (const auto pill = FormatTokenAttachment::from(fragment.charFormat())) {
                // A fragment holds consecutive characters of one format: one pill each.
                for (qsizetype i = 0; i < characters.size(); ++i)
                    tokens << FormatToken::makeVariable(pill->variable);
                continue;
            }
            if (characters.isEmpty())
                continue;
            // Text of differing formats arrives as separate fragments; joining them keeps the list
            // comparable with the one in the binding.
            if (!tokens.isEmpty() && tokens.last().kind == FormatToken::Kind::text)
                tokens.last().text += characters;
            else
                tokens << FormatToken::makeText(characters);
        }
    }
    return tokens;
}

namespace {

bool templateTokensEqual(const QList<FormatToken>& a, const QList<FormatToken>& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!(a[i] == b[i]))
            return false;
    }
    return true;
}

} // namespace

TemplateBuilderWrapper::Coordinator::Coordinator(Binding<QList<FormatToken>> tokens, QObject* parent)
    : QObject(parent), m_tokens(std::move(tokens))
{
}

void TemplateBuilderWrapper::Coordinator::textDidChange()
{
    if (!m_textView)
        return;
    const QList<FormatToken> read = readTokens(m_textView->document());
    // After applyTokens the text reads back as the list just applied, so the call stops here and
    // nothing is written back.
    if (templateTokensEqual(read, m_tokens.get()))
        return;
    // Raised before the write, since set() may lead the host straight into updateFromBinding(). It
    // comes down on a later turn of the event loop, so a refresh later in this same turn is still
    // ignored.
    m_isUpdatingFromTextView = true;
    m_tokens.set(read);
    QTimer::singleShot(0, this, [this] { m_isUpdatingFromTextView = false; });
}

void TemplateBuilderWrapper::Coordinator::insertToken(const FormatToken& token)
{
    TemplateBuilderTextView* view = m_textView;
    if (!view) {
        // Without a view there is no caret and no spacing: a token of either kind goes to the end
        // of the list.
        QList<FormatToken> tokens = m_tokens.get();
        tokens << token;
        m_tokens.set(tokens);
        return;
    }
    if (token.kind != FormatToken::Kind::variable)
        return;
    QTextDocument* text = view->document();
    const int before = templateTextLength(text);
    // A selection is not replaced; the pill goes in at its start.
    const int position = qBound(0, view->textCursor().selectionStart(), before);
    if (!view->isReadOnly()) {
        // Through the view's own cursor, so the edit is one undo step like typing.
        QTextCursor cursor = view->textCursor();
        cursor.beginEditBlock();
        cursor.setPosition(position);
        makeTokenAttachmentString(token.variable, needsSpaceBeforeToken(position, text),
                                  needsSpaceAfterToken(position, text))
            .insert(cursor);
        cursor.endEditBlock();
    }
    QTextCursor caret = view->textCursor();
    // The caret moves by what the text actually grew: from position 2, growth from 4 to 7
    // characters puts it at 5. In a read-only view the growth is 0.
    caret.setPosition(position + (templateTextLength(text) - before));
    view->setTextCursor(caret);
    if (view->window() != view)
        view->setFocus(Qt::OtherFocusReason);
}

TemplateBuilderWrapper::TemplateBuilderWrapper(Binding<QList<FormatToken>> tokens,
                                               std::function<void(Coordinator*)> publishCoordinator, QWidget* parent)
    : QWidget(parent), m_tokens(tokens)
{
    setObjectName(QStringLiteral("format.templateBuilderWrapper"));
    // The member m_tokens was copied from the parameter before this move, so the code below must
    // read the member and not `tokens`.
    m_coordinator = new Coordinator(std::move(tokens), this);
    m_textView = new TemplateBuilderTextView(this);
    m_textView->document()->setDocumentMargin(2);
    m_textView->setFixedHeight(TemplateBuilderTextView::lineHeight);
    m_textView->setMinimumWidth(0);
    m_textView->setFrameShape(QFrame::NoFrame);
    // The dot in the object name is escaped, because a style sheet would otherwise read what
    // follows it as a class selector.
    m_textView->setStyleSheet(QStringLiteral(
        "QTextEdit#format\\.templateBuilder { border: 1px solid palette(mid); border-radius: 6px;"
        " background: palette(base); padding: 0px 2px; }"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_textView);
    setFixedHeight(TemplateBuilderTextView::lineHeight);

    m_coordinator->m_textView = m_textView;
    // The first fill happens before textChanged is connected, so building the view does not write
    // to the binding.
    applyTokens(m_textView, m_tokens.get());
    connect(m_textView, &QTextEdit::textChanged, m_coordinator, &Coordinator::textDidChange);

    connect(&Localization::shared(), &Localization::languageChanged, this, &TemplateBuilderWrapper::retranslate);
    retranslate();

    if (publishCoordinator) {
        // With `this` as context, the call is dropped if the wrapper is destroyed before the event
        // loop turns.
        QTimer::singleShot(0, this, [this, publish = std::move(publishCoordinator)] { publish(m_coordinator); });
    }
}

void TemplateBuilderWrapper::updateFromBinding()
{
    if (m_coordinator->isUpdatingFromTextView())
        return;
    const QList<FormatToken> wanted = m_tokens.get();
    // A rebuild replaces the whole text, which disturbs the caret and adds an undo step, so an
    // equal list leaves the text alone.
    if (templateTokensEqual(readTokens(m_textView->document()), wanted))
        return;
    applyTokens(m_textView, wanted);
}

void TemplateBuilderWrapper::retranslate()
{
    m_textView->setAccessibleName(Localization::text("format.templatebuilder.label", "Format template builder"));
    // The pills' labels are looked up at layout: lay them out again.
    m_textView->document()->markContentsDirty(0, m_textView->document()->characterCount());
    m_textView->viewport()->update();
}
