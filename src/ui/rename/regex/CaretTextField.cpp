/*
 * Keeps a line edit and a bound text equal in both directions; each side writes only when the two
 * differ, so a text coming from the binding is not written back to it.
 */
#include "ui/rename/regex/CaretTextField.h"

#include "ui/components/MonospaceFont.h"

#include <QFontDatabase>
#include <QTimer>

CaretTextField::CaretTextField(Binding<QString> text, const QString& placeholder, bool autofocus,
                               std::function<void(QLineEdit*)> onMake, QWidget* parent)
    : QLineEdit(parent), m_text(std::move(text))
{
    setText(m_text.get());
    setPlaceholderText(placeholder);
    QFont mono = MonospaceFont::font(QFont());
    mono.setPointSizeF(font().pointSizeF());
    setFont(mono);
    setFrame(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QLineEdit::textChanged, this, [this](const QString& now) {
        if (m_text.get() != now)
            m_text.set(now);
    });
    // Comes after the connection, so text the host inserts here already reaches the binding.
    if (onMake)
        onMake(this);
    if (autofocus) {
        // Waits for the event loop, when the field may have been put into a shown window; a field
        // without a parent is its own window and is skipped.
        QTimer::singleShot(0, this, [this] {
            if (window() != this && window()->isVisible())
                setFocus(Qt::OtherFocusReason);
        });
    }
}

void CaretTextField::updateFromBinding(const QString& placeholder)
{
    const QString wanted = m_text.get();
    if (text() != wanted)
        setText(wanted);
    setPlaceholderText(placeholder);
}
