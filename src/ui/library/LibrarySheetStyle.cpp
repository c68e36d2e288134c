#include "ui/library/LibrarySheetStyle.h"

#include <QFrame>
#include <QLabel>
#include <QPalette>

namespace LibrarySheetStyle {

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QFont sized(QFont font, int pointSize, bool semibold)
{
    font.setPointSize(pointSize);
    if (semibold)
        font.setWeight(QFont::DemiBold);
    return font;
}

void secondary(QLabel* label, double alpha)
{
    QPalette palette = label->palette();
    QColor text = palette.color(QPalette::WindowText);
    text.setAlphaF(float(alpha));
    palette.setColor(QPalette::WindowText, text);
    label->setPalette(palette);
}

void primary(QLabel* label)
{
    label->setPalette(QPalette());
}

} // namespace LibrarySheetStyle
