/*
 * Builds the dividers, scaled fonts and faded text colours of the sheets; addHeader() combines
 * them into a title, a wrapping subtitle and a line below.
 */
#include "ui/library/LibrarySheetStyle.h"

#include <QFrame>
#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>

namespace LibrarySheetStyle {

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// With a 10 pt desktop font, 15 gives 10 * 15 / 13, about 11.5 pt, and 11 gives about 8.5 pt. A
// font sized in pixels reports no point size and counts as 10 pt.
QFont sized(QFont font, int pointSize, bool semibold)
{
    // Sizes are given against a 13 pt body text and scaled to the desktop's own.
    const double base = font.pointSizeF() > 0 ? font.pointSizeF() : 10.0;
    font.setPointSizeF(base * pointSize / 13.0);
    if (semibold)
        font.setWeight(QFont::DemiBold);
    return font;
}

// The alpha replaces the colour's present one instead of multiplying it, so calling this twice
// does not fade the text further.
void secondary(QLabel* label, double alpha)
{
    QPalette palette = label->palette();
    QColor text = palette.color(QPalette::WindowText);
    text.setAlphaF(float(alpha));
    palette.setColor(QPalette::WindowText, text);
    label->setPalette(palette);
}

// A default palette sets no colours of its own, so the label inherits them again and the alpha
// from secondary() is gone.
void primary(QLabel* label)
{
    label->setPalette(QPalette());
}

HeaderLabels addHeader(QVBoxLayout* root, QWidget* sheet, const QString& title, const QString& subtitle)
{
    auto* header = new QWidget(sheet);
    auto* headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(16, 12, 16, 12);
    headerLayout->setSpacing(4);
    auto* titleLabel = new QLabel(title, header);
    titleLabel->setFont(sized(titleLabel->font(), 15, true));
    auto* subtitleLabel = new QLabel(subtitle, header);
    subtitleLabel->setFont(sized(subtitleLabel->font(), 11));
    subtitleLabel->setWordWrap(true);
    secondary(subtitleLabel);
    headerLayout->addWidget(titleLabel);
    headerLayout->addWidget(subtitleLabel);
    root->addWidget(header);
    root->addWidget(divider(sheet));
    return {titleLabel, subtitleLabel};
}

} // namespace LibrarySheetStyle
