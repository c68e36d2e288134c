/*
 * Shows a title, a wrapped body and an optional note in a popup frame that can be filled and shown
 * again. setContent() sets the labels and the height, then showUnder() measures once more, places
 * the frame, shows it and moves the focus in. Hiding it ends in hideEvent(), which emits closed().
 */
#include "ui/rename/regex/RenameInfoPopover.h"
#include "ui/components/PopupPlacement.h"

#include "ui/components/Symbols.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

RenameInfoPopover::RenameInfoPopover(QWidget* owner) : QFrame(owner, Qt::Popup)
{
    setObjectName(QStringLiteral("batchrename.infoPopover"));
    // Closing only hides the popover, so its owner can keep the pointer and show it again; as a
    // child widget it is deleted with the owner.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setFrameShape(QFrame::StyledPanel);
    setPalette(Symbols::windowPalette(owner ? owner->palette() : palette()));
    setAutoFillBackground(true);
    setFixedWidth(popoverWidth);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(inset, inset, inset, inset);
    stack->setSpacing(12);
    auto* textBlock = new QVBoxLayout;
    textBlock->setSpacing(3);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("batchrename.infoPopover.title"));
    QFont headline = m_title->font();
    headline.setBold(true);
    m_title->setFont(headline);
    m_title->setWordWrap(true);
    m_body = new QLabel(this);
    m_body->setObjectName(QStringLiteral("batchrename.infoPopover.body"));
    m_body->setWordWrap(true);
    m_body->setTextFormat(Qt::PlainText);
    textBlock->addWidget(m_title);
    textBlock->addWidget(m_body);
    stack->addLayout(textBlock);
    m_divider = new QFrame(this);
    m_divider->setFrameShape(QFrame::HLine);
    m_divider->setFrameShadow(QFrame::Sunken);
    stack->addWidget(m_divider);
    m_note = new QLabel(this);
    m_note->setObjectName(QStringLiteral("batchrename.infoPopover.note"));
    m_note->setWordWrap(true);
    m_note->setForegroundRole(QPalette::PlaceholderText);
    stack->addWidget(m_note);
}

void RenameInfoPopover::setContent(const QString& title, const QString& body, const QString& note)
{
    m_title->setText(title);
    m_body->setText(body);
    m_note->setText(note);
    // Divider and note come and go together. Hidden, they add nothing to the measured height.
    m_divider->setVisible(!note.isEmpty());
    m_note->setVisible(!note.isEmpty());
    setAccessibleName(title);
    fitHeight();
}

// activate() applies pending text and visibility changes before measuring. The 284 px width
// includes both 16 px insets, so the text wraps at 252 px.
void RenameInfoPopover::fitHeight()
{
    // Wrapped text: as tall as the text needs at the fixed width.
    layout()->activate();
    const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(popoverWidth)
                                                     : layout()->totalSizeHint().height();
    setFixedHeight(height);
}

void RenameInfoPopover::showUnder(QWidget* anchor)
{
    fitHeight();
    PopupPlacement::moveTo(this, anchor, {PopupPlacement::Side::below, PopupPlacement::Align::centre, 4});
    show();
    // The content takes the focus a moment after it shows, for the screen reader.
    QTimer::singleShot(100, this, [this] {
        // The popover may have been closed within those 100 ms. If it was destroyed, the timer's
        // context object cancels the call.
        if (isVisible())
            setFocus(Qt::PopupFocusReason);
    });
}

void RenameInfoPopover::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        // Closing hides the frame, so closed() is emitted here as well.
        close();
        return;
    }
    QFrame::keyPressEvent(event);
}

void RenameInfoPopover::hideEvent(QHideEvent* event)
{
    QFrame::hideEvent(event);
    emit closed();
}
