#pragma once

#include <QColor>

class QFrame;
class QWidget;

// A one-pixel horizontal line in `color` (a text colour of the palette at a
// low opacity, so it follows a dark palette).
QFrame* makeDivider(QWidget* parent, const QColor& color);
