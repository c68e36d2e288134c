#include "ProcessBounds.h"
#include "ui/export/settings/PresetsView.h"

#include "KeyboardWalk.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QTest>
#include <gtest/gtest.h>

// The chosen card and the focused card look different, and the focus shows
// on the chosen card too: two rings on one page would leave the user to guess
// which card Space acts on.
TEST(PresetCardLook, TheFocusRingDiffersFromTheChosenCardsMark)
{
    QWidget window;
    auto* row = new QHBoxLayout(&window);
    auto* chosen = new PresetCard(&window);
    auto* other = new PresetCard(&window);
    for (PresetCard* card : {chosen, other}) {
        PresetCardContent content;
        content.title = QStringLiteral("Balanced");
        content.subtitle = QStringLiteral("Good quality at a moderate size");
        content.systemImage = QStringLiteral("leaf");
        content.sizeBadge = QStringLiteral("~ 120 MB");
        content.isSelected = card == chosen;
        card->setContent(content);
        card->setFixedSize(180, 150);
        row->addWidget(card);
    }
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const auto drawn = [](PresetCard* card, QWidget* focus) {
        focus->setFocus(Qt::TabFocusReason);
        EXPECT_TRUE(QTest::qWaitFor([focus] { return focus->hasFocus(); }, workBoundMs));
        return card->grab().toImage();
    };
    const QImage chosenAlone = drawn(chosen, other->badge());
    const QImage chosenFocused = drawn(chosen, chosen);
    const QImage plainAlone = drawn(other, chosen->badge());
    const QImage plainFocused = drawn(other, other);
    EXPECT_TRUE(KeyboardWalk::differsVisibly(chosenFocused, chosenAlone)) << "the chosen card, focused";
    EXPECT_TRUE(KeyboardWalk::differsVisibly(plainFocused, plainAlone)) << "another card, focused";
    EXPECT_TRUE(KeyboardWalk::differsVisibly(chosenAlone, plainAlone)) << "the chosen card is marked";

    // The chosen card's mark is not the ring: its frame, away from the ring
    // inside it, is not drawn in the highlight colour.
    const QColor highlight = chosen->palette().color(QPalette::Highlight);
    const QRgb edge = chosenAlone.pixel(chosenAlone.width() / 2, 1);
    const int distance = std::abs(qRed(edge) - highlight.red()) + std::abs(qGreen(edge) - highlight.green())
                         + std::abs(qBlue(edge) - highlight.blue());
    EXPECT_GT(distance, 120) << QColor(edge).name().toStdString() << " vs " << highlight.name().toStdString();
}
