#pragma once

#include <QColor>
#include <QFont>
#include <QMargins>
#include <QString>

#include <optional>

class QAbstractScrollArea;
class QLabel;
class QLineEdit;
class QPalette;
class QWidget;

// The look of the metadata editor's fields: a quiet grey outline while a
// field is not focused, an accent outline while a multi-line field is, and an
// italic placeholder over an empty field. Each style is a plain value the
// caller builds with all of its fields and applies to a field again whenever
// a value changes (focus is the caller's: it passes isFocused). Applying adds
// or updates a decoration of the field; the decoration follows the field's
// geometry and never takes a click.

// One outline: a rounded rectangle stroked along its path (half of the line
// inside the field, half outside), butt caps, mitre joins.
struct OutlineStroke {
    QColor color;
    double width = 1;
    double cornerRadius = 0;
    bool operator==(const OutlineStroke&) const = default;
};

// An italic text over the field in the tertiary colour, padded by `insets`,
// placed by `alignment`; nothing while `show` is false.
struct PlaceholderStyle {
    QString text;
    bool show = false;
    Qt::Alignment alignment;
    QMargins insets;
    QFont font;

    void apply(QWidget* field) const;
};

// A grey outline while the field is not focused; none while it is.
struct InactiveOutlineStyle {
    bool isFocused = false;
    double cornerRadius = 0;
    double width = 1;
    double opacity = 1;

    std::optional<OutlineStroke> stroke(const QPalette& palette) const;
    void apply(QWidget* field) const;
};

// Always an outline: the accent colour at `activeWidth` while focused, grey
// at `inactiveOpacity` and `inactiveWidth` otherwise.
struct OutlinedFieldStyle {
    bool isFocused = false;
    double cornerRadius = 0;
    double activeWidth = 1;
    double inactiveWidth = 1;
    double inactiveOpacity = 1;

    OutlineStroke stroke(const QPalette& palette) const;
    // `clipToField`: only the inner half of the stroke shows (the field is clipped to its rounded shape).
    void apply(QWidget* field, bool clipToField = false) const;
};

// A single-line field: the platform's framed line edit with an inactive
// outline (radius 6, width 1, opacity 0.28).
struct EditorTextFieldStyle {
    bool isFocused = false;

    InactiveOutlineStyle outline() const { return {isFocused, 6, 1, 0.28}; }
    void apply(QLineEdit* field) const;
};

// A multi-line editor: body font, 6 px more above and below the text, the
// text-background colour in a rounded frame (radius 10), and an outline
// (accent 6 px focused, grey 2 px otherwise, opacity 0.28) clipped to that
// frame so only its inner half shows: a 3 px accent ring or a 1 px grey one.
struct EditorTextEditorStyle {
    bool isFocused = false;

    static constexpr double cornerRadius = 10;
    static constexpr int verticalPadding = 6;
    OutlinedFieldStyle outline() const { return {isFocused, cornerRadius, 6, 2, 0.28}; }
    void apply(QAbstractScrollArea* editor) const;
};

namespace EditorFieldDecorations {
// The outline a field shows now (none when its style draws none).
std::optional<OutlineStroke> shownOutline(const QWidget* field);
// Whether the shown outline is clipped to the field's rounded shape.
bool outlineClipped(const QWidget* field);
// The placeholder label over a field, when a placeholder style was applied.
QLabel* placeholder(const QWidget* field);
} // namespace EditorFieldDecorations
