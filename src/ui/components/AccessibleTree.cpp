#include "ui/components/AccessibleTree.h"

#include "ui/components/FocusChain.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QApplication>
#include <QFocusFrame>
#include <QKeyEvent>
#include <QMenu>
#include <QWidget>

namespace {

constexpr const char* roleProperty = "tolvane.accessibleRole";
constexpr const char* valueProperty = "tolvane.accessibleValue";

bool pressable(QAccessible::Role role)
{
    return role == QAccessible::Button || role == QAccessible::ButtonMenu || role == QAccessible::RadioButton
        || role == QAccessible::CheckBox;
}

// The children a screen reader is given, as Qt gives them (no windows, no
// menus, no focus frames, none of Qt's own helpers), in reading order.
QList<QWidget*> readChildren(const QWidget* parent)
{
    QList<QWidget*> children;
    for (QWidget* w : FocusChain::childrenInReadingOrder(parent)) {
        const QString name = w->objectName();
        if (qobject_cast<QFocusFrame*>(w) || qobject_cast<QMenu*>(w) || name == QLatin1String("qt_rubberband")
            || name == QLatin1String("qt_qmainwindow_extended_splitter")
            || name == QLatin1String("qt_spinbox_lineedit"))
            continue;
        children << w;
    }
    return children;
}

// A plain container (or a hand-painted control with a role of its own)
// whose children read in reading order.
class ReadingOrderWidget : public QAccessibleWidget {
public:
    ReadingOrderWidget(QWidget* w, QAccessible::Role role, const QString& name = {})
        : QAccessibleWidget(w, role, name)
    {
    }

    int childCount() const override { return int(readChildren(widget()).size()); }

    QAccessibleInterface* child(int index) const override
    {
        const QList<QWidget*> children = readChildren(widget());
        return index >= 0 && index < children.size() ? QAccessible::queryAccessibleInterface(children.at(index))
                                                      : nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (!child || !child->object() || !child->object()->isWidgetType())
            return -1;
        return int(readChildren(widget()).indexOf(static_cast<QWidget*>(child->object())));
    }

    QAccessible::Role role() const override
    {
        const QVariant role = widget()->property(roleProperty);
        return role.isValid() ? QAccessible::Role(role.toInt()) : QAccessibleWidget::role();
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        const QAccessible::Role r = role();
        if (auto* button = qobject_cast<QAbstractButton*>(widget());
            button && (r == QAccessible::RadioButton || r == QAccessible::CheckBox)) {
            s.checkable = true;
            s.checked = button->isChecked();
        }
        return s;
    }

    QString text(QAccessible::Text t) const override
    {
        const QString value = widget()->property(valueProperty).toString();
        if (t == QAccessible::Value)
            return value;
        const QString text = QAccessibleWidget::text(t);
        if (t == QAccessible::Name)
            return AccessibleTree::nameWithValue(text, value);
        return text;
    }

    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        if (pressable(role()) && widget()->isEnabled()) {
            if (role() == QAccessible::ButtonMenu)
                names.prepend(showMenuAction());
            names.prepend(pressAction());
        }
        return names;
    }

    void doAction(const QString& action) override
    {
        const bool presses = action == pressAction() || (action == showMenuAction() && role() == QAccessible::ButtonMenu);
        if (!presses || !pressable(role())) {
            QAccessibleWidget::doAction(action);
            return;
        }
        if (!widget()->isEnabled())
            return;
        if (auto* button = qobject_cast<QAbstractButton*>(widget())) {
            button->click();
            return;
        }
        // As the keyboard presses it.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QCoreApplication::sendEvent(widget(), &press);
        QCoreApplication::sendEvent(widget(), &release);
    }
};

// Whether `w` is being destroyed: QWidget announces its end (destroyed())
// before it deletes its children, and an accessible object made for it or
// for one of them after that would outlive it in Qt's cache. Qt's own
// objects are refused then, and so are these.
struct ObjectData : QObject {
    static const QObjectData* of(const QObject* o) { return (o->*(&ObjectData::d_ptr)).data(); }
};

bool isDying(const QWidget* w)
{
    for (const QObject* p = w; p; p = p->parent()) {
        const QObjectData* d = ObjectData::of(p);
        if (d->wasDeleted || d->isDeletingChildren)
            return true;
    }
    return false;
}

QAccessibleInterface* factory(const QString& className, QObject* object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    auto* w = static_cast<QWidget*>(object);
    if (isDying(w))
        return nullptr;
    QAccessibleInterface* made = nullptr;
    // A role of its own, whatever class reads it.
    if (w->property(roleProperty).isValid())
        made = new ReadingOrderWidget(w, QAccessible::Role(w->property(roleProperty).toInt()));
    // The plain containers, as Qt reads them but for the children's order.
    // A window made of a plain widget reads as a window, not as a pane.
    else if (className == QLatin1String("QWidget"))
        made = new ReadingOrderWidget(w, w->isWindow() ? QAccessible::Window : QAccessible::Client);
    else if (className == QLatin1String("QFrame"))
        made = new ReadingOrderWidget(w, QAccessible::Border);
    else if (className == QLatin1String("QMainWindow"))
        made = new ReadingOrderWidget(w, QAccessible::Window);
    else if (className == QLatin1String("QDialog"))
        made = new ReadingOrderWidget(w, QAccessible::Dialog);
    else if (className == QLatin1String("QToolBar"))
        made = new ReadingOrderWidget(w, QAccessible::ToolBar, w->windowTitle());
    else if (className == QLatin1String("QSplitter"))
        made = new ReadingOrderWidget(w, QAccessible::Splitter);
    return made;
}

} // namespace

void AccessibleTree::install()
{
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    Q_UNUSED(installed);
}

void AccessibleTree::setRole(QWidget* w, QAccessible::Role role)
{
    w->setProperty(roleProperty, int(role));
    // Qt makes a widget's accessible object as soon as one of its texts is
    // set (a button's in its constructor): one made before the role goes,
    // and the next reading makes it with the role.
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(w);
        made && !dynamic_cast<ReadingOrderWidget*>(made))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

void AccessibleTree::setValue(QWidget* w, const QString& value)
{
    if (w->property(valueProperty).toString() == value)
        return;
    w->setProperty(valueProperty, value);
    // Told to a screen reader, when one listens (the name carries the value).
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent changed(w, value);
        QAccessible::updateAccessibility(&changed);
        QAccessibleEvent renamed(w, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&renamed);
    }
}

QString AccessibleTree::nameWithValue(const QString& name, const QString& value)
{
    if (value.isEmpty() || name.contains(value))
        return name;
    // A label's colon ("Digits in chapter number:") gives way to the comma.
    QString label = name.trimmed();
    while (label.endsWith(QLatin1Char(':')) || label.endsWith(QChar(0xFF1A)))
        label = label.chopped(1).trimmed();
    if (label.isEmpty())
        return value;
    return label + QStringLiteral(", ") + value;
}
