#pragma once

#include <QFont>

class QFrame;
class QLabel;
class QString;
class QVBoxLayout;
class QWidget;

// The small visual helpers the library's sheets share: dividers, text sizes
// and the primary and secondary text colours.
namespace LibrarySheetStyle {

QFrame* divider(QWidget* parent);
// `font` at `pointSize` of a 13 pt body text (11 is smaller than the body, 15 larger).
QFont sized(QFont font, int pointSize, bool semibold = false);
// Secondary (0.65) or tertiary (0.45) text.
void secondary(QLabel* label, double alpha = 0.65);
void primary(QLabel* label);
// A sheet's header (its title over a smaller secondary subtitle) and the
// divider below it, added to the sheet's top-level layout; returns the two
// labels, whose texts follow the interface language.
struct HeaderLabels {
    QLabel* title = nullptr;
    QLabel* subtitle = nullptr;
};
HeaderLabels addHeader(QVBoxLayout* root, QWidget* sheet, const QString& title, const QString& subtitle);

} // namespace LibrarySheetStyle
