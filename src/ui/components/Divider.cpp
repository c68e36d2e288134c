/*
 * Builds a horizontal QFrame line whose plain shadow makes it draw in the WindowText colour alone,
 * one pixel high.
 */
#include "ui/components/Divider.h"

#include <QFrame>
#include <QPalette>

QFrame* makeDivider(QWidget* parent, const QColor& color)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    QPalette palette = line->palette();
    palette.setColor(QPalette::WindowText, color);
    line->setPalette(palette);
    return line;
}
