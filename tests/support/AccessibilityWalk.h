#pragma once
// A walk of a window's accessibility tree, the objects a screen reader
// reads (QAccessible, as the desktop's bridge hands them on), with what a
// listener would miss or mishear there: a control the keyboard reaches
// that has no name, a page tab that reads as another role, a column header
// read as its number, a cell whose name is empty or padded with spaces.

#include "KeyboardWalk.h"
#include "ui/components/TabKeys.h"

#include <QAccessible>
#include <QHash>
#include <QMetaEnum>
#include <QRegularExpression>
#include <QStringList>
#include <QWidget>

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

// The faults of one object (its children aside).
inline QStringList faultsOf(QAccessibleInterface* face)
{
    QStringList faults;
    const QAccessible::State state = face->state();
    const QString name = face->text(QAccessible::Name);
    const QAccessible::Role role = face->role();
    if (state.focusable && !state.disabled && name.trimmed().isEmpty())
        faults << QStringLiteral("unnamed ") + describe(face);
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

} // namespace AccessibilityWalk
