/*
 * Offers a cover widget's actions to assistive technology by name. Building the first host
 * installs an accessibility factory; the interface it makes reads role, value and action names
 * from the host and hands a chosen name back to be run. The names come from a fresh coverActions()
 * list at each query, so they follow the host's present state.
 */
#include "ui/editor/covers/CoverActionsHost.h"

#include <QAccessibleWidget>

namespace {

class CoverActionsHostAccessible : public QAccessibleWidget {
public:
    explicit CoverActionsHostAccessible(CoverActionsHost* host) : QAccessibleWidget(host, QAccessible::Client) { }

    QAccessible::Role role() const override
    {
        return host()->actsAsButton() ? QAccessible::Button : QAccessible::Client;
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return host()->accessibleValueText();
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override
    {
        QStringList names;
        if (host()->actsAsButton())
            names << pressAction();
        names << host()->coverActionNames();
        return names;
    }
    void doAction(const QString& name) override
    {
        // Press is tried first, and only while the host acts as a button; a name that matches no
        // action does nothing.
        if (name == pressAction() && host()->actsAsButton())
            host()->accessiblePress();
        else
            host()->runCoverAction(name);
    }

private:
    CoverActionsHost* host() const { return static_cast<CoverActionsHost*>(widget()); }
};

QAccessibleInterface* coverActionsHostFactory(const QString&, QObject* object)
{
    if (auto* host = qobject_cast<CoverActionsHost*>(object))
        return new CoverActionsHostAccessible(host);
    // Null lets Qt go on to other factories for objects that are not hosts.
    return nullptr;
}

} // namespace

CoverActionsHost::CoverActionsHost(QWidget* parent) : QWidget(parent)
{
    // The static makes the installation happen once, however many hosts are built.
    static const bool installed = [] {
        QAccessible::installFactory(coverActionsHostFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

QStringList CoverActionsHost::coverActionNames() const
{
    QStringList names;
    for (const Action& action : coverActions())
        names << action.name;
    return names;
}

bool CoverActionsHost::runCoverAction(const QString& name)
{
    for (const Action& action : coverActions())
        if (action.name == name) {
            action.run();
            return true;
        }
    return false;
}
