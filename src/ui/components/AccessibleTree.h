#pragma once
// What a screen reader is told of the application's windows beyond Qt's
// own accessible objects:
//  - the children of plain containers (panes, frames, splitters, main
//    windows, dialogs, toolbars) are read in the order the eye reads them (toolbar,
//    then panes left to right, top to bottom: FocusChain's reading order),
//    not in the order the code made them;
//  - a control painted by hand that acts as a button, a menu button or one
//    of a set of exclusive choices says so (setRole), with a press action,
//    instead of reading as an empty pane;
//  - a control may say its current value (setValue): read as its
//    accessible value and after its name ("Title sort order, Custom").

#include <QAccessible>
#include <QString>

class QWidget;

namespace AccessibleTree {

// Installs the accessible objects above, once per application (before any
// window is read: an object made earlier keeps the order it was made with).
void install();

// `w` reads as `role` (Button, ButtonMenu, RadioButton, CheckBox). Its
// press action clicks a button, and sends any other widget the Space key,
// as a press of that key by the keyboard does. Called before `w` is first
// read (at its construction).
void setRole(QWidget* w, QAccessible::Role role);

// The value `w` reads out after its name, and as its accessible value; an
// empty value reads none. Tells a listening screen reader of the change.
void setValue(QWidget* w, const QString& value);

// "Name, value", as a control that shows its value reads.
QString nameWithValue(const QString& name, const QString& value);

} // namespace AccessibleTree
