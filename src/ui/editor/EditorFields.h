#pragma once

// The pieces the editor's field sections are built from: the thirteen draft
// texts the window owns, a single-line field and a multi-line editor with the
// editor's look (outline and placeholder follow focus and text), a labelled
// group, and the digits-only filter of Year and Book Number.

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QString>
#include <QWidget>

class QLabel;

// The editor's text fields, in the order of the window's drafts.
enum class EditorField {
    title,
    author,
    narrator,
    language,
    year,
    genre,
    seriesName,
    seriesPart,
    description,
    summary,
    comments,
    copyright,
    encodedBy,
};

// The texts the fields show and edit; the empty text stands for "no value".
struct EditorDrafts {
    QString title;
    QString author;
    QString narrator;
    QString language;
    QString year;
    QString genre;
    QString seriesName;
    QString seriesPart;
    QString description;
    QString summary;
    QString comments;
    QString copyright;
    QString encodedBy;

    QString& operator[](EditorField field);
    const QString& operator[](EditorField field) const;
};

// Keeps the characters whose first code point is numeric (digits of any
// script, numeric signs such as ½), at most `limit` of them.
QString numericFilter(const QString& text, int limit);

// A single-line field: outline while unfocused, placeholder while empty and unfocused.
class EditorLineField : public QLineEdit {
    Q_OBJECT
public:
    EditorLineField(const QString& identifier, QWidget* parent = nullptr);
    void setPlaceholder(const QString& text);
    const QString& placeholder() const { return m_placeholder; }
    // Shows `text` as a change from outside (the change handlers run).
    void showText(const QString& text);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void restyle();
    QString m_placeholder;
};

// A multi-line editor of the Extras tab.
class EditorTextArea : public QPlainTextEdit {
    Q_OBJECT
public:
    EditorTextArea(const QString& identifier, QWidget* parent = nullptr);
    void setPlaceholder(const QString& text);
    const QString& placeholder() const { return m_placeholder; }
    void showText(const QString& text);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void restyle();
    QString m_placeholder;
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
