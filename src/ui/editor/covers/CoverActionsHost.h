#pragma once

// A card or row of the covers popover that offers its cover actions
// ("Change…", "Save…", "Remove", or "Add…") to assistive technology as named
// actions, reads as a button only while it has a cover, and carries a value
// text. The covers action menu beside it is hidden from assistive technology.

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class CoverActionsHost : public QWidget {
    Q_OBJECT
public:
    struct Action {
        QString name;
        std::function<void()> run;
    };

    explicit CoverActionsHost(QWidget* parent = nullptr);

    virtual QList<Action> coverActions() const = 0;
    virtual bool actsAsButton() const = 0;
    virtual QString accessibleValueText() const { return {}; }
    // The press of assistive technology (a click on the host).
    virtual void accessiblePress() { }

    QStringList coverActionNames() const;
    // Runs the action of that name; false when the host offers none by it.
    bool runCoverAction(const QString& name);
};
