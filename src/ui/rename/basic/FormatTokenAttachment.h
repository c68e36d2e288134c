#pragma once

#include "titles/ChapterFormatTemplate.h"

#include <QObject>
#include <QSizeF>
#include <QTextCharFormat>
#include <QTextObjectInterface>

#include <optional>

class QTextDocument;

// A template variable standing inside editable text as one character: an
// object replacement character (U+FFFC) whose character format is a text
// object of type `objectType` carrying the variable's stored form. The
// document's layout draws it through PillAttachmentCell.
struct FormatTokenAttachment {
    static constexpr int objectType = QTextFormat::UserObject + 1;
    static constexpr int variableProperty = QTextFormat::UserProperty + 1;
    static constexpr QChar character = QChar(0xFFFC);

    FormatVariable variable;

    explicit FormatTokenAttachment(FormatVariable variable) : variable(std::move(variable)) {}

    // The character format of the pill character.
    QTextCharFormat charFormat() const;
    // The attachment a character format carries, if it is a pill's.
    static std::optional<FormatTokenAttachment> from(const QTextFormat& format);
    // The pill at `index` of `document`, if the character there is one.
    static std::optional<FormatTokenAttachment> at(const QTextDocument* document, int index);
};

// Sizes and draws the pills of a document: a rounded rectangle filled by the
// variable's case, its localised name centred in white. Installed once per
// document; it never tracks the mouse and draws no highlight.
class PillAttachmentCell : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    static constexpr double height = 20;
    static constexpr double horizontalPadding = 16; // 8 on each side
    static constexpr double cornerRadius = 8;

    explicit PillAttachmentCell(QObject* parent = nullptr) : QObject(parent) {}

    // Makes `document` draw pills.
    static void install(QTextDocument* document);

    // The label, looked up anew on every call, and the font it is measured and drawn in.
    static QString label(const FormatVariable& variable);
    static QFont labelFont();
    // Label width + 16 by 20.
    static QSizeF cellSize(const FormatVariable& variable);
    // Blue, purple, indigo, orange by case, in the light or dark variant.
    static QColor fillColor(FormatVariable::Kind kind, bool dark);

    QSizeF intrinsicSize(QTextDocument* document, int positionInDocument, const QTextFormat& format) override;
    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* document, int positionInDocument,
                    const QTextFormat& format) override;
};
