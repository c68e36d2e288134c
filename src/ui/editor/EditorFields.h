#pragma once

// The pieces the editor's field sections are built from: a single-line field
// and a multi-line editor with the editor's look (outline and placeholder
// follow focus and text), a labelled group, and the digits-only filter of
// Year and Book Number.

#include "ui/editor/EditorDrafts.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QString>
#include <QWidget>

class QLabel;

// Keeps the characters whose first code point is numeric (digits of any
// script, numeric signs such as ½), at most `limit` of them.
QString numericFilter(const QString& text, int limit);

// What both kinds of field share: a placeholder text and a look that is
// redone whenever focus comes or goes (and, by the field, when its text changes).
template <typename Field> class EditorStyledField : public Field {
public:
    using Field::Field;
    void setPlaceholder(const QString& text)
    {
        m_placeholder = text;
        restyle();
    }
    const QString& placeholder() const { return m_placeholder; }

protected:
    void focusInEvent(QFocusEvent* event) override
    {
        Field::focusInEvent(event);
        restyle();
    }
    void focusOutEvent(QFocusEvent* event) override
    {
        Field::focusOutEvent(event);
        restyle();
    }
    virtual void restyle() = 0;

    QString m_placeholder;
};

// A single-line field: outline while unfocused, placeholder while empty and unfocused.
class EditorLineField : public EditorStyledField<QLineEdit> {
    Q_OBJECT
public:
    EditorLineField(const QString& identifier, QWidget* parent = nullptr);
    // Shows `text` as a change from outside (the change handlers run).
    void showText(const QString& text);

protected:
    void restyle() override;
};

// A multi-line editor of the Extras tab.
class EditorTextArea : public EditorStyledField<QPlainTextEdit> {
    Q_OBJECT
public:
    EditorTextArea(const QString& identifier, QWidget* parent = nullptr);
    void showText(const QString& text);

protected:
    void restyle() override;
};

// A label (inset 6) over a control, 3 apart.
class EditorFieldGroup : public QWidget {
    Q_OBJECT
public:
    EditorFieldGroup(QWidget* control, QWidget* parent = nullptr, bool singleLineLabel = false);
    QLabel* label() const { return m_label; }

private:
    QLabel* m_label;
};
