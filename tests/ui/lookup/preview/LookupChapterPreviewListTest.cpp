// The chapters card: what each row shows and says, hover and click, and the
// export row.

#include "PreviewTestSupport.h"
#include "platform/Localization.h"
#include "ui/lookup/preview/LookupChapterPreviewList.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QPixmap>
#include <QTest>

#include <gtest/gtest.h>

using namespace PreviewTest;

namespace {

// Pictures go to the folder named by the environment variable, or to a fixed one under the temp
// path, and stay there after the run. A later run replaces a picture of the same name. A folder
// that can't be made shows up when the caller's save fails.
QString keptPngPath(const QString& name)
{
    QString folder = qEnvironmentVariable("TOLVANE_KEEP_TEST_OUTPUT");
    if (folder.isEmpty())
        folder = QDir::tempPath() + QStringLiteral("/tolvane-lookup-chapters");
    QDir().mkpath(folder);
    return QDir(folder).filePath(name + QStringLiteral(".png"));
}

// Reads through the model, so the list needs no window and no painting for these checks.
QVariant rowData(LookupChapterPreviewList& list, int row, int role)
{
    return list.chapterModel()->index(row).data(role);
}

// Mouse events go to the viewport because an item view receives them there, and the row's
// rectangle is used in the viewport's coordinates. Pending events are handled before returning, so
// the caller can read the hover state at once.
void hoverRow(LookupChapterPreviewList& list, int row)
{
    QTest::mouseMove(list.viewport(), list.rowRect(row).center());
    QApplication::processEvents();
}

void clickRow(LookupChapterPreviewList& list, int row)
{
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.rowRect(row).center());
}

} // namespace

// Lengths are given in milliseconds and shown as minutes and seconds, with minutes running past
// 59: 3'723'000 ms is 3723 s, or 62 * 60 + 3, hence 62:03. Part seconds are dropped, so 999 ms
// reads 0:00. A chapter with a start but no length shows an empty text.
TEST(LookupChapterPreviewList, RowsShowNumberTitleAndLength)
{
    LookupChapterPreviewList list;
    EXPECT_EQ(list.chapterModel()->rowCount(), 0);
    list.setTracks({lookedUp(3, {}, 3'723'000, QStringLiteral("Intro")), lookedUp(4, {}, 999, QStringLiteral("Blip")),
                    lookedUp(5, 10'000, {}, QStringLiteral("Open end")), lookedUp(6, {}, 4'500'000, QStringLiteral("Long"))});
    EXPECT_EQ(list.chapterModel()->rowCount(), 4);
    EXPECT_EQ(rowData(list, 0, Qt::AccessibleTextRole).toString(), QStringLiteral("3. Intro"));
    EXPECT_EQ(rowData(list, 0, ChapterPreviewListModel::DurationTextRole).toString(), QStringLiteral("62:03"));
    EXPECT_EQ(rowData(list, 1, ChapterPreviewListModel::DurationTextRole).toString(), QStringLiteral("0:00"));
    EXPECT_EQ(rowData(list, 2, ChapterPreviewListModel::DurationTextRole).toString(), QString());
    EXPECT_EQ(rowData(list, 3, ChapterPreviewListModel::DurationTextRole).toString(), QStringLiteral("75:00"));
    // The identifier counts rows from zero, while the row identity carries the chapter's own
    // number: the third row is 2 in one and 5 in the other.
    EXPECT_EQ(rowData(list, 2, ChapterPreviewListModel::IdentifierRole).toString(), QStringLiteral("lookup.chapter.row.2"));
    EXPECT_EQ(rowData(list, 2, ChapterPreviewListModel::RowIdentityRole).toString(), QStringLiteral("5"));
    SaveChaptersButton button;
    EXPECT_EQ(button.text(), QStringLiteral("Save Chapters"));
    EXPECT_EQ(button.toolTip(), QStringLiteral("Export chapters to text file"));
    EXPECT_EQ(button.accessibleName(), QStringLiteral("Export chapters to text file"));
    EXPECT_EQ(button.objectName(), QStringLiteral("lookup.chapters.button.export"));

    // Without a preview allowed the rows give no hint.
    EXPECT_EQ(rowData(list, 0, Qt::AccessibleDescriptionRole).toString(), QString());
    // The hint depends on two states: it is empty until previews are allowed, then offers to play,
    // and offers to stop on the row that is playing.
    list.setCanPreview(true);
    EXPECT_EQ(rowData(list, 0, Qt::AccessibleDescriptionRole).toString(), QStringLiteral("Click to preview this chapter"));
    list.setPlayingChapterIndex(0);
    EXPECT_EQ(rowData(list, 0, Qt::AccessibleDescriptionRole).toString(), QStringLiteral("Click to stop playback"));
    list.setTracks({});
    EXPECT_EQ(list.playingChapterIndex(), std::nullopt) << "the playing row went with its chapters";
}

// Hover and clicks count only while the match allows a preview; a click
// toggles the attached preview and the playing row follows it.
TEST(LookupChapterPreviewList, HoverAndClicksDriveThePreview)
{
    Rig rig;
    rig.bookmarks = twoFileBook();
    rig.tracks = {lookedUp(1, {}, {}, QStringLiteral("Opening")), lookedUp(2, {}, {}, QStringLiteral("Middle")),
                  lookedUp(3, {}, {}, QStringLiteral("Close"))};
    rig.match = matchOf(ChapterMatchResult::Kind::countMismatch); // no timing: no preview

    QWidget window;
    window.setObjectName(QStringLiteral("metadata.lookup.window"));
    auto* list = new LookupChapterPreviewList(&window);
    list->setGeometry(10, 10, 340, 160);
    list->setTracks(rig.tracks);
    list->attachPreview(rig.preview.get());
    QList<int> clicked;
    // The signal is recorded apart from the preview's state, so a click that should be ignored
    // must show up in neither.
    QObject::connect(list, &LookupChapterPreviewList::chapterClicked, [&](int i) { clicked.append(i); });
    window.resize(360, 200);
    window.show();
    // The mouse steps below need a shown window with its rows laid out.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    EXPECT_FALSE(list->canPreview());
    hoverRow(*list, 1);
    EXPECT_EQ(list->hoveredChapterIndex(), std::nullopt);
    // Qt sets this attribute while a widget has a cursor of its own, so a false value means the
    // pointing hand is not in place.
    EXPECT_FALSE(list->viewport()->testAttribute(Qt::WA_SetCursor));
    clickRow(*list, 1);
    EXPECT_TRUE(clicked.isEmpty());
    EXPECT_EQ(rig.preview->playingChapterIndex(), std::nullopt);

    // Lengths arrive: the match now allows a preview.
    rig.tracks = lengthsOnly({300'000, 300'000, 300'000});
    // The preview stays attached. Handing over the new tracks is enough for the list to ask again
    // whether a preview is allowed, which is why the rig's tracks are replaced first.
    list->setTracks(rig.tracks);
    ASSERT_TRUE(list->canPreview());
    hoverRow(*list, 0);
    EXPECT_EQ(list->hoveredChapterIndex(), 0);
    // Moving straight from one row to the next must replace the hovered index without a leave in
    // between.
    hoverRow(*list, 1);
    EXPECT_EQ(list->hoveredChapterIndex(), 1);
    EXPECT_EQ(list->viewport()->cursor().shape(), Qt::PointingHandCursor);
    clickRow(*list, 1);
    // One click has to arrive in three places: the signal, the preview and the list's own playing
    // row, which the delegate's role reports too.
    EXPECT_EQ(clicked, QList<int>{1});
    EXPECT_EQ(rig.preview->playingChapterIndex(), 1);
    EXPECT_EQ(list->playingChapterIndex(), 1);
    EXPECT_TRUE(rowData(*list, 1, ChapterPreviewListModel::IsPlayingRole).toBool());
    const QString picture = keptPngPath(QStringLiteral("lookup-chapters-playing-hovered"));
    // Only the saving is checked; the picture is for looking at and is compared with nothing.
    EXPECT_TRUE(window.grab().save(picture, "PNG"));

    clickRow(*list, 2);
    EXPECT_EQ(rig.preview->playingChapterIndex(), 2) << "another row switches";
    clickRow(*list, 2);
    EXPECT_EQ(rig.preview->playingChapterIndex(), std::nullopt) << "the playing row stops";
    EXPECT_EQ(list->playingChapterIndex(), std::nullopt);

    // The list covers x 10 to 349 and y 10 to 169 of the window, so this point lies outside it.
    // The leave event is sent by hand so that the result doesn't hang on the platform delivering
    // one.
    QTest::mouseMove(&window, QPoint(355, 195));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(list->viewport(), &leave);
    EXPECT_EQ(list->hoveredChapterIndex(), std::nullopt);
    EXPECT_FALSE(list->viewport()->testAttribute(Qt::WA_SetCursor));
}

// The four rows bring together a plain title, one too long for the width, a missing length and a
// two-digit number.
TEST(LookupChapterPreviewList, PictureOfTheCard)
{
    QWidget window;
    // The chapters section's card stands behind the list.
    auto* card = new QFrame(&window);
    card->setFrameShape(QFrame::StyledPanel);
    card->setAutoFillBackground(true);
    card->setBackgroundRole(QPalette::Base);
    card->setGeometry(10, 10, 380, 110);
    auto* list = new LookupChapterPreviewList(card);
    // Leaves 1 px of the card free at the sides and 5 px above and below, so its frame stays
    // visible.
    list->setGeometry(1, 5, 378, 100);
    list->setTracks({lookedUp(1, {}, 62'000, QStringLiteral("Opening Credits")),
                     lookedUp(2, {}, 3'723'000, QStringLiteral("A Rather Long Chapter Title That Must Be Cut Short Somewhere")),
                     lookedUp(3, {}, {}, QStringLiteral("No Length")), lookedUp(12, {}, 45'000, QStringLiteral("Closing"))});
    // No preview is attached here, so both states are set directly. Row 1 plays and row 2 gets the
    // hover, which puts the two highlights side by side in one picture.
    list->setCanPreview(true);
    list->setPlayingChapterIndex(1);
    window.resize(400, 230);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    hoverRow(*list, 2);
    const QString path = keptPngPath(QStringLiteral("lookup-chapters-card"));
    EXPECT_TRUE(window.grab().save(path, "PNG"));
    // A loose lower bound of 12 px for each of the four rows, which keeps the check free of the
    // exact font and style.
    EXPECT_GT(list->sizeHint().height(), 4 * 12) << "the list asks for all of its rows";
}

// The list and the button exist before the language changes, so they have to pick up the new texts
// by themselves.
TEST(LookupChapterPreviewList, FollowsALanguageChange)
{
    LookupChapterPreviewList list;
    SaveChaptersButton button;
    list.setTracks({lookedUp(1, {}, 1'000, QStringLiteral("One"))});
    list.setCanPreview(true);
    Localization& texts = Localization::shared();
    // The localization object is shared by the whole process. The language is put back at the end,
    // or later tests that expect the English texts would fail.
    const QString before = texts.language();
    texts.registerTable(QStringLiteral("x-preview"),
                        {{QStringLiteral("metadata.lookup.chapters.export.button"), QStringLiteral("Kapitel sichern")},
                         {QStringLiteral("metadata.lookup.chapter.row.hint.play"),
                          QStringLiteral("Klicken, um dieses Kapitel anzuhören")}});
    texts.setLanguage(QStringLiteral("x-preview"));
    EXPECT_EQ(button.text(), QStringLiteral("Kapitel sichern"));
    // Previews are allowed and no row is playing, so the hint to play is the one looked up.
    EXPECT_EQ(rowData(list, 0, Qt::AccessibleDescriptionRole).toString(),
              QStringLiteral("Klicken, um dieses Kapitel anzuhören"));
    // Switching back also shows that the button follows a second change. The checks before it
    // don't abort the test, so a failed one still lets the language be restored.
    texts.setLanguage(before);
    EXPECT_EQ(button.text(), QStringLiteral("Save Chapters"));
}
