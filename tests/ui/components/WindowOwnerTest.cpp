#include "ui/components/WindowOwner.h"

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

struct ShownWindow {
    QWidget widget;
    explicit ShownWindow(const char* name)
    {
        widget.setObjectName(QLatin1String(name));
        widget.resize(300, 200);
        widget.show();
        activate();
    }
    void activate()
    {
        // A window takes the focus once it is on screen.
        if (QTest::qWaitForWindowExposed(&widget)) {
            widget.activateWindow();
            QApplication::setActiveWindow(&widget);
        }
    }
};

QWindow* transientOf(QWidget& w)
{
    return w.windowHandle() ? w.windowHandle()->transientParent() : nullptr;
}

} // namespace

// A window opened without a parent widget becomes transient for the window it
// was opened from (the active one unless told), and only that: no modality,
// no stay-on-top, no parent widget.
TEST(WindowOwner, SecondaryWindowsBelongToTheWindowTheyWereOpenedFrom)
{
    ShownWindow main("main");
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main.widget));
    ShownWindow other("other");
    main.activate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main.widget));

    struct Case {
        const char* name;
        QWidget* owner;
        QWidget* expected;
    };
    const std::vector<Case> cases = {
        {"the active window", nullptr, &main.widget},
        {"the window named", &other.widget, &other.widget},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget secondary(nullptr, Qt::Window);
        WindowOwner::present(&secondary, c.owner);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&secondary));
        EXPECT_EQ(transientOf(secondary), c.expected->windowHandle());
        EXPECT_EQ(secondary.parentWidget(), nullptr);
        EXPECT_EQ(secondary.windowModality(), Qt::NonModal);
        EXPECT_FALSE(secondary.windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_TRUE(secondary.isVisible());
    }

    // Already shown: the hint is left alone (it is read when mapped).
    QWidget shown(nullptr, Qt::Window);
    shown.show();
    WindowOwner::attach(&shown, &main.widget);
    EXPECT_EQ(transientOf(shown), nullptr);

    // A window may not end up owning its own owner.
    QWidget first(nullptr, Qt::Window);
    WindowOwner::attach(&first, &main.widget);
    first.show();
    main.widget.hide();
    WindowOwner::attach(&main.widget, &first);
    EXPECT_EQ(transientOf(main.widget), nullptr);

    // No owner to be had: nothing set, still shown.
    QWidget lone(nullptr, Qt::Window);
    WindowOwner::attach(&lone, &main.widget); // hidden owner
    EXPECT_EQ(transientOf(lone), nullptr);
}
