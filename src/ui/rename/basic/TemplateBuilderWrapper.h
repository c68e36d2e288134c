#pragma once

#include "titles/ChapterFormatTemplate.h"
#include "ui/components/MinimalistDropdowns.h"
#include "ui/rename/basic/TemplateBuilderTextView.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QTextDocument;

// Replaces the whole text of `view` by the text form of `tokens`: text tokens
// as their characters, each variable as one pill; no spaces are added.
void applyTokens(TemplateBuilderTextView* view, const QList<FormatToken>& tokens);
// The tokens a text stands for: one variable token per pill, the characters
// between pills as one text token (never two text tokens in a row, never an
// empty one).
QList<FormatToken> readTokens(const QTextDocument* text);

// The template builder placed in a section: the one-line text view bound in
// both directions to a token list. An edit of the text writes the binding
// once; a different list written into the binding from outside rebuilds the
// text when the host calls updateFromBinding(). Its coordinator is handed to
// the host one turn of the event loop after the view was made, so that a
// palette click can insert a pill at the caret.
class TemplateBuilderWrapper : public QWidget {
    Q_OBJECT
public:
    class Coordinator : public QObject {
    public:
        Coordinator(Binding<QList<FormatToken>> tokens, QObject* parent);

        TemplateBuilderTextView* textView() const { return m_textView; }
        bool isUpdatingFromTextView() const { return m_isUpdatingFromTextView; }

        // After every change of the text: reads the tokens back and writes
        // the binding when they differ.
        void textDidChange();
        // Inserts a variable pill at the caret with the spaces it needs; with
        // no text view, appends the token to the binding's list.
        void insertToken(const FormatToken& token);

    private:
        friend class TemplateBuilderWrapper;
        Binding<QList<FormatToken>> m_tokens;
        QPointer<TemplateBuilderTextView> m_textView;
        bool m_isUpdatingFromTextView = false;
    };

    TemplateBuilderWrapper(Binding<QList<FormatToken>> tokens, std::function<void(Coordinator*)> publishCoordinator,
                           QWidget* parent = nullptr);

    TemplateBuilderTextView* textView() const { return m_textView; }
    Coordinator* coordinator() const { return m_coordinator; }

    // Brings the text in line with the binding when they differ (not while
    // the binding is being written from the text).
    void updateFromBinding();

private:
    void retranslate();

    Binding<QList<FormatToken>> m_tokens;
    Coordinator* m_coordinator = nullptr;
    TemplateBuilderTextView* m_textView = nullptr;
};
