#pragma once
// A walk of a window's accessibility tree, the objects a screen reader
// reads (QAccessible, as the desktop's bridge hands them on), with what a
// listener would miss or mishear there: a control the keyboard reaches
// that has no name, a page tab that reads as another role, a column header
// read as its number, a cell whose name is empty or padded with spaces.

#include "KeyboardWalk.h"
#include "ui/components/MinimalistDropdowns.h"
#include "ui/components/Mnemonics.h"
#include "ui/components/TabKeys.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QHash>
#include <QLabel>
#include <QMenu>
#include <QMetaEnum>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStringList>
#include <QToolButton>
#include <QWidget>

#include <algorithm>
#include <functional>

namespace AccessibilityWalk {

inline QString roleName(QAccessible::Role role)
{
    const char* key = QMetaEnum::fromType<QAccessible::Role>().valueToKey(role);
    return key ? QString::fromLatin1(key) : QString::number(role);
}

// Where `face` is: its nearest widget (and that one's nearest named
// ancestor, where it has no name of its own), then its role and name.
inline QString describe(QAccessibleInterface* face)
{
    QString where;
    for (QAccessibleInterface* up = face; up && where.isEmpty(); up = up->parent())
        if (up->object() && up->object()->isWidgetType()) {
            auto* w = static_cast<QWidget*>(up->object());
            where = KeyboardWalk::nameOf(w);
            if (w->objectName().isEmpty())
                for (QWidget* p = w->parentWidget(); p && !p->isWindow(); p = p->parentWidget())
                    if (!p->objectName().isEmpty()) {
                        where = KeyboardWalk::nameOf(p) + QStringLiteral(" > ") + where;
                        break;
                    }
        }
    return where + QStringLiteral(" > ") + roleName(face->role()) + QStringLiteral(" \"")
        + face->text(QAccessible::Name) + QLatin1Char('"');
}

inline bool isCell(QAccessible::Role role)
{
    return role == QAccessible::Cell || role == QAccessible::ListItem || role == QAccessible::TreeItem;
}

// What a choice shows as chosen: a dropdown's face, or the checked row of
// a menu button's exclusive menu; empty for any other control.
inline QString chosenText(QObject* object)
{
    if (auto* dropdown = qobject_cast<MinimalistDropdownBase*>(object))
        return dropdown->faceText();
    QMenu* menu = nullptr;
    if (auto* tool = qobject_cast<QToolButton*>(object))
        menu = tool->menu();
    else if (auto* push = qobject_cast<QPushButton*>(object))
        menu = push->menu();
    if (menu)
        for (QAction* action : menu->actions())
            if (action->isCheckable() && action->isChecked() && action->actionGroup()
                && action->actionGroup()->isExclusive())
                return Mnemonics::plainText(action->text());
    return {};
}

// The text a button shows, as a person reads it (no marking "&", no
// trailing ellipsis): what a voice-control user says to press it. Empty for
// a button that shows only its icon.
inline QString shownText(QObject* object)
{
    auto* button = qobject_cast<QAbstractButton*>(object);
    if (!button || qobject_cast<MinimalistDropdownBase*>(object))
        return {};
    if (auto* tool = qobject_cast<QToolButton*>(button); tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly)
        return {};
    // Only Qt's own buttons show their text as it stands.
    if (!qobject_cast<QPushButton*>(button) && !qobject_cast<QToolButton*>(button)
        && !button->inherits("QCheckBox") && !button->inherits("QRadioButton"))
        return {};
    QString text = Mnemonics::plainText(button->text()).trimmed();
    for (const QString& end : {QStringLiteral("\u2026"), QStringLiteral("..."), QStringLiteral(":")})
        if (text.endsWith(end))
            text.chop(end.size());
    return text.trimmed();
}

// The faults of one object (its children aside).
inline QStringList faultsOf(QAccessibleInterface* face)
{
    QStringList faults;
    const QAccessible::State state = face->state();
    const QString name = face->text(QAccessible::Name);
    const QAccessible::Role role = face->role();
    if (state.focusable && !state.disabled && name.trimmed().isEmpty())
        faults << QStringLiteral("unnamed ") + describe(face);
    // A control the keyboard reaches reads as what it is, not as an empty
    // pane (the desktop's "filler").
    if (state.focusable && !state.disabled && (role == QAccessible::Client || role == QAccessible::Border))
        faults << QStringLiteral("a control read as filler: ") + describe(face);
    // A choice says what is chosen, in its name (what the desktop's screen
    // readers read of a menu button) and as its value.
    if (const QString chosen = chosenText(face->object()); !chosen.isEmpty() && !state.disabled) {
        if (!name.contains(chosen))
            faults << QStringLiteral("a choice read without its value \"") + chosen + QStringLiteral("\": ")
                          + describe(face);
    }
    // A button is named by the words it shows ("Apply & Close" may read
    // "Apply and Close"; "Edit Book Info" may not read "Edit book metadata").
    if (const QString shown = shownText(face->object()); !shown.isEmpty()) {
        static const QRegularExpression between(QStringLiteral("[^\\p{L}\\p{N}]+"));
        const QStringList words = shown.split(between, Qt::SkipEmptyParts);
        if (std::any_of(words.cbegin(), words.cend(),
                        [&name](const QString& word) { return !name.contains(word, Qt::CaseInsensitive); }))
            faults << QStringLiteral("a button showing \"") + shown + QStringLiteral("\" named otherwise: ")
                          + describe(face);
    }
    if (TabKeys::isTab(face->object()) && role != QAccessible::PageTab)
        faults << QStringLiteral("a tab read as ") + describe(face);
    static const QRegularExpression number(QStringLiteral("^\\d+$"));
    if (role == QAccessible::ColumnHeader && number.match(name).hasMatch())
        faults << QStringLiteral("a column header read as its number: ") + describe(face);
    if (isCell(role) && name.trimmed().isEmpty())
        faults << QStringLiteral("an empty cell: ") + describe(face);
    else if (isCell(role) && name != name.trimmed())
        faults << QStringLiteral("a cell read with its padding: ") + describe(face);
    return faults;
}

// Where `w` lies beyond what shows of it: outside its window, or outside a
// parent that clips it, along a direction no scroll area around it
// scrolls. Empty when it shows whole (a pixel of slack for rounding).
inline QString outsideFault(const QWidget* w)
{
    const QRect r(w->mapToGlobal(QPoint(0, 0)), w->size());
    for (const QWidget* p = w->parentWidget(); p; p = p->isWindow() ? nullptr : p->parentWidget()) {
        const QRect pr = QRect(p->mapToGlobal(QPoint(0, 0)), p->size()).adjusted(-1, -1, 1, 1);
        bool scrollsAcross = false;
        bool scrollsDown = false;
        if (auto* area = qobject_cast<const QAbstractScrollArea*>(p->parentWidget()); area && area->viewport() == p) {
            scrollsAcross = area->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
            scrollsDown = area->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
        }
        const bool across = scrollsAcross || (r.left() >= pr.left() && r.right() <= pr.right());
        const bool down = scrollsDown || (r.top() >= pr.top() && r.bottom() <= pr.bottom());
        if (!across || !down)
            return QStringLiteral("%1 at (%2,%3 %4x%5) outside %6 at (%7,%8 %9x%10)")
                .arg(KeyboardWalk::nameOf(w))
                .arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height())
                .arg(p->isWindow() ? QStringLiteral("its window") : KeyboardWalk::nameOf(p))
                .arg(pr.x() + 1).arg(pr.y() + 1).arg(pr.width() - 2).arg(pr.height() - 2);
        if (scrollsAcross || scrollsDown)
            return {}; // where it scrolls to is the scroll area's to show
    }
    return {};
}

// Every fault of `window`'s tree, shown parts only (an object a screen
// reader is told is invisible is left out, with what it holds; a column
// header is read with its cells, shown or not). A list or table is read up
// to its first `cellsPerView` children: the faults of a row show in the
// first rows. Two controls the keyboard reaches that read alike (the same
// role and name) are a fault too: a listener cannot tell them apart.
inline QStringList faults(QWidget* window, int cellsPerView = 120)
{
    QStringList found;
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(window);
    if (!root)
        return {QStringLiteral("no accessible object for ") + KeyboardWalk::nameOf(window)};
    QHash<QString, QObject*> reached; // role and name -> the first control that reads so
    QList<QAccessibleInterface*> todo {root};
    while (!todo.isEmpty()) {
        QAccessibleInterface* face = todo.takeFirst();
        if (!face || !face->isValid())
            continue;
        if (face->state().invisible) {
            if (face->role() == QAccessible::ColumnHeader)
                found << faultsOf(face);
            continue;
        }
        // Another window's objects (a popup, a dialog) are that window's.
        if (face != root && face->object() && face->object()->isWidgetType()
            && static_cast<QWidget*>(face->object())->isWindow())
            continue;
        found << faultsOf(face);
        const QAccessible::State state = face->state();
        // A control or a text that shows lies inside its window.
        if (face->object() && face->object()->isWidgetType() && face != root) {
            auto* w = static_cast<QWidget*>(face->object());
            if (w->isVisible() && (state.focusable || qobject_cast<QLabel*>(w)))
                if (const QString outside = outsideFault(w); !outside.isEmpty())
                    found << QStringLiteral("laid out where it does not show: ") + outside;
        }
        const QString name = face->text(QAccessible::Name).trimmed();
        if (state.focusable && !state.disabled && !name.isEmpty() && face->object() && !isCell(face->role())) {
            const QString key = roleName(face->role()) + QStringLiteral(" \"") + name + QLatin1Char('"');
            if (const auto seen = reached.constFind(key); seen == reached.cend())
                reached.insert(key, face->object());
            else if (*seen != face->object())
                found << QStringLiteral("two controls read as ") + key + QStringLiteral(": ") + describe(face);
        }
        const bool view =
            face->tableInterface() || face->role() == QAccessible::List || face->role() == QAccessible::Tree;
        const int count = view ? std::min(face->childCount(), cellsPerView) : face->childCount();
        for (int i = 0; i < count; ++i)
            todo << face->child(i);
    }
    found.removeDuplicates();
    return found;
}

// The controls of `window` the keyboard reaches, in the order its tree
// gives them (depth first, as a screen reader walks it), cells and other
// windows' objects aside.
inline QList<QWidget*> treeOrder(QWidget* window)
{
    QList<QWidget*> order;
    const std::function<void(QAccessibleInterface*)> visit = [&](QAccessibleInterface* face) {
        if (!face || !face->isValid() || face->state().invisible || isCell(face->role()))
            return;
        QObject* object = face->object();
        if (object && object->isWidgetType()) {
            auto* w = static_cast<QWidget*>(object);
            if (w != window && w->isWindow())
                return;
            if (w != window && face->state().focusable && !face->state().disabled && w->isVisible()
                && !order.contains(w))
                order << w;
        }
        for (int i = 0; i < face->childCount(); ++i)
            visit(face->child(i));
    };
    visit(QAccessible::queryAccessibleInterface(window));
    return order;
}

// The pairs of controls of `order` (every pair, as many as n(n-1)/2) that
// the eye reads the other way round: the later one wholly above the earlier
// (and not in a pane to its right), or beside it on its left. A control
// inside another (a button on a card) reads after it.
inline QStringList orderFaults(const QList<QWidget*>& order)
{
    auto rectOf = [](const QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); };
    const auto at = [](const QRect& r) {
        return QStringLiteral(" (%1,%2 %3x%4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    };
    QStringList faults;
    for (qsizetype i = 0; i < order.size(); ++i)
        for (qsizetype j = i + 1; j < order.size(); ++j) {
            const QRect a = rectOf(order[i]);
            const QRect b = rectOf(order[j]);
            if (a.contains(b))
                continue;
            const bool above = b.bottom() < a.top() && b.left() < a.right();
            const bool sameRow = b.center().y() >= a.top() && b.center().y() <= a.bottom();
            const bool left = sameRow && b.right() < a.left();
            if (above || left)
                faults << KeyboardWalk::nameOf(order[i]) + at(a) + QStringLiteral(" before ")
                              + KeyboardWalk::nameOf(order[j]) + at(b);
        }
    return faults;
}

} // namespace AccessibilityWalk
