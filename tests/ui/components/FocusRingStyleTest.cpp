#include "ui/components/FocusRingStyle.h"
#include "ProcessBounds.h"

#include "KeyboardWalk.h"

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// A window with a default button, a plain button and a check box to take
// the focus from them.
struct ButtonWindow {
    QWidget window;
    QPushButton* primary = nullptr;
    QPushButton* plain = nullptr;
    QCheckBox* elsewhere = nullptr;

    ButtonWindow()
    {
        auto* layout = new QVBoxLayout(&window);
        elsewhere = new QCheckBox(QStringLiteral("Elsewhere"), &window);
        plain = new QPushButton(QStringLiteral("Add to Queue"), &window);
        primary = new QPushButton(QStringLiteral("Build Now"), &window);
        primary->setDefault(true);
        for (QWidget* w : {static_cast<QWidget*>(elsewhere), static_cast<QWidget*>(plain), static_cast<QWidget*>(primary)})
            layout->addWidget(w);
        window.show();
        window.activateWindow();
    }

    // `button` drawn with the keyboard's focus on it, or on the check box.
    QImage drawn(QPushButton* button, bool focused)
    {
        QWidget* target = focused ? static_cast<QWidget*>(button) : elsewhere;
        target->setFocus(Qt::TabFocusReason);
        // As a Tab key in the window marks it.
        window.setAttribute(Qt::WA_KeyboardFocusChange);
        EXPECT_TRUE(QTest::qWaitFor([target] { return target->hasFocus(); }, workBoundMs));
        return button->grab().toImage();
    }
};

} // namespace

// A focused push button shows a ring that its unfocused look lacks, also
// when it is the default button, whose own mark the desktop style draws like
// a focus outline; and a focused plain button does not look like the default
// button.
TEST(FocusRingStyle, AFocusedPushButtonLooksUnlikeTheDefaultButton)
{
    FocusRingStyle::install();
    ASSERT_NE(dynamic_cast<FocusRingStyle*>(QApplication::style()), nullptr);
    FocusRingStyle::install();
    ASSERT_NE(dynamic_cast<FocusRingStyle*>(QApplication::style()), nullptr) << "installed once";
    ButtonWindow w;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window));
    // Two buttons of one size, so their drawings compare pixel for pixel.
    w.plain->setFixedSize(w.primary->sizeHint());
    w.primary->setFixedSize(w.primary->sizeHint());

    const QImage defaultFocused = w.drawn(w.primary, true);
    const QImage defaultUnfocused = w.drawn(w.primary, false);
    EXPECT_TRUE(KeyboardWalk::differsVisibly(defaultFocused, defaultUnfocused)) << "the default button, focused";

    w.plain->setText(w.primary->text());
    const QImage plainFocused = w.drawn(w.plain, true);
    EXPECT_TRUE(KeyboardWalk::differsVisibly(plainFocused, defaultUnfocused)) << "a focused button and the default one";
    const QImage plainUnfocused = w.drawn(w.plain, false);
    EXPECT_TRUE(KeyboardWalk::differsVisibly(plainFocused, plainUnfocused)) << "a plain button, focused";

    // The mouse's focus draws no ring, as the style draws none.
    w.window.setAttribute(Qt::WA_KeyboardFocusChange, false);
    w.plain->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(w.plain->hasFocus());
    w.window.setAttribute(Qt::WA_KeyboardFocusChange, false);
    EXPECT_FALSE(KeyboardWalk::differsVisibly(w.plain->grab().toImage(), plainUnfocused));
}

// The ring of a focused button as wide as its label needs runs clear of the
// label: no point the ring changes is a point of a letter — in the longer
// languages too, on the default button and on a plain one.
TEST(FocusRingStyle, TheRingRunsClearOfTheLabel)
{
    FocusRingStyle::install();
    ButtonWindow w;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window));
    // The points where two drawings of one button differ clearly.
    const auto changed = [](const QImage& a, const QImage& b) {
        QList<QPoint> points;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
                if (std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) + std::abs(p.blue() - q.blue()) > 60)
                    points << QPoint(x, y);
            }
        return points;
    };
    for (const QString& label : {QStringLiteral("Jetzt erstellen"), QStringLiteral("Собрать сейчас"),
                                 QStringLiteral("&Build Now"), QStringLiteral("OK")}) {
        for (QPushButton* button : {w.primary, w.plain}) {
            SCOPED_TRACE(label.toStdString() + (button == w.primary ? " (default)" : " (plain)"));
            button->setText(label);
            button->setMinimumSize(0, 0);
            button->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
            button->setFixedSize(button->sizeHint());
            const QImage focused = w.drawn(button, true);
            const QImage unfocused = w.drawn(button, false);
            button->setText(QString());
            const QImage blank = w.drawn(button, false);
            button->setText(label);
            const QList<QPoint> ring = changed(focused, unfocused);
            ASSERT_FALSE(ring.isEmpty()) << "no ring";
            const QList<QPoint> letters = changed(unfocused, blank);
            ASSERT_FALSE(letters.isEmpty()) << "no label";
            int crossed = 0;
            for (const QPoint& p : ring)
                crossed += letters.contains(p) ? 1 : 0;
            EXPECT_EQ(crossed, 0) << "the ring runs through the label, button " << button->width() << " wide";
        }
    }
}
