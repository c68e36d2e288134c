/*
 * Stores a template variable in the format of a single text character, reads it back, and measures
 * and paints it as a pill. charFormat() writes the variable into the format and from() decodes it.
 * The document's layout passes the same format to intrinsicSize() and drawObject(), which share
 * the label and the font, so the space reserved fits the text drawn. A document needs install()
 * before its layout can show pills.
 */
#include "ui/rename/basic/FormatTokenAttachment.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QTextCursor>
#include <QTextDocument>

QTextCharFormat FormatTokenAttachment::charFormat() const
{
    QTextCharFormat format;
    format.setObjectType(objectType);
    format.setProperty(variableProperty, variable.pasteboardData());
    format.setVerticalAlignment(QTextCharFormat::AlignMiddle);
    return format;
}

// The object type is checked first, so ordinary text is never parsed. Stored data that makes the
// parser throw gives an empty result, and callers treat that character as no pill.
std::optional<FormatTokenAttachment> FormatTokenAttachment::from(const QTextFormat& format)
{
    if (format.objectType() != objectType)
        return std::nullopt;
    try {
        return FormatTokenAttachment(FormatVariable::fromPasteboardData(format.property(variableProperty).toByteArray()));
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<FormatTokenAttachment> FormatTokenAttachment::at(const QTextDocument* document, int index)
{
    // characterCount() includes the final paragraph separator. For the text "ab" it is 3, so only
    // the indexes 0 and 1 pass.
    if (!document || index < 0 || index >= document->characterCount() - 1)
        return std::nullopt;
    if (document->characterAt(index) != character)
        return std::nullopt;
    QTextCursor cursor(const_cast<QTextDocument*>(document));
    cursor.setPosition(index);
    // charFormat() reports the character before the cursor position, so the cursor has to end at
    // index + 1 to read the one at index. The const_cast serves only to build the cursor; the text
    // is not changed.
    cursor.setPosition(index + 1, QTextCursor::KeepAnchor);
    return from(cursor.charFormat());
}

// The document owns the cell, so both go together. The handler belongs to the layout in place now;
// a layout set later needs its own registration.
void PillAttachmentCell::install(QTextDocument* document)
{
    auto* cell = new PillAttachmentCell(document);
    document->documentLayout()->registerHandler(FormatTokenAttachment::objectType, cell);
}

QString PillAttachmentCell::label(const FormatVariable& variable)
{
    return variable.localizedName();
}

QFont PillAttachmentCell::labelFont()
{
    return QApplication::font();
}

// A label 60 wide gives a pill of 76 by 20.
QSizeF PillAttachmentCell::cellSize(const FormatVariable& variable)
{
    const QFontMetricsF metrics(labelFont());
    return QSizeF(metrics.horizontalAdvance(label(variable)) + horizontalPadding, height);
}

QColor PillAttachmentCell::fillColor(FormatVariable::Kind kind, bool dark)
{
    switch (kind) {
    case FormatVariable::Kind::chapterNumber:
        return dark ? QColor(10, 132, 255) : QColor(0, 122, 255);
    case FormatVariable::Kind::chapterCount:
        return dark ? QColor(191, 90, 242) : QColor(175, 82, 222);
    case FormatVariable::Kind::chapterName:
        return dark ? QColor(94, 92, 230) : QColor(88, 86, 214);
    case FormatVariable::Kind::bookTitle:
        return dark ? QColor(255, 159, 10) : QColor(255, 149, 0);
    }
    // Reached only by a value outside the four cases; it gets the light blue of a chapter number.
    return QColor(0, 122, 255);
}

QSizeF PillAttachmentCell::intrinsicSize(QTextDocument*, int, const QTextFormat& format)
{
    const auto attachment = FormatTokenAttachment::from(format);
    // An unreadable pill takes no width but keeps the line height, and drawObject() paints nothing
    // for it.
    if (!attachment)
        return QSizeF(0, height);
    return cellSize(attachment->variable);
}

void PillAttachmentCell::drawObject(QPainter* painter, const QRectF& rect, QTextDocument*, int,
                                    const QTextFormat& format)
{
    const auto attachment = FormatTokenAttachment::from(format);
    if (!attachment)
        return;
    // Decided anew at each paint from the window colour, so a changed palette takes effect with
    // the next drawing.
    const bool dark = QApplication::palette().color(QPalette::Window).lightnessF() < 0.5;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(rect, cornerRadius, cornerRadius);
    painter->fillPath(path, fillColor(attachment->variable.kind, dark));

    const QString text = label(attachment->variable);
    const QFont font = labelFont();
    const QFontMetricsF metrics(font);
    const QSizeF textSize(metrics.horizontalAdvance(text), metrics.height());
    // Centres the text: in a pill 76 wide, a label of 60 starts 8 from the left edge.
    const QRectF textRect(rect.x() + (rect.width() - textSize.width()) / 2,
                          rect.y() + (rect.height() - textSize.height()) / 2, textSize.width(), textSize.height());
    painter->setFont(font);
    painter->setPen(Qt::white);
    painter->drawText(textRect, Qt::AlignCenter | Qt::TextSingleLine, text);
    painter->restore();
}
