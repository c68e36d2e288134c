#pragma once

#include "ui/components/MinimalistDropdowns.h"

#include <QLineEdit>

#include <functional>

// A one-line field in the fixed-pitch font whose text is bound both ways to
// a text of the host. Each change of the text (typing, or an insertion made
// through the field) writes the full text into the binding; the host is
// handed the field once, when it is made, so that it can work at the caret.
class CaretTextField : public QLineEdit {
    Q_OBJECT
public:
    CaretTextField(Binding<QString> text, const QString& placeholder, bool autofocus,
                   std::function<void(QLineEdit*)> onMake, QWidget* parent = nullptr);

    // Shows the binding's text when it differs from the field's (caret and
    // selection stay otherwise), and the placeholder.
    void updateFromBinding(const QString& placeholder);
    void updateFromBinding() { updateFromBinding(placeholderText()); }

private:
    Binding<QString> m_text;
};
