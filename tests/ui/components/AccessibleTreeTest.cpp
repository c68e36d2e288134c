#include "ui/components/AccessibleTree.h"
#include "AccessibilityWalk.h"

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>
#include <QToolBar>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

QStringList namesInTreeOrder(QWidget* window)
{
    QStringList names;
    for (QWidget* w : AccessibilityWalk::treeOrder(window))
        names << w->objectName();
    return names;
}

// A control painted by hand that opens something on Space, as the sort-as
// buttons and the source picker do.
class PaintedControl : public QWidget {
public:
    using QWidget::QWidget;
    int opened = 0;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Space)
            ++opened;
        else
            QWidget::keyPressEvent(event);
    }
};

} // namespace

// The tree reads a window as the eye does, whatever order its parts were
// made in: the toolbar above the content first, a pane's controls top to
// bottom, those side by side left to right; a hidden control comes last.
TEST(AccessibleTree, ChildrenReadInTheScreensOrderNotTheOrderTheyWereMade)
{
    QMainWindow window;
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    auto* row = new QHBoxLayout;
    // Made bottom first, and the right one before the left one.
    auto* bottom = new QPushButton(QStringLiteral("Bottom"), content);
    bottom->setObjectName(QStringLiteral("bottom"));
    auto* right = new QPushButton(QStringLiteral("Right"), content);
    right->setObjectName(QStringLiteral("right"));
    auto* left = new QPushButton(QStringLiteral("Left"), content);
    left->setObjectName(QStringLiteral("left"));
    auto* hidden = new QPushButton(QStringLiteral("Hidden"), content);
    hidden->setObjectName(QStringLiteral("hidden"));
    hidden->hide();
    row->addWidget(left);
    row->addWidget(right);
    column->addLayout(row);
    column->addWidget(bottom);
    column->addWidget(hidden);
    window.setCentralWidget(content);
    // The toolbar is made last, as a window that builds its content first does.
    QToolBar* bar = window.addToolBar(QStringLiteral("Tools"));
    auto* tool = new QPushButton(QStringLiteral("Tool"), bar);
    tool->setObjectName(QStringLiteral("tool"));
    bar->addWidget(tool);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    EXPECT_EQ(namesInTreeOrder(&window),
              (QStringList{QStringLiteral("tool"), QStringLiteral("left"), QStringLiteral("right"),
                           QStringLiteral("bottom")}));
    EXPECT_TRUE(AccessibilityWalk::orderFaults(AccessibilityWalk::treeOrder(&window)).isEmpty());
    // Each child knows its place among its siblings, as the tree gives them.
    QAccessibleInterface* pane = QAccessible::queryAccessibleInterface(content);
    ASSERT_TRUE(pane);
    for (int i = 0; i < pane->childCount(); ++i)
        EXPECT_EQ(pane->indexOfChild(pane->child(i)), i);
    EXPECT_EQ(pane->child(pane->childCount() - 1)->object(), hidden);

    // The order follows the screen as it changes.
    row->removeWidget(left);
    row->addWidget(left);
    column->activate();
    EXPECT_EQ(namesInTreeOrder(&window).mid(1, 2), (QStringList{QStringLiteral("right"), QStringLiteral("left")}));
}

// Panes side by side in a splitter read left to right, whatever order their
// parent holds them in (a pane raised to be drawn over the others moves to
// the end of that order).
TEST(AccessibleTree, PanesOfASplitterReadLeftToRight)
{
    QSplitter splitter;
    auto* sources = new QPushButton(QStringLiteral("Sources"));
    sources->setObjectName(QStringLiteral("sources"));
    auto* books = new QPushButton(QStringLiteral("Books"));
    books->setObjectName(QStringLiteral("books"));
    auto* editor = new QPushButton(QStringLiteral("Editor"));
    editor->setObjectName(QStringLiteral("editor"));
    for (QWidget* pane : {static_cast<QWidget*>(sources), static_cast<QWidget*>(books), static_cast<QWidget*>(editor)})
        splitter.addWidget(pane);
    books->raise();
    sources->raise();
    splitter.resize(600, 200);
    splitter.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&splitter));
    EXPECT_EQ(namesInTreeOrder(&splitter),
              (QStringList{QStringLiteral("sources"), QStringLiteral("books"), QStringLiteral("editor")}));
}

// A control painted by hand reads as the role it is given, with a press
// action that does what Space does (or clicks a button), and with its value
// after its name, following its changes.
TEST(AccessibleTree, AHandPaintedControlReadsItsRoleAndValueAndPresses)
{
    QWidget window;
    auto* control = new PaintedControl(&window);
    control->setFocusPolicy(Qt::StrongFocus);
    AccessibleTree::setRole(control, QAccessible::Button);
    control->setAccessibleName(QStringLiteral("Title sort order"));
    AccessibleTree::setValue(control, QStringLiteral("Automatic"));

    auto* card = new QPushButton(QStringLiteral("Balanced"), &window);
    card->setCheckable(true);
    AccessibleTree::setRole(card, QAccessible::RadioButton);
    QSignalSpy clicked(card, &QPushButton::clicked);
    window.show();
    // A window made of a plain widget reads as a window.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&window)->role(), QAccessible::Window);

    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control);
    ASSERT_TRUE(face);
    EXPECT_EQ(face->role(), QAccessible::Button);
    EXPECT_EQ(face->text(QAccessible::Name), QStringLiteral("Title sort order, Automatic"));
    EXPECT_EQ(face->text(QAccessible::Value), QStringLiteral("Automatic"));
    EXPECT_TRUE(AccessibilityWalk::faultsOf(face).isEmpty()) << AccessibilityWalk::faultsOf(face).join(u'\n').toStdString();
    ASSERT_TRUE(face->actionInterface());
    ASSERT_TRUE(face->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    face->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(control->opened, 1);

    AccessibleTree::setValue(control, QStringLiteral("Custom"));
    EXPECT_EQ(face->text(QAccessible::Name), QStringLiteral("Title sort order, Custom"));

    // An exclusive choice reads as a radio button, checked as it is, and its press clicks it.
    QAccessibleInterface* choice = QAccessible::queryAccessibleInterface(card);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->role(), QAccessible::RadioButton);
    EXPECT_TRUE(choice->state().checkable);
    EXPECT_FALSE(choice->state().checked);
    choice->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_TRUE(choice->state().checked);

    // Without a role a focusable pane is what the walk calls filler.
    auto* plain = new PaintedControl(&window);
    plain->setFocusPolicy(Qt::StrongFocus);
    plain->setAccessibleName(QStringLiteral("Plain"));
    plain->show();
    EXPECT_EQ(AccessibilityWalk::faultsOf(QAccessible::queryAccessibleInterface(plain)).size(), 1);
}
