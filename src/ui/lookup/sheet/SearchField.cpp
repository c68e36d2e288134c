#include "ui/lookup/sheet/SearchField.h"

#include <QIcon>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>

SearchField::SearchField(QWidget* parent) : QLineEdit(parent)
{
    setClearButtonEnabled(true);
    const QIcon find = QIcon::fromTheme(QStringLiteral("edit-find"));
    if (!find.isNull())
        addAction(find, QLineEdit::LeadingPosition);
    // Edits by the user and the clear button both count as edits.
    connect(this, &QLineEdit::textEdited, this, &SearchField::queryEdited);
}

void SearchField::updateText(const QString& text)
{
    if (this->text() != text)
        setText(text);
}

void SearchField::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Handled here, so the dialog's default button never sees it.
        event->accept();
        if (m_onCommit)
            m_onCommit();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void SearchField::showEvent(QShowEvent* event)
{
    QLineEdit::showEvent(event);
    if (m_focusScheduled)
        return;
    m_focusScheduled = true;
    // After the window finished showing: focus only when the field sits in one.
    QTimer::singleShot(0, this, [self = QPointer<SearchField>(this)] {
        if (self && self->window() && self->window()->isWindow() && self->isVisible())
            self->setFocus(Qt::OtherFocusReason);
    });
}
