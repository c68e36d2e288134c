// The text-fit helper itself: what it counts as cut off and what not.

#include "TextFit.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <gtest/gtest.h>

namespace {

QStringList clippedNames(QWidget* root)
{
    QStringList names;
    for (const TextFit::Clip& clip : TextFit::clipped(root))
        names << clip.widget;
    return names;
}

} // namespace

TEST(TextFitHelper, CutsByTheWidgetItsParentsOrNothing)
{
    QWidget window;
    window.resize(200, 100);
    auto* narrow = new QLabel(QStringLiteral("A label far too long for its width"), &window);
    narrow->setObjectName(QStringLiteral("narrow"));
    narrow->setGeometry(0, 0, 40, 20);
    // Whole, but half past the window's right edge.
    auto* outside = new QLabel(QStringLiteral("Past the edge"), &window);
    outside->setObjectName(QStringLiteral("outside"));
    outside->setGeometry(180, 30, outside->sizeHint().width(), outside->sizeHint().height());
    // A short text in a push button narrower than the style's least width.
    auto* chip = new QPushButton(QStringLiteral("$1"), &window);
    chip->setObjectName(QStringLiteral("chip"));
    chip->setGeometry(0, 60, 44, 28);
    // Past the viewport's edge inside a scroll area: it scrolls into view.
    auto* area = new QScrollArea(&window);
    area->setGeometry(100, 60, 60, 30);
    auto* content = new QWidget;
    content->resize(300, 30);
    auto* scrolled = new QLabel(QStringLiteral("Scrolled into view"), content);
    scrolled->setObjectName(QStringLiteral("scrolled"));
    scrolled->setGeometry(100, 0, scrolled->sizeHint().width(), scrolled->sizeHint().height());
    area->setWidget(content);
    window.show();
    QApplication::processEvents();

    const QStringList names = clippedNames(&window);
    EXPECT_TRUE(names.contains(QStringLiteral("narrow"))) << names.join(", ").toStdString();
    EXPECT_TRUE(names.contains(QStringLiteral("outside (cut by its window or a parent)")))
        << names.join(", ").toStdString();
    EXPECT_FALSE(names.contains(QStringLiteral("chip")));
    EXPECT_FALSE(names.filter(QStringLiteral("scrolled")).size()) << names.join(", ").toStdString();
    EXPECT_EQ(names.size(), 2) << names.join(", ").toStdString();
    // A name given as elided on purpose is left out.
    EXPECT_EQ(TextFit::clipped(&window, {QStringLiteral("narrow")}).size(), 1);
}

// A text that wraps may break between words, never inside one: a word wider
// than its lines is reported, whatever the label's height.
TEST(TextFitHelper, AWrappedTextWithAWordWiderThanItsLinesIsCut)
{
    QWidget window;
    window.resize(400, 300);
    const QFont font = window.font();
    const int longWord = QFontMetrics(font).horizontalAdvance(QStringLiteral("Konfidenzialitätsbedingungen"));
    struct Case {
        const char* name;
        const char* text;
        int width;
        bool cut;
    } cases[] = {
        {"words-fit", "Privacy Policy and Terms of Use", longWord / 2, false},
        {"word-too-wide", "Konfidenzialitätsbedingungen lesen", longWord / 2, true},
        {"word-just-fits", "Konfidenzialitätsbedingungen lesen", longWord + 4, false},
        // Japanese breaks between most characters.
        {"japanese", "プライバシーポリシーと利用規約", longWord / 4, false},
    };
    int y = 0;
    for (const Case& c : cases) {
        auto* label = new QLabel(QString::fromUtf8(c.text), &window);
        label->setObjectName(QLatin1String(c.name));
        label->setWordWrap(true);
        label->setGeometry(0, y, c.width, label->heightForWidth(c.width));
        y += label->height() + 4;
    }
    window.show();
    QApplication::processEvents();
    const QStringList names = clippedNames(&window);
    for (const Case& c : cases)
        EXPECT_EQ(names.contains(QLatin1String(c.name) + QStringLiteral(" (a word breaks inside)")), c.cut)
            << c.name << ": " << names.join(", ").toStdString();
    EXPECT_EQ(names.size(), 1) << names.join(", ").toStdString();
}
