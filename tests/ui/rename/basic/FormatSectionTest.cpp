/*
 * Tests how a palette click or drag turns into a template token, and how a numbering change
 * reaches the tokens that carry numbers. The palette tests collect clicks through the callback and
 * drags through DragCapture, which stands in for a real drag. The section tests keep the template
 * and the numbering in two Bound values and compare the tokens there, in places also with those
 * read back from the builder's document. Whether events have been processed matters: the builder
 * hands over its coordinator only then, and that decides where a clicked variable goes.
 */
#include "ui/rename/basic/FormatSectionView.h"
#include "ui/rename/basic/FormatTokenAttachment.h"
#include "ui/rename/basic/NumberingConfigView.h"
#include "ui/rename/basic/RenameModesTestSupport.h"
#include "ui/rename/basic/VariablesPaletteView.h"

#include <QAction>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <gtest/gtest.h>

namespace format_section_test {

// Replaces the drag runner shared by all variable buttons with one that records the payload and
// returns at once, where a real drag would wait for the mouse. The runner points into this object,
// so the destructor has to remove it, and two captures must not overlap.
struct DragCapture {
    // One entry per drag started, so the size counts the drags.
    QList<QByteArray> payloads;
    DragCapture()
    {
        DraggableVariableButton::setDragRunner([this](DraggableVariableButton*, QMimeData* data) {
            // The bytes are read out during the call, so nothing here depends on how long the mime
            // data lives.
            payloads << data->data(QString::fromLatin1(FormatVariable::pasteboardType));
        });
    }
    ~DragCapture() { DraggableVariableButton::setDragRunner({}); }
};

// A mouse event on `widget` at a local point, with the window position the
// window system would give it.
void sendMouse(QWidget* widget, QEvent::Type type, QPointF local, Qt::MouseButton button = Qt::LeftButton)
{
    // Qt reports the buttons held after the event: none once the left one is released, the left
    // one during press and move. A move names no button of its own, which is why the event below
    // passes NoButton for it.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    QMouseEvent event(type, local, widget->mapTo(widget->window(), local), widget->mapToGlobal(local),
                      type == QEvent::MouseMove ? Qt::NoButton : button, held, Qt::NoModifier);
    // Sent straight to the widget, so a point outside it still arrives, as it does while a pressed
    // button holds the mouse.
    QApplication::sendEvent(widget, &event);
}

QStringList buttonLabels(VariablesPaletteView* palette)
{
    QStringList labels;
    for (DraggableVariableButton* button : palette->row()->buttons())
        labels << button->accessibleName();
    return labels;
}

TEST(VariablesPalette, ShowsFourVariablesInOneRow)
{
    RenameModesTest::Bound<NumberingConfig> config;
    QList<FormatVariable> added;
    VariablesPaletteView palette(config.binding(), [&](const FormatVariable& v) { added << v; });
    EXPECT_EQ(buttonLabels(&palette), (QStringList{"Title", "Chapter Name", "Chapter #", "Chapter Count"}));
    EXPECT_EQ(palette.title()->text(), QStringLiteral("Elements"));
    int width = 0;
    for (DraggableVariableButton* button : palette.row()->buttons()) {
        EXPECT_EQ(button->height(), 20);
        // Each button adds its width and a gap of 8. Widths of 40, 90, 70 and 100 would give 332,
        // and the check below takes off the gap after the last one: 324.
        width += button->width() + 8;
    }
    EXPECT_EQ(palette.row()->sizeHint(), QSize(width - 8, 20));
    // Narrower than its buttons: still one row.
    palette.resize(60, 60);
    palette.show();
    QCoreApplication::processEvents();
    for (DraggableVariableButton* button : palette.row()->buttons())
        EXPECT_EQ(button->y(), palette.row()->buttons().first()->y());
    // With no buttons there is no gap to take off either; the sum above would give a width of -8.
    EXPECT_EQ(VariableButtonsView({}, {}).sizeHint(), QSize(0, 0));
}

TEST(VariablesPalette, SmallMovesClickAndLargerOnesDrag)
{
    DragCapture drags;
    RenameModesTest::Bound<NumberingConfig> config;
    // This list and the config are declared before the window, so they outlive the palette, which
    // the window owns and which refers to both.
    QList<FormatVariable> added;
    QWidget window;
    auto* palette = new VariablesPaletteView(config.binding(), [&](const FormatVariable& v) { added << v; }, &window);
    // Moved off the corner so that a button's own coordinates differ from those in the window.
    palette->move(20, 20);
    window.resize(500, 120);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    DraggableVariableButton* name = palette->row()->buttons()[1];
    const QPoint start(10, 10);

    // Exactly 3 px: a click.
    sendMouse(name, QEvent::MouseButtonPress, start);
    // The limit itself still counts as a click; only a distance above 3 pixels starts a drag.
    sendMouse(name, QEvent::MouseMove, QPointF(start) + QPointF(3, 0));
    sendMouse(name, QEvent::MouseButtonRelease, QPointF(start) + QPointF(3, 0));
    EXPECT_EQ(added, QList<FormatVariable>{FormatVariable::chapterName()});
    EXPECT_TRUE(drags.payloads.isEmpty());

    // 3.5 px: a drag, nothing inserted.
    sendMouse(name, QEvent::MouseButtonPress, start);
    // The positions stay fractional all the way, since whole pixels could not tell 3.5 from its
    // neighbours.
    sendMouse(name, QEvent::MouseMove, QPointF(start) + QPointF(3.5, 0));
    sendMouse(name, QEvent::MouseButtonRelease, QPointF(start) + QPointF(3.5, 0));
    // Still the one entry from the click before: the release that ends a drag must not insert the
    // variable too.
    EXPECT_EQ(added.size(), 1);
    ASSERT_EQ(drags.payloads.size(), 1);
    EXPECT_EQ(FormatVariable::fromPasteboardData(drags.payloads[0]), FormatVariable::chapterName());

    // Released outside the button without moving: still a click.
    sendMouse(name, QEvent::MouseButtonPress, start);
    // No move event comes in between, so no drag has begun, however far away the release lies.
    sendMouse(name, QEvent::MouseButtonRelease, QPointF(-40, 200));
    EXPECT_EQ(added.size(), 2);
}

TEST(VariablesPalette, NumberingChangesReachClicksAndDragPayloads)
{
    DragCapture drags;
    RenameModesTest::Bound<NumberingConfig> config;
    QList<FormatVariable> added;
    VariablesPaletteView palette(config.binding(), [&](const FormatVariable& v) { added << v; });
    palette.show();
    config.value = {NumberingConfig::Style::decimal, NumberingConfig::Padding::two, 5};
    // The value was assigned past the palette; the refresh carries it into the variables its
    // buttons hand out.
    palette.refresh();
    DraggableVariableButton* number = palette.row()->buttons()[2];
    sendMouse(number, QEvent::MouseButtonPress, QPointF(5, 5));
    sendMouse(number, QEvent::MouseButtonRelease, QPointF(5, 5));
    ASSERT_EQ(added.size(), 1);
    EXPECT_EQ(added[0], FormatVariable::chapterNumber(config.value));
    // The numbering goes into the variable, not into the button's name.
    EXPECT_EQ(number->accessibleName(), QStringLiteral("Chapter #"));
    sendMouse(palette.row()->buttons()[3], QEvent::MouseButtonPress, QPointF(5, 5));
    // Ten pixels, well past the limit. The payload is checked without a release because the drag
    // starts on the move.
    sendMouse(palette.row()->buttons()[3], QEvent::MouseMove, QPointF(15, 5));
    ASSERT_EQ(drags.payloads.size(), 1);
    EXPECT_EQ(FormatVariable::fromPasteboardData(drags.payloads[0]), FormatVariable::chapterCount(config.value));
}

struct SectionFixture {
    // Both values are declared before the section, so the section, which is bound to them, is
    // destroyed first.
    RenameModesTest::Bound<ChapterFormatTemplate> formatTemplate;
    RenameModesTest::Bound<NumberingConfig> numbering;
    std::unique_ptr<FormatSectionView> section;

    SectionFixture(QList<FormatToken> tokens = {FormatToken::makeVariable(FormatVariable::chapterName())})
    {
        // Has to come before the section is built, so that it opens with these tokens.
        formatTemplate.value.tokens = std::move(tokens);
        section = std::make_unique<FormatSectionView>(formatTemplate.binding(), numbering.binding(), true);
        section->resize(480, 260);
        // No events are processed here, so a test starts with the coordinator not yet handed over
        // and must run the event loop itself if it needs one.
        section->show();
    }
};

TEST(FormatSection, PaletteClickAppendsUntilTheCoordinatorArrivesThenInsertsAtTheCaret)
{
    SectionFixture f({FormatToken::makeText(QStringLiteral("xy"))});
    EXPECT_EQ(f.section->title(), QStringLiteral("2. Chapter Name Format"));
    EXPECT_EQ(f.section->templateCoordinator(), nullptr);
    // Without a coordinator there is no caret to go by, so the pill goes to the end, with no space
    // added after "xy".
    f.section->addVariable(FormatVariable::bookTitle());
    EXPECT_EQ(f.formatTemplate.value.tokens,
              (QList<FormatToken>{FormatToken::makeText("xy"), FormatToken::makeVariable(FormatVariable::bookTitle())}));
    // The builder shows the appended pill.
    EXPECT_EQ(readTokens(f.section->templateBuilder()->textView()->document()), f.formatTemplate.value.tokens);

    QCoreApplication::processEvents();
    ASSERT_NE(f.section->templateCoordinator(), nullptr);
    auto* view = f.section->templateBuilder()->textView();
    QTextCursor mid = view->textCursor();
    // Puts the caret between "x" and "y".
    mid.setPosition(1);
    view->setTextCursor(mid);
    f.section->addVariable(FormatVariable::chapterName());
    // The text is split at the caret and a space is added on each side of the new pill. The book
    // title pill, away from the caret, keeps its place directly behind "y".
    EXPECT_EQ(f.formatTemplate.value.tokens,
              (QList<FormatToken>{FormatToken::makeText("x "), FormatToken::makeVariable(FormatVariable::chapterName()),
                                  FormatToken::makeText(" y"), FormatToken::makeVariable(FormatVariable::bookTitle())}));
}

TEST(FormatSection, NumberingChangesRewriteEveryNumberingVariable)
{
    // Only the tokens at 1 and 3 carry numbering. The count begins with a start number of 9, so
    // the comparison below shows that its whole config is replaced, not just the padding.
    const QList<FormatToken> tokens = {FormatToken::makeText("Chapter "),
                                       FormatToken::makeVariable(FormatVariable::chapterNumber()),
                                       FormatToken::makeText(" of "),
                                       FormatToken::makeVariable(FormatVariable::chapterCount({{}, {}, 9})),
                                       FormatToken::makeVariable(FormatVariable::chapterName()),
                                       FormatToken::makeVariable(FormatVariable::bookTitle())};
    SectionFixture f(tokens);
    // Counts writes through the binding; assigning the value directly, as the fixture does, is not
    // one.
    const int writesAtOpening = f.formatTemplate.writes;
    EXPECT_EQ(writesAtOpening, 0); // showing the section rewrites nothing

    auto* picker = f.section->numbering()->paddingPicker();
    picker->rebuildMenu();
    picker->menu()->actions()[1]->trigger();
    const NumberingConfig two{NumberingConfig::Style::decimal, NumberingConfig::Padding::two, 1};
    EXPECT_EQ(f.numbering.value, two);
    QList<FormatToken> expected = tokens;
    expected[1] = FormatToken::makeVariable(FormatVariable::chapterNumber(two));
    expected[3] = FormatToken::makeVariable(FormatVariable::chapterCount(two));
    EXPECT_EQ(f.formatTemplate.value.tokens, expected);
    EXPECT_EQ(readTokens(f.section->templateBuilder()->textView()->document()), expected);

    // A change made by the host is carried in as well.
    f.numbering.value.startNumber = 3;
    // Assigning the numbering directly does not touch the tokens; the refresh compares nothing for
    // the test but passes the new start number on to them.
    f.section->refresh();
    EXPECT_EQ(f.formatTemplate.value.tokens[1].variable.config.startNumber, 3);
    EXPECT_EQ(f.formatTemplate.value.tokens[3].variable.config.startNumber, 3);
    EXPECT_EQ(FormatSectionView::tokensWithNumbering({}, two), QList<FormatToken>{});
}

TEST(FormatSection, GrabWithPills)
{
    SectionFixture f({FormatToken::makeText("Chapter "), FormatToken::makeVariable(FormatVariable::chapterNumber()),
                      FormatToken::makeText(": "), FormatToken::makeVariable(FormatVariable::chapterName())});
    QCoreApplication::processEvents();
    EXPECT_FALSE(RenameModesTest::grabToPng(f.section.get(), QStringLiteral("rename-format-section")).isEmpty());
}

} // namespace format_section_test

namespace format_section_test {

TEST(FormatSection, ALanguageChangeRelabelsPillsPaletteAndNumbering)
{
    SectionFixture f({FormatToken::makeVariable(FormatVariable::chapterNumber())});
    // A start number other than the default, so the check after the switch shows that relabelling
    // keeps the field's content.
    f.numbering.value.startNumber = 4;
    f.section->refresh();
    Localization::shared().registerTable(QStringLiteral("de"),
                                         {{"format.variable.chapterNumber", "Kapitelnummer"},
                                          {"format.numbering.start", "Nummerierung ab:"},
                                          {"format.variables.title", "Elemente"},
                                          {"batchrename.section.format", "Kapitelnamen-Format"}});
    // Measured in English first. The German label is longer, so a pill size kept from before the
    // switch would fail the comparison below.
    const QSizeF englishPill = PillAttachmentCell::cellSize(FormatVariable::chapterNumber());
    Localization::shared().setLanguage(QStringLiteral("de"));
    QCoreApplication::processEvents();
    // The table holds only the words; the "2. " in front is added to them in either language.
    EXPECT_EQ(f.section->title(), QStringLiteral("2. Kapitelnamen-Format"));
    EXPECT_EQ(f.section->variablesPalette()->title()->text(), QStringLiteral("Elemente"));
    EXPECT_EQ(f.section->variablesPalette()->row()->buttons()[2]->accessibleName(), QStringLiteral("Kapitelnummer"));
    EXPECT_EQ(f.section->numbering()->startField()->accessibleName(), QStringLiteral("Nummerierung ab:"));
    EXPECT_EQ(f.section->numbering()->startField()->text(), QStringLiteral("4"));
    EXPECT_GT(PillAttachmentCell::cellSize(FormatVariable::chapterNumber()).width(), englishPill.width());
    EXPECT_FALSE(RenameModesTest::grabToPng(f.section.get(), QStringLiteral("rename-format-section-german")).isEmpty());
    // The language is process-wide, so it is set back for the tests that follow, and the palette
    // must return to its English names as well.
    Localization::shared().setLanguage(QStringLiteral("en"));
    QCoreApplication::processEvents();
    EXPECT_EQ(f.section->variablesPalette()->row()->buttons()[2]->accessibleName(), QStringLiteral("Chapter #"));
}

} // namespace format_section_test
