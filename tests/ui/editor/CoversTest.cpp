/*
 * Checks the cover features of the book editor through real widgets: the pager, the stacked
 * backdrop, the action menu, the lightbox, the covers popover with its chapter rows, and the
 * editor window's cover pane. The helpers at the top build chapters with chosen cover bytes, put
 * them in a store, and replace the save panel with a fixed answer. CoversEditor opens the whole
 * editor window over such a store, while the narrower tests create one widget directly. Widgets
 * read the shared store and write through an undo history, so a test changes the store or clicks,
 * then compares widget, store and history. Decoding, file reading and popover reopening finish on
 * later event loop turns, so those results are waited for. Static hooks, settings and the Reduce
 * Motion preference are shared by the whole process and have to be put back.
 */
#include "EditorTestSupport.h"
#include "Eventually.h"
#include "Unprivileged.h"

#include "book/BookMetadataStore.h"
#include "book/ChapterArtworkActions.h"
#include "book/ChapterArtworkThumbnailCache.h"
#include "book/ChapterCoverDigest.h"
#include "book/ChapterEditCommands.h"
#include "model/AppSettingsService.h"
#include "model/TextHelpers.h"
#include "platform/AppearancePrefs.h"
#include "platform/WorkArea.h"
#include "ui/ChapterArtworkPicker.h"
#include "ui/components/ComponentTestSupport.h"
#include "ui/components/ControlKeys.h"
#include "ui/components/GlyphSpinner.h"
#include "ui/editor/BookMetadataEditorView.h"
#include "ui/editor/BookMetadataEditorWindow.h"
#include "ui/editor/CoverSection.h"
#include "ui/editor/EditorDraftSignature.h"
#include "ui/editor/covers/ArtworkLightbox.h"
#include "ui/editor/covers/ChapterArtworkListView.h"
#include "ui/editor/covers/ChapterArtworkRow.h"
#include "ui/editor/covers/ChapterArtworkStackBackdrop.h"
#include "ui/editor/covers/CoverFiles.h"
#include "ui/editor/covers/CoverPreviewPager.h"
#include "ui/editor/covers/CoversActionMenu.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "ui/components/PopupPlacement.h"
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace EditorTest;

namespace {

// Puts a common prefix before the picture's name, so "pager-page2" is handed on as
// "covers-pager-page2".
QString grabCovers(QWidget* w, const QString& name)
{
    return ComponentTest::grabToPng(w, QStringLiteral("covers-") + name);
}

// A plain one-colour cover. Callers vary the width by a pixel or so when they need covers whose
// bytes surely differ. JPEG is lossy, so a decoded pixel need not equal the colour passed in; see
// nearColour.
QByteArray jpeg(int width, int height, QColor color)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    return encode(image, "JPEG", 85);
}

// A chapter over one track of its own. An empty optional means the chapter has no cover, which is
// not the same as an optional holding an empty byte array: that one counts as a cover in the
// button title test.
Bookmark chapterWith(const QString& title, std::optional<QByteArray> art)
{
    Bookmark b = chapter(title, {track(QStringLiteral("/b/") + title + QStringLiteral(".mp3"), 10)}, 0, 10);
    b.artworkData = std::move(art);
    return b;
}

// Tests address chapters by position, for example bookmarks().at(0), so they count on the store
// giving the chapters back in the order of this list.
std::shared_ptr<BookmarksStore> storeOf(const QList<Bookmark>& chapters)
{
    auto store = std::make_shared<BookmarksStore>();
    store->setAutoSortProvider([] { return true; });
    store->replaceBookmarks(chapters);
    return store;
}

// Every save panel of the test answers `answer` (none: cancelled) and records its name.
struct SavePanelAnswer {
    // Answers inside the call, without waiting for an event loop, so a test can look at the
    // written file or the alert as soon as the saving method returns. The installed function
    // captures this object, so the object must stay in place for as long as the hook is set.
    explicit SavePanelAnswer(std::optional<QString> answer)
    {
        CoverFiles::setSavePanel([this, answer](QWidget*, const QString& name, const QString& folder, const QString&,
                                                std::function<void(std::optional<QString>)> done) {
            suggested = name;
            startFolder = folder;
            ++shown;
            done(answer);
        });
    }
    // The hook is static and holds a pointer to this object. Left in place, the next save in the
    // process would write through a dead object.
    ~SavePanelAnswer() { CoverFiles::setSavePanel({}); }
    QString suggested;
    QString startFolder;
    // Counts the requests for a panel, so a test can tell a save that was cancelled from one that
    // never asked.
    int shown = 0;
};

// Turns Reduce Motion on for one scope. The old value is read in the member initialiser, which
// runs before the constructor's body changes the preference, so the destructor restores what was
// there before.
struct MotionOff {
    MotionOff() : was(AppearancePrefs::shared().reduceMotion()) { AppearancePrefs::shared().setReduceMotion(true); }
    ~MotionOff() { AppearancePrefs::shared().setReduceMotion(was); }
    bool was;
};

// The save alert that is open now, if any.
QMessageBox* openAlert()
{
    // The cast below rests on the object name alone: a widget with this name has to be a message
    // box. Hidden boxes are passed over, so an alert that was closed but not yet deleted is not
    // found again.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("editor.cover.saveFailed") && w->isVisible())
            return static_cast<QMessageBox*>(w);
    return nullptr;
}

// Ends because done() hides the box and openAlert() looks at visible ones only. The loop also
// copes with several alerts being open at once.
void closeAlerts()
{
    while (QMessageBox* box = openAlert()) {
        box->done(0);
        QApplication::processEvents();
    }
}

// A path that cannot be written: in a read-only folder (a test using it
// runs as an ordinary user, see Unprivileged.h).
QString unwritablePath(QTemporaryDir& dir, const QString& name)
{
    // May be called again with the same folder: mkpath also succeeds when "locked" already exists.
    // Mode 0555 lets everyone list and enter the folder but create nothing in it, so opening a new
    // file there for writing fails.
    const QString locked = dir.filePath(QStringLiteral("locked"));
    QDir().mkpath(locked);
    ::chmod(QFile::encodeName(locked).constData(), 0555);
    return QDir(locked).filePath(name);
}

// An editor window over a book with chapters.
struct CoversEditor {
    // The editor gets these same shared objects, so a test can change the chapters from outside,
    // or read the history, while the window is open.
    std::shared_ptr<BookMetadataStore> book = std::make_shared<BookMetadataStore>();
    std::shared_ptr<RecordingService> service = std::make_shared<RecordingService>();
    std::shared_ptr<BookmarksStore> chapters;
    std::shared_ptr<BookmarksUndoManager> history = std::make_shared<BookmarksUndoManager>();

    // The book is filled in before the window opens, so the title, author and cover count as the
    // editor's starting state and not as unsaved changes. A test that checks isDirty() relies on
    // this.
    explicit CoversEditor(const QList<Bookmark>& list, std::optional<QByteArray> cover = std::nullopt)
        : chapters(storeOf(list))
    {
        book->update([&](BookMetadataFields& f) {
            f.title = QStringLiteral("Bones");
            f.author = QStringLiteral("M.E. Talbridge");
            f.artworkData = cover;
        });
        BookMetadataEditorWindow::show(book, {std::make_shared<MemorySession>(), service, chapters, history});
        // Keyboard focus takes effect only in an active window. The result of the wait is dropped
        // here, and the tests that depend on focus wait for the focus themselves.
        QApplication::setActiveWindow(window());
        (void)QTest::qWaitForWindowActive(window());
    }
    // The window is reached through static functions, so one test's window must be gone before the
    // next test opens its own. The event pass lets the closing run to its end.
    ~CoversEditor()
    {
        BookMetadataEditorWindow::close();
        QApplication::processEvents();
    }
    // This and the accessors below go through the window that is open now and check nothing for
    // null, so they are usable only while the window is open. A pointer taken from them must not
    // outlive this object.
    QWidget* window() const { return BookMetadataEditorWindow::currentWindow(); }
    BookMetadataEditorView* view() const { return BookMetadataEditorWindow::currentView(); }
    BookMetadataEditorViewModel* vm() const { return view()->viewModel(); }
    CoverSectionView* section() const { return view()->coverSection(); }
    CoverPreviewSection* pane() const { return section()->section(); }
};

} // namespace

// ------------------------------------------------------------------ pager cards

TEST(CoverPager, ChapterCardsFoldRunsAndKeepEachImageOnce)
{
    const QByteArray a = jpeg(40, 40, Qt::red);
    const QByteArray b = jpeg(40, 40, Qt::blue);
    // Two different covers of one length whose first 128 bytes agree: only
    // the whole bytes tell them apart.
    QByteArray twinA(4000, 'x');
    // The twins are not images at all, yet the test expects a card for each: cards are made from
    // the bytes, and no decoding is needed to tell them apart.
    QByteArray twinB = twinA;
    twinB[3999] = 'y';
    const std::nullopt_t none = std::nullopt;
    struct Case {
        const char* name;
        QList<std::optional<QByteArray>> covers;
        QStringList labels;
    };
    // In the first case chapters 1 to 3 share A and make one card labelled with their range,
    // chapter 4 brings B, chapter 5 has no cover, and chapter 6 repeats A, which has its card
    // already. In "A,-,A" the gap ends the run, so the label stays "One" and does not become a
    // range.
    const QList<Case> cases {
        {"A,A,A,B,-,A", {a, a, a, b, none, a}, {"Chapters 1\u20133", "Four"}},
        {"A,-,A", {a, none, a}, {"One"}},
        {"A,B,A", {a, b, a}, {"One", "Two"}},
        {"twins", {twinA, twinB}, {"One", "Two"}},
        {"none", {none, none}, {}},
        {"B,B after A", {a, b, b}, {"One", "Chapters 2\u20133"}},
    };
    // Six titles suffice because the longest case has six covers. A longer case needs more titles,
    // since at() does not accept an index past the end.
    const QStringList titles {"One", "Two", "Three", "Four", "Five", "Six"};
    for (const Case& c : cases) {
        QList<Bookmark> list;
        for (qsizetype i = 0; i < c.covers.size(); ++i)
            list << chapterWith(titles.at(i), c.covers.at(i));
        QStringList labels;
        for (const CoverPreviewPager::ChapterCard& card : CoverPreviewPager::chapterCards(list))
            labels << card.label;
        EXPECT_EQ(labels, c.labels) << c.name;
    }

    // A blank title gets the untitled label, until the next chapter shares its image.
    QList<Bookmark> blank {chapterWith(QStringLiteral("   "), a), chapterWith(QStringLiteral("Two"), b)};
    // Here a title of blanks counts as missing and gives way to the chapter's position. The rows
    // of the covers popover differ: they show a single space as the title.
    EXPECT_EQ(CoverPreviewPager::chapterCards(blank).first().label, QStringLiteral("Chapter 1"));
    blank[1].artworkData = a;
    EXPECT_EQ(CoverPreviewPager::chapterCards(blank).first().label, QStringLiteral("Chapters 1\u20132"));
}

// Guards the cost of the digests: they cover the whole image bytes and are asked for from several
// places, so an unchanged cover must not be hashed again on each request.
TEST(CoverPager, DigestsAreWorkedOutOncePerCover)
{
    QList<Bookmark> list;
    // The width grows by one from cover to cover, so the six covers have six different contents
    // and six digests.
    for (int i = 0; i < 6; ++i)
        list << chapterWith(QStringLiteral("C%1").arg(i), jpeg(30 + i, 30, Qt::green));
    CoverPreviewPager::chapterCards(list);
    // Read after the first call, so the work for the six new covers is already included. Comparing
    // against this value, and not against zero, keeps the test independent of what ran earlier in
    // the process.
    const quint64 before = ChapterCoverDigest::computations();
    // Drawing again, the thumbnail cache and the editor's signature ask for the same digests.
    for (int round = 0; round < 3; ++round) {
        // The copied list shares its image bytes with the original through Qt's implicit sharing,
        // as happens when a view takes the chapters from the store.
        const QList<Bookmark> copy = list;
        CoverPreviewPager::chapterCards(copy);
        EditorDraftSignature::chapterCovers(copy);
        for (const Bookmark& b : copy)
            ChapterArtworkThumbnailCache::shared().cachedThumbnail(b.id, *b.artworkData);
    }
    EXPECT_EQ(ChapterCoverDigest::computations(), before);
    // A changed cover is worked out once more.
    list[2].artworkData = jpeg(99, 30, Qt::green);
    // One cover of six changed and two callers ask for all six, yet the counter may rise by one
    // only: five digests are remembered, and the second caller reuses the new one.
    CoverPreviewPager::chapterCards(list);
    EditorDraftSignature::chapterCovers(list);
    EXPECT_EQ(ChapterCoverDigest::computations(), before + 1);
    // The signature holds the same digest the cards use.
    EXPECT_TRUE(EditorDraftSignature::chapterCovers(list).contains(
        QString::fromLatin1(ChapterCoverDigest::compute(*list[2].artworkData).toHex())));
}

// A thumbnail is found by chapter id and content together. If the id and the byte count were
// enough, a chapter whose cover was replaced by one of the same length would keep showing the old
// picture.
TEST(CoverPager, ThumbnailCacheMissesAnEqualLengthTwin)
{
    // A fresh id keeps this entry apart from thumbnails that other tests put into the shared
    // cache.
    const QUuid id = QUuid::createUuid();
    QImage red(16, 16, QImage::Format_RGB32);
    red.fill(Qt::red);
    QByteArray twinA(2048, 'a');
    QByteArray twinB = twinA;
    // The difference lies late, at index 2000 of 2048, so comparing the beginning of the bytes
    // would not notice it.
    twinB[2000] = 'b';
    ChapterArtworkThumbnailCache::shared().storeThumbnail(id, twinA, red);
    EXPECT_TRUE(ChapterArtworkThumbnailCache::shared().cachedThumbnail(id, twinA));
    EXPECT_FALSE(ChapterArtworkThumbnailCache::shared().cachedThumbnail(id, twinB)) << "a stale thumbnail";
}

TEST(CoverPager, DotsCounterArrowsAndClamping)
{
    // The page is read right after each click or scroll, with no waiting, so paging must not be
    // animated here.
    MotionOff motion;
    QImage cover(300, 300, QImage::Format_RGB32);
    cover.fill(Qt::darkYellow);
    // Makes as many chapters as asked for, each with a cover of its own width. The pager puts the
    // book's cover in front, so its page count is this number plus one.
    const auto storeWith = [](int distinct) {
        QList<Bookmark> list;
        for (int i = 0; i < distinct; ++i)
            list << chapterWith(QStringLiteral("Chapter title %1").arg(i + 1), jpeg(20 + i, 20, QColor::fromHsv(i * 20 % 360, 200, 200)));
        return storeOf(list);
    };
    {
        // The limit between the two kinds of page indicator: 15 pages still show dots, and 16
        // pages in the next block show the counter text.
        auto store = storeWith(14); // 15 pages
        CoverPreviewPager pager(cover, QStringLiteral("  "), store.get());
        EXPECT_EQ(pager.total(), 15);
        EXPECT_TRUE(pager.showsDots());
        EXPECT_FALSE(pager.showsCounter());
        EXPECT_EQ(pager.dots().size(), 15);
        // The title is blank, so the first page falls back to a fixed label. With a real title, as
        // in the next block, that page is labelled with the title.
        EXPECT_EQ(pager.currentLabel(), QStringLiteral("Book Cover"));
        EXPECT_FALSE(pager.backButton()->isEnabled());
        EXPECT_TRUE(pager.forwardButton()->isEnabled());
        // Dots are indexed from 0 while the spoken name counts from 1, so the dot at index 3 is
        // "Cover 4 of 15".
        EXPECT_EQ(pager.dots().at(3)->accessibleName(), QStringLiteral("Cover 4 of 15"));
        // Index 14 is the last of 15 pages, so the forward arrow has nowhere to go and is
        // disabled.
        pager.dots().at(14)->click();
        EXPECT_EQ(pager.current(), 14);
        EXPECT_FALSE(pager.forwardButton()->isEnabled());
    }
    {
        auto store = storeWith(15); // 16 pages
        CoverPreviewPager pager(cover, QStringLiteral("Bones"), store.get());
        // Shown here because isVisible() is false for a child as long as its window is hidden,
        // whatever the child's own state.
        pager.show();
        EXPECT_EQ(pager.total(), 16);
        EXPECT_FALSE(pager.showsDots());
        EXPECT_TRUE(pager.dots().isEmpty());
        EXPECT_TRUE(pager.counterView()->isVisible());
        EXPECT_EQ(pager.counterView()->text(), QStringLiteral("1 of 16"));
        EXPECT_EQ(pager.currentLabel(), QStringLiteral("Bones"));

        // On the last page, chapters lose their covers: the page index follows.
        pager.scrollTo(15);
        // Page 0 is the book, so page 15 belongs to the fifteenth chapter.
        EXPECT_EQ(pager.currentLabel(), QStringLiteral("Chapter title 15"));
        QList<Bookmark> fewer = store->bookmarks();
        // Chapters 0 to 2 keep their covers, which with the book's cover makes four pages. The old
        // index 15 no longer exists and has to fall back to 3, the new last page.
        for (int i = 3; i < fewer.size(); ++i)
            fewer[i].artworkData.reset();
        // Nothing is waited for afterwards: the pager takes up the store's change during this
        // call. Both its page index and its scroll position must be right at once.
        store->replaceBookmarks(fewer);
        EXPECT_EQ(pager.total(), 4);
        EXPECT_EQ(pager.scrolledPage(), 3);
        EXPECT_EQ(pager.current(), 3);
        EXPECT_FALSE(pager.forwardButton()->isEnabled());
        // Without chapter covers: one page, no controls.
        for (Bookmark& b : fewer)
            b.artworkData.reset();
        store->replaceBookmarks(fewer);
        EXPECT_EQ(pager.total(), 1);
        // The index is pulled back from 3 to 0 together with the page count. The control row as a
        // whole is hidden, since one page leaves nothing to choose.
        EXPECT_EQ(pager.current(), 0);
        EXPECT_FALSE(pager.controlRow()->isVisible());
    }
}

// Left and Right page while the pager or one of its arrows has the focus,
// clamped at both ends; right-to-left swaps them.
TEST(CoverPager, LeftAndRightPageWhileFocused)
{
    MotionOff motion;
    QImage cover(200, 200, QImage::Format_RGB32);
    cover.fill(Qt::darkCyan);
    auto store = storeOf({chapterWith("One", jpeg(30, 30, Qt::red)), chapterWith("Two", jpeg(31, 30, Qt::green)),
                          chapterWith("Three", jpeg(32, 30, Qt::blue))}); // four pages
    enum class Focus { pager, back, forward };
    struct Case {
        const char* name;
        Focus focus;
        // The keys are pressed in this order, and the expected value is the page index after the
        // last one, from 0 to 3.
        QList<Qt::Key> keys;
        int expected;
        Qt::LayoutDirection direction = Qt::LeftToRight;
    };
    // The previous-arrow case begins on page 1 and goes 2, 3, then back to 2. The clamped case
    // presses Right five times although three are enough to reach page 3. In right-to-left layout
    // Left moves forward, so two presses end on page 2.
    const std::vector<Case> cases = {
        {"right twice", Focus::pager, {Qt::Key_Right, Qt::Key_Right}, 2},
        {"clamped at the end", Focus::pager, {Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right}, 3},
        {"back again", Focus::pager, {Qt::Key_Right, Qt::Key_Right, Qt::Key_Left}, 1},
        {"clamped at the start", Focus::pager, {Qt::Key_Left, Qt::Key_Left}, 0},
        {"on the next arrow", Focus::forward, {Qt::Key_Right, Qt::Key_Right}, 2},
        {"on the previous arrow", Focus::back, {Qt::Key_Right, Qt::Key_Right, Qt::Key_Left}, 2},
        {"right to left", Focus::pager, {Qt::Key_Left, Qt::Key_Left}, 2, Qt::RightToLeft},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new pager for each case, so each starts on page 0 and no focus or scroll position
        // carries over.
        CoverPreviewPager pager(cover, QStringLiteral("Bones"), store.get());
        pager.setLayoutDirection(c.direction);
        pager.show();
        QApplication::setActiveWindow(&pager);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&pager));
        ASSERT_EQ(pager.total(), 4);
        // The cast gives the first branch the type QWidget*, to which the two buttons in the other
        // branches can convert.
        QWidget* target = c.focus == Focus::pager ? static_cast<QWidget*>(&pager)
                          : c.focus == Focus::back ? pager.backButton()
                                                   : pager.forwardButton();
        // The previous arrow is disabled on the first page: that case starts on page 1.
        if (c.focus == Focus::back)
            pager.scrollTo(1);
        // Has to come after the scroll above: a disabled widget does not take the focus, and the
        // previous arrow is enabled only once the pager has left page 0.
        target->setFocus(Qt::TabFocusReason);
        ASSERT_EVENTUALLY(target->hasFocus());
        // The focus widget is looked up again for each key, so a key goes where a user's key press
        // would go, even if paging has moved the focus.
        for (Qt::Key key : c.keys)
            QTest::keyClick(QApplication::focusWidget(), key);
        EXPECT_EQ(pager.current(), c.expected);
        // The logical page and the scrolled position are checked separately: a key must move both.
        EXPECT_EQ(pager.scrolledPage(), c.expected);
    }
}

// Follows one page from the click to its decoded picture. The third chapter has no cover, so the
// book and two chapters give three pages.
TEST(CoverPager, PageTwoDecodesAndShows)
{
    MotionOff motion;
    QImage cover(400, 400, QImage::Format_RGB32);
    cover.fill(QColor(200, 160, 60));
    auto store = storeOf({chapterWith("Prologue", jpeg(300, 300, QColor(40, 90, 200))),
                          chapterWith("The Long Night", jpeg(200, 300, QColor(180, 40, 60))),
                          chapterWith("Dawn", std::nullopt)});
    CoverPreviewPager pager(cover, QStringLiteral("Bones"), store.get());
    pager.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pager));
    QTest::mouseClick(pager.forwardButton(), Qt::LeftButton);
    QTest::mouseClick(pager.forwardButton(), Qt::LeftButton);
    EXPECT_EQ(pager.current(), 2);
    // The label changes with the click itself, while the picture may come later and is waited for
    // below.
    EXPECT_EQ(pager.currentLabel(), QStringLiteral("The Long Night"));
    ASSERT_EVENTUALLY(pager.pageImage(2).has_value());
    // The cover is not square, so its size shows that the page's picture keeps the proportions of
    // the original.
    EXPECT_EQ(pager.pageImage(2)->size(), QSize(200, 300));
    EXPECT_TRUE(pager.dots().at(2)->accessibleName() == QStringLiteral("Cover 3 of 3"));
    pager.repaint();
    grabCovers(&pager, "pager-page2");
    QTest::mouseClick(pager.backButton(), Qt::LeftButton);
    EXPECT_EQ(pager.current(), 1);
}

// ------------------------------------------------------------------ backdrop

TEST(CoverBackdrop, FirstTwoDifferentCovers)
{
    // Chapters 1 and 2 carry equal bytes, 3 has the same length with other bytes, and 4 differs
    // again. The expected picks are 1 and 3: 2 repeats a cover, 5 has none, and 4 comes after the
    // stack is full with two.
    Bookmark one = chapterWith("1", QByteArray(1000, 'a'));
    Bookmark two = chapterWith("2", QByteArray(1000, 'a'));
    Bookmark three = chapterWith("3", QByteArray(1000, 'b'));
    Bookmark four = chapterWith("4", QByteArray(2000, 'c'));
    Bookmark none = chapterWith("5", std::nullopt);
    // Covers are told apart by content: one of the same length but other bytes is a second card.
    const QList<QByteArray> fingerprint = ChapterArtworkStackBackdrop::artworkFingerprint({one, two, none, three, four});
    EXPECT_EQ(fingerprint, (QList<QByteArray> {ChapterCoverDigest::compute(*one.artworkData),
                                               ChapterCoverDigest::compute(*three.artworkData)}));
    // The fingerprint and the covers must pick the same chapters. The fingerprint tells the
    // backdrop that something changed, and the covers are what it draws.
    const QList<QByteArray> covers = ChapterArtworkStackBackdrop::stackCovers({one, two, none, three, four});
    ASSERT_EQ(covers.size(), 2);
    EXPECT_EQ(covers.at(0), *one.artworkData);
    EXPECT_EQ(covers.at(1), *three.artworkData);
    EXPECT_EQ(ChapterArtworkStackBackdrop::stackCovers({one, two}).size(), 1);
    EXPECT_TRUE(ChapterArtworkStackBackdrop::artworkFingerprint({none}).isEmpty());

    ChapterArtworkStackBackdrop big(192, nullptr);
    ChapterArtworkStackBackdrop header(122, nullptr);
    ChapterArtworkStackBackdrop tiny(80, nullptr);
    // The three values fit a sixteenth of the side with a lower bound of 6: 192 / 16 is 12, 122 /
    // 16 is 7.625, and 80 / 16 would be 5 but is raised to 6.
    EXPECT_DOUBLE_EQ(big.cornerRadius(), 12);
    EXPECT_DOUBLE_EQ(header.cornerRadius(), 7.625);
    EXPECT_DOUBLE_EQ(tiny.cornerRadius(), 6);
    // The offsets scale with the side. Taken from a side of 192, they are 5 to the right for the
    // first card and 2 up for the second: 5 * 122 / 192 is about 3.177, and 2 * 122 / 192 is about
    // 1.271.
    EXPECT_NEAR(header.cardOffset(0).x(), 3.177, 0.001);
    EXPECT_NEAR(header.cardOffset(1).y(), -1.271, 0.001);
    // Clicks pass through to what lies beneath, so the decoration never takes input away from the
    // cover.
    EXPECT_TRUE(big.testAttribute(Qt::WA_TransparentForMouseEvents));
}

// Of the four chapters, 1 and 3 supply the first two cards. Chapter 4 has bytes that no reader
// decodes, and it comes into play once chapter 1 has lost its cover.
TEST(CoverBackdrop, FollowsTheChapterCovers)
{
    MotionOff motion;
    auto store = storeOf({chapterWith("1", jpeg(500, 500, Qt::red)), chapterWith("2", std::nullopt),
                          chapterWith("3", png(60, 40, Qt::blue)), chapterWith("4", QByteArray("not an image"))});
    QWidget host;
    host.resize(300, 300);
    ChapterArtworkStackBackdrop backdrop(192, store.get(), &host);
    host.show();
    // Waited for because the covers are decoded after the backdrop was created.
    ASSERT_EVENTUALLY_EQ(backdrop.cardImages().size(), 2);
    // Decoded small: at most 400 pixels.
    EXPECT_EQ(backdrop.cardImages().at(0).size(), QSize(400, 400));
    // An undecodable cover is left out.
    QList<Bookmark> list = store->bookmarks();
    // Chapters 3 and 4 are now the first two different covers. The fingerprint therefore still has
    // two entries, but only chapter 3 decodes, which leaves one card image.
    list[0].artworkData.reset();
    store->replaceBookmarks(list);
    (void)QTest::qWaitFor([&] { return backdrop.currentFingerprint().size() == 2 && backdrop.cardImages().size() == 1; },
                    10000);
    // Repeats the awaited condition in two parts, so that a failure reports which of the two
    // numbers was wrong.
    EXPECT_EQ(backdrop.currentFingerprint().size(), 2);
    EXPECT_EQ(backdrop.cardImages().size(), 1);
    for (Bookmark& b : list)
        b.artworkData.reset();
    store->replaceBookmarks(list);
    // No wait is needed here: without covers there is nothing to decode, and the old cards must go
    // at once.
    EXPECT_TRUE(backdrop.cardImages().isEmpty());
}

namespace {

// JPEG covers of one colour each, padded after their end marker to one length.
QList<QByteArray> jpegsOfOneLength(const QList<QColor>& colours)
{
    // Two passes, because the common length is known only after the last cover has been encoded.
    // The longest cover gets no padding.
    QList<QByteArray> covers;
    qsizetype length = 0;
    for (const QColor& c : colours) {
        covers.append(jpeg(120, 120, c));
        length = std::max(length, covers.last().size());
    }
    // JPEG readers stop at the end marker, so the zero bytes after it change the length and the
    // digest but not the picture.
    for (QByteArray& cover : covers)
        cover.append(QByteArray(length - cover.size(), '\0'));
    return covers;
}

// For a one-colour image the middle is representative, and it stays clear of any effect that
// scaling or compression has at the edges.
QColor centreOf(const QImage& image)
{
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

// Each channel may differ by up to 39, which absorbs the loss of JPEG. Pure red, green and blue
// stay well apart, since any two of them differ by 255 in two channels.
bool nearColour(const QColor& seen, const QColor& wanted)
{
    return std::abs(seen.red() - wanted.red()) < 40 && std::abs(seen.green() - wanted.green()) < 40
        && std::abs(seen.blue() - wanted.blue()) < 40;
}

} // namespace

// Compares by colour what a comparison by length cannot see: two cards of the same byte count,
// then a replacement with that same count.
TEST(CoverBackdrop, CoversOfOneLengthAreTwoCardsAndAReplacementOfOneLengthIsRedrawn)
{
    MotionOff motion;
    const QList<QByteArray> covers = jpegsOfOneLength({Qt::red, Qt::blue, Qt::green});
    const QByteArray& red = covers.at(0);
    const QByteArray& blue = covers.at(1);
    const QByteArray& green = covers.at(2);
    // The premise of the test. If the lengths differed, telling covers apart by size would be
    // enough to pass it.
    ASSERT_TRUE(red.size() == blue.size() && blue.size() == green.size());
    auto store = storeOf({chapterWith("1", red), chapterWith("2", blue)});
    QWidget host;
    host.resize(300, 300);
    ChapterArtworkStackBackdrop backdrop(192, store.get(), &host);
    host.show();
    ASSERT_EVENTUALLY_EQ(backdrop.cardImages().size(), 2);
    EXPECT_TRUE(nearColour(centreOf(backdrop.cardImages().at(0)), Qt::red));
    EXPECT_TRUE(nearColour(centreOf(backdrop.cardImages().at(1)), Qt::blue));

    // The first cover replaced by a green one of exactly its length.
    QList<Bookmark> list = store->bookmarks();
    list[0].artworkData = green;
    store->replaceBookmarks(list);
    // The number of cards is 2 before and after the change, so waiting for the count alone would
    // end at once on the old red card. The colour shows that the new cover has been decoded and
    // drawn.
    ASSERT_EVENTUALLY(backdrop.cardImages().size() == 2 && nearColour(centreOf(backdrop.cardImages().at(0)), Qt::green));
    EXPECT_TRUE(nearColour(centreOf(backdrop.cardImages().at(1)), Qt::blue));
}

// ------------------------------------------------------------------ action menu and lightbox

TEST(CoversActionMenuTest, ItemsFollowTheHost)
{
    // Lists a menu's entries in order with "|" for a separator, so that the grouping is compared
    // along with the texts.
    const auto names = [](CoversActionMenu& menu) {
        menu.rebuildItems();
        QStringList list;
        for (QAction* a : menu.itemMenu()->actions())
            list << (a->isSeparator() ? QStringLiteral("|") : a->text());
        return list;
    };
    int called = 0;
    const auto call = [&called] { ++called; };
    // Each flag after the first says whether the host passes a callback for that action. An empty
    // function is how a host says that it does not offer the action.
    struct Case {
        bool artwork;
        bool add, change, save, remove;
        QStringList expected;
    };
    // With a cover, Add is never listed. Without one, it is the only entry, whatever other
    // callbacks exist. The separator belongs to Remove, so it stays in the second case although
    // nothing stands above it.
    const QList<Case> cases {
        {true, true, true, true, true, {"Change\u2026", "Save\u2026", "|", "Remove"}},
        {true, false, false, false, true, {"|", "Remove"}},
        {true, false, false, false, false, {}},
        {false, true, true, true, true, {"Add\u2026"}},
        {false, false, true, true, true, {}},
    };
    for (const Case& c : cases) {
        CoversActionMenu menu({c.artwork, CoverGlyphs::Glyph::Photo, 13, c.add ? call : std::function<void()>(),
                               c.change ? call : std::function<void()>(), c.save ? call : std::function<void()>(),
                               c.remove ? call : std::function<void()>()},
                              nullptr);
        EXPECT_EQ(names(menu), c.expected);
    }
    QWidget host;
    CoversActionMenu menu({false, CoverGlyphs::Glyph::Photo, 13, call, {}, {}, {}}, &host);
    host.show();
    EXPECT_EQ(menu.accessibleName(), QStringLiteral("Cover actions"));
    // The button is invisible at rest but still there for the focus and for screen readers. Either
    // the focus or hovering makes it fully visible.
    EXPECT_EQ(menu.visibleOpacity(), 0.0);
    menu.setFocus();
    QApplication::setActiveWindow(&host);
    ASSERT_EVENTUALLY(menu.hasFocus());
    EXPECT_EQ(menu.visibleOpacity(), 1.0) << "visible with the keyboard focus alone";
    // The focus is taken away first, so the next check shows that hovering alone is enough.
    menu.clearFocus();
    menu.setHovering(true);
    EXPECT_EQ(menu.visibleOpacity(), 1.0);
    // The host offers Add only, so the first entry is that one. No action was triggered in the
    // loop above, so this is the first call of the shared callback.
    menu.itemMenu()->actions().first()->trigger();
    EXPECT_EQ(called, 1);
}

TEST(CoversLightbox, SpinnerUntilDecodedAndClosesOnClickOrEscape)
{
    int closed = 0;
    QWidget host;
    host.resize(360, 400);
    // The host widget owns the lightbox as its parent. The callback here only counts, so the box
    // stays in place after it has asked to be closed.
    auto* box = new ArtworkLightbox(png(4000, 3000, Qt::darkGreen), [&closed] { ++closed; }, &host);
    box->setGeometry(host.rect());
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    EXPECT_EQ(box->accessibleName(), QStringLiteral("Chapter cover preview. Press Escape or click to close."));
    ASSERT_EVENTUALLY(box->image().has_value());
    // The picture is reduced while decoding to at most 800 on its longer side: 4000 by 3000
    // becomes 800 by 600.
    EXPECT_EQ(box->image()->size(), QSize(800, 600));
    EXPECT_FALSE(box->spinner()->isVisible());
    const QRectF shown = box->imageRect();
    // The picture keeps a margin of 24 on both sides: the host is 360 wide, and 360 - 2 * 24
    // leaves 312.
    EXPECT_DOUBLE_EQ(shown.left(), 24);
    EXPECT_DOUBLE_EQ(shown.width(), 312);
    QTest::mouseClick(box, Qt::LeftButton, {}, shown.center().toPoint());
    EXPECT_EQ(closed, 1);

    auto* junk = new ArtworkLightbox(QByteArray("junk"), [&closed] { ++closed; }, &host);
    junk->setGeometry(host.rect());
    junk->show();
    // There is no success to wait for with undecodable bytes, so the test gives the decoding some
    // time and then checks that the spinner is still showing.
    QTest::qWait(100);
    EXPECT_FALSE(junk->image());
    EXPECT_TRUE(junk->spinner()->isVisible());
    // Closing must not depend on a picture having arrived, or a broken cover would leave the user
    // stuck in the lightbox.
    QTest::keyClick(junk, Qt::Key_Escape);
    EXPECT_EQ(closed, 2);
}

// ------------------------------------------------------------------ covers popover

TEST(CoversPopover, SizeFollowsTheChapterCount)
{
    // From no chapters to more than fit. The widget is shown and laid out for real, so these are
    // the sizes a user gets.
    for (int n : {0, 5, 9, 10, 40}) {
        QList<Bookmark> list;
        for (int i = 0; i < n; ++i)
            list << chapterWith(QStringLiteral("Chapter %1").arg(i + 1), std::nullopt);
        auto store = storeOf(list);
        ChapterArtworkListView view({}, {store, {}, {}, {}});
        view.show();
        QApplication::processEvents();
        EXPECT_EQ(view.width(), 360) << n;
        // At least 34 for each chapter plus 188 for the rest, up to a limit of 512. Without
        // chapters the lower bound is 188. With 40 the two bounds meet and the height must be
        // exactly 512.
        EXPECT_GE(view.height(), std::min(34 * n + 188, 512)) << n;
        EXPECT_LE(view.height(), 512) << n;
        // Rows exist for all chapters, also for those that have to be scrolled into view.
        EXPECT_EQ(view.rows().size(), n);
    }
    // 34 * 5 + 188 is 358 and 34 * 9 + 188 is 494. With ten chapters the sum would be 528, so the
    // limit of 512 applies from there on.
    EXPECT_EQ(ChapterArtworkListView::minimumHeightFor(5), 358);
    EXPECT_EQ(ChapterArtworkListView::minimumHeightFor(9), 494);
    EXPECT_EQ(ChapterArtworkListView::minimumHeightFor(10), 512);
}

// Compares the card in its two states. Without a cover, a click on the thumbnail picks one. With a
// cover, a click on the card opens the preview instead.
TEST(CoversPopover, BookCardWithAndWithoutCover)
{
    int picks = 0;
    int saves = 0;
    int removes = 0;
    auto store = storeOf({chapterWith("One", std::nullopt)});
    ChapterArtworkListView::Options empty;
    empty.onPickBookCover = [&picks] { ++picks; };
    ChapterArtworkListView without(empty, {store, {}, {}, {}});
    without.show();
    BookCoverCard* card = without.card();
    EXPECT_EQ(card->captionView()->text(), QStringLiteral("No cover yet"));
    EXPECT_TRUE(card->toolTip().isEmpty());
    EXPECT_EQ(card->coverActionNames(), QStringList {QStringLiteral("Add\u2026")});
    QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(card);
    // Without a cover the card itself has nothing to press, so it is not announced as a button.
    // The version with a cover below is.
    EXPECT_EQ(spoken->role(), QAccessible::Client);
    QTest::mouseClick(card->thumbnailView(), Qt::LeftButton);
    EXPECT_EQ(picks, 1);
    // Sent to the card itself, in the middle near its top edge, and not to the thumbnail, whose
    // click picks a cover.
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(card->width() / 2, 10));
    EXPECT_FALSE(without.previewData()) << "no cover bytes: the click does nothing";

    ChapterArtworkListView::Options full;
    QImage cover(64, 64, QImage::Format_RGB32);
    cover.fill(Qt::magenta);
    // The decoded picture and the original bytes are handed over separately: the card draws the
    // first, and the preview works from the second.
    full.bookCover = cover;
    full.bookCoverData = png(64, 64, Qt::magenta);
    full.onPickBookCover = [&picks] { ++picks; };
    full.onSaveBookCover = [&saves] { ++saves; };
    full.onRemoveBookCover = [&removes] { ++removes; };
    ChapterArtworkListView with(full, {store, {}, {}, {}});
    with.show();
    card = with.card();
    EXPECT_EQ(card->captionView()->text(), QStringLiteral("Shown for every chapter without its own cover"));
    EXPECT_EQ(card->toolTip(), QStringLiteral("Click to view this cover larger"));
    EXPECT_EQ(card->coverActionNames(),
              (QStringList {QStringLiteral("Change\u2026"), QStringLiteral("Save\u2026"), QStringLiteral("Remove")}));
    spoken = QAccessible::queryAccessibleInterface(card);
    EXPECT_EQ(spoken->role(), QAccessible::Button);
    // The accessible actions carry the same names as the menu entries, so an assistive tool
    // reaches them without opening the menu.
    spoken->actionInterface()->doAction(QStringLiteral("Save\u2026"));
    spoken->actionInterface()->doAction(QStringLiteral("Remove"));
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(removes, 1);
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(card->width() / 2, 10));
    ASSERT_TRUE(with.previewData());
    EXPECT_EQ(*with.previewData(), *full.bookCoverData);
    ASSERT_TRUE(with.lightbox());
    // Escape in the lightbox must also clear the list's preview data, since that is what marks the
    // preview as open.
    QTest::keyClick(with.lightbox(), Qt::Key_Escape);
    EXPECT_FALSE(with.previewData());
}

// ------------------------------------------------------------------ chapter rows

TEST(CoversRows, PickRemoveAndDropAreOneUndoStepEach)
{
    // Walks one history through three recorded changes: a cover set by picking, one set by
    // dropping, and one removed. The attempts that change nothing must leave no step behind,
    // because the undo sequence at the end counts on exactly three.
    auto store = storeOf({chapterWith("One", std::nullopt), chapterWith("", std::nullopt)});
    auto history = std::make_shared<BookmarksUndoManager>();
    int didPick = 0;
    // The last option is told after a pick whether or not a picture was chosen, as the two counts
    // of didPick below show.
    ChapterArtworkListView list({{}, {}, {}, {}, {}, [&didPick](const QUuid&) { ++didPick; }},
                                {store, [history] { return history; }, {}, {}});
    list.show();
    ASSERT_EQ(list.rows().size(), 2);
    // An empty title is replaced by the chapter's position, counted from 1.
    EXPECT_EQ(list.rows().at(1)->displayTitle(), QStringLiteral("Chapter 2"));

    // Choose a 3000-pixel PNG: a JPEG of at most 1024 pixels is stored.
    QTemporaryDir dir;
    const QString picture = dir.filePath("big.png");
    const QByteArray bigPng = png(3000, 2000, QColor(30, 140, 90));
    {
        QFile f(picture);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bigPng);
    }
    // Takes the place of the file chooser, which would block the test. The hook is static and this
    // function refers to locals of the test, so it is cleared right after the pick.
    ChapterArtworkRow::setImagePicker([&](QWidget*) {
        return std::optional<PickedChapterArtwork>(PickedChapterArtwork {bigPng, QUrl::fromLocalFile(picture)});
    });
    const QUuid first = store->bookmarks().at(0).id;
    list.rowFor(first)->pickImage();
    ChapterArtworkRow::setImagePicker({});
    EXPECT_EQ(didPick, 1);
    ASSERT_EQ(history->undoCount(), 1);
    EXPECT_EQ(history->undoStack().last()->actionName(), QStringLiteral("Set Chapter Cover"));
    EXPECT_NE(std::dynamic_pointer_cast<SetChapterArtworkCommand>(history->undoStack().last()), nullptr);
    // Kept to compare undo and redo against. Both must bring back these very bytes and not encode
    // the picture a second time.
    const QByteArray stored = *store->bookmarks().at(0).artworkData;
    EXPECT_EQ(imageFileExtension(stored), QStringLiteral("jpeg"));
    // The longer side is limited to 1024 and the other follows: 2000 * 1024 / 3000 is 682.67,
    // rounded to 683.
    EXPECT_EQ(QImage::fromData(stored).size(), QSize(1024, 683));
    EXPECT_EQ(store->bookmarks().at(0).artworkSourceURL, QUrl::fromLocalFile(picture));
    EXPECT_TRUE(list.rowFor(first)->hasArtwork()) << "the row follows the store";

    // Cancelled: nothing changes, the popover is still told.
    ChapterArtworkRow::setImagePicker([](QWidget*) { return std::optional<PickedChapterArtwork>(); });
    list.rowFor(first)->pickImage();
    ChapterArtworkRow::setImagePicker({});
    EXPECT_EQ(didPick, 2);
    EXPECT_EQ(history->undoCount(), 1);

    // Drop a file on the second row.
    const QUuid second = store->bookmarks().at(1).id;
    const QString dropped = dir.filePath("drop.jpg");
    {
        QFile f(dropped);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(jpeg(300, 300, Qt::yellow));
    }
    QMimeData drop;
    drop.setUrls({QUrl::fromLocalFile(dropped)});
    ChapterArtworkRow* row = list.rowFor(second);
    // Set up before the drop, so the signal cannot be missed however soon it comes.
    QSignalSpy handled(row, &ChapterArtworkRow::dropHandled);
    // The answer says only that the drop was taken. Whether it gives a cover is known when
    // dropHandled arrives.
    EXPECT_TRUE(row->handleDrop(&drop));
    ASSERT_EVENTUALLY_EQ(handled.count(), 1);
    ASSERT_EQ(history->undoCount(), 2);
    const QByteArray droppedStored = *store->bookmarks().at(1).artworkData;
    EXPECT_EQ(store->bookmarks().at(1).artworkSourceURL, QUrl::fromLocalFile(dropped));
    EXPECT_EQ(didPick, 2) << "a drop does not reopen anything";

    // A text file is taken as a drop and changes nothing.
    const QString text = dir.filePath("notes.txt");
    {
        QFile f(text);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("words");
    }
    QMimeData textDrop;
    textDrop.setUrls({QUrl::fromLocalFile(text)});
    EXPECT_TRUE(row->handleDrop(&textDrop));
    // The signal also comes for a file that gave no picture. Without it there would be no moment
    // at which to check that nothing was recorded.
    ASSERT_EVENTUALLY_EQ(handled.count(), 2);
    EXPECT_EQ(history->undoCount(), 2);
    QMimeData nothing;
    nothing.setText("plain");
    // Plain text without an address or an image is refused at the outset, unlike the text file
    // above, which is known only by its address until it is read.
    EXPECT_FALSE(ChapterArtworkRow::acceptsDrop(&nothing));

    // Remove the first chapter's cover; removing again records nothing.
    list.rowFor(first)->removeImage();
    EXPECT_EQ(history->undoCount(), 3);
    EXPECT_EQ(history->undoStack().last()->actionName(), QStringLiteral("Remove Chapter Cover"));
    EXPECT_FALSE(store->bookmarks().at(0).artworkData);
    // The cover is gone already. An empty step here would make the user's next undo appear to do
    // nothing.
    list.rowFor(first)->removeImage();
    EXPECT_EQ(history->undoCount(), 3);

    // Each step undone and redone gives the bytes back exactly.
    history->undo();
    // Steps come back in reverse order: the removal first, then the drop on the second chapter,
    // then the pick on the first.
    EXPECT_EQ(store->bookmarks().at(0).artworkData, stored);
    history->undo();
    EXPECT_FALSE(store->bookmarks().at(1).artworkData);
    history->undo();
    EXPECT_FALSE(store->bookmarks().at(0).artworkData);
    // The address of the picture's file is part of the step, so undoing the pick clears it along
    // with the bytes.
    EXPECT_FALSE(store->bookmarks().at(0).artworkSourceURL);
    history->redo();
    EXPECT_EQ(store->bookmarks().at(0).artworkData, stored);
    history->redo();
    EXPECT_EQ(store->bookmarks().at(1).artworkData, droppedStored);
    history->redo();
    EXPECT_FALSE(store->bookmarks().at(0).artworkData);
}

// Uses bytes that are no image, to show that a row's title, actions, preview and saving depend on
// a cover being present and not on its being decodable.
TEST(CoversRows, PreviewSaveAndAccessibility)
{
    const QByteArray art = QByteArray("not an image at all");
    auto store = storeOf({chapterWith("", art), chapterWith(" ", std::nullopt)});
    auto history = std::make_shared<BookmarksUndoManager>();
    ChapterArtworkListView list({}, {store, [history] { return history; }, {}, {}});
    list.show();
    ChapterArtworkRow* broken = list.rows().at(0);
    ChapterArtworkRow* blank = list.rows().at(1);
    EXPECT_EQ(broken->displayTitle(), QStringLiteral("Chapter 1"));
    EXPECT_EQ(blank->displayTitle(), QStringLiteral(" ")) << "a space is a title";
    // Undecodable artwork: the empty well, but everything else of a cover.
    EXPECT_FALSE(broken->thumbnail());
    EXPECT_EQ(broken->toolTip(), QStringLiteral("Click to view this cover larger"));
    QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(broken);
    EXPECT_EQ(spoken->role(), QAccessible::Button);
    EXPECT_EQ(spoken->text(QAccessible::Value), QStringLiteral("This chapter has its own cover"));
    EXPECT_EQ(broken->coverActionNames(),
              (QStringList {QStringLiteral("Change\u2026"), QStringLiteral("Save\u2026"), QStringLiteral("Remove")}));
    EXPECT_EQ(blank->coverActionNames(), QStringList {QStringLiteral("Add\u2026")});
    // The row without a cover cannot be pressed for a preview, so it is not announced as a button.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(blank)->role(), QAccessible::Client);

    // A click on the row previews its bytes.
    QTest::mouseClick(broken, Qt::LeftButton, {}, QPoint(broken->width() / 2, broken->height() / 2));
    ASSERT_TRUE(list.previewData());
    EXPECT_EQ(*list.previewData(), art);
    // Closes the preview through the list, without the lightbox's own Escape or click.
    list.closePreview();

    // Save proposes the name and "img"; the bytes are written as they are.
    QTemporaryDir dir;
    {
        SavePanelAnswer panel(dir.filePath("saved.img"));
        broken->saveImage();
        EXPECT_EQ(panel.suggested, QStringLiteral("Chapter 1.img"));
    }
    // The file is complete when saveImage() returns, because the replaced panel answers inside the
    // call.
    QFile saved(dir.filePath("saved.img"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), art);
    {
        SavePanelAnswer panel(std::nullopt);
        blank->saveImage();
        EXPECT_EQ(panel.shown, 0) << "no artwork: no panel";
    }
}

// ------------------------------------------------------------------ cover menu, export and alerts

TEST(CoverMenu, GroupsAndItems)
{
    CoversEditor e({chapterWith("One", std::nullopt)});
    CoverPreviewSection* pane = e.pane();
    // Each call builds a new menu that belongs to the caller, so the entries reflect the cover at
    // that moment and the pointer has to be freed.
    const auto items = [&] {
        std::unique_ptr<QMenu> menu(pane->coverMenu());
        QStringList list;
        for (QAction* a : menu->actions())
            list << (a->isSeparator() ? QStringLiteral("|") : a->text());
        return list;
    };
    EXPECT_EQ(items(), (QStringList {QStringLiteral("Add Cover\u2026"), QStringLiteral("Paste")}));
    // The model takes the bytes and coverSet() tells the section about them. The tests that set a
    // cover from code make both calls, in this order.
    e.vm()->setCoverImage(png(50, 50, Qt::red));
    e.section()->coverSet();
    EXPECT_EQ(items(), (QStringList {QStringLiteral("Show in File Manager"), QStringLiteral("Export\u2026"), "|",
                                     QStringLiteral("Copy"), QStringLiteral("Paste"), "|",
                                     QStringLiteral("Change Cover\u2026"), QStringLiteral("Remove Cover")}));
    // Paste with nothing usable beeps.
    QApplication::clipboard()->setText(QStringLiteral("words"));
    // The count runs on for the whole process, so the test compares with the value from just
    // before the paste.
    const int beeps = CoverFiles::beepCount();
    pane->pasteCover();
    EXPECT_EQ(CoverFiles::beepCount(), beeps + 1);
}

// The suggested name follows a setting and the ending follows the kind of image, while the file's
// content must stay what the model holds.
TEST(CoverMenu, ExportWritesTheStoredBytesUnderThePatternName)
{
    CoversEditor e({chapterWith("One", std::nullopt)});
    const QByteArray cover = jpeg(120, 120, Qt::cyan);
    e.vm()->setCoverImage(cover);
    e.section()->coverSet();
    // Read back from the model and not taken from the test's own array: the export is measured
    // against what the editor has stored.
    const QByteArray stored = *e.vm()->coverImageData();
    QSettings& prefs = AppSettingsService::shared().defaults();
    // These are the settings shared by the process, so the old value is put back at the end. An
    // invalid value means that the key was absent, and then it is removed again and not written as
    // an empty one.
    const QVariant was = prefs.value(QStringLiteral("exportFilenameFormat"));
    QTemporaryDir dir;
    struct Case {
        QVariant pattern;
        QString name;
    };
    // A missing pattern and an unknown one both lead to author and title. The third case shows
    // that a known pattern is really followed.
    for (const Case& c : QList<Case> {{QVariant(), "M.E. Talbridge - Bones.jpeg"},
                                      {QStringLiteral("noSuchPattern"), "M.E. Talbridge - Bones.jpeg"},
                                      {QStringLiteral("title"), "Bones.jpeg"}}) {
        if (c.pattern.isValid())
            prefs.setValue(QStringLiteral("exportFilenameFormat"), c.pattern);
        else
            prefs.remove(QStringLiteral("exportFilenameFormat"));
        const QString target = dir.filePath(c.name);
        SavePanelAnswer panel(target);
        e.pane()->exportCover();
        EXPECT_EQ(panel.suggested, c.name);
        QFile written(target);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_EQ(written.readAll(), stored) << "the bytes as stored";
    }
    if (was.isValid())
        prefs.setValue(QStringLiteral("exportFilenameFormat"), was);
    else
        prefs.remove(QStringLiteral("exportFilenameFormat"));
    // Three successful saves must leave no failure alert open.
    EXPECT_FALSE(openAlert());
}

TEST(CoverMenu, AFailedSaveShowsTheAlertForBookAndChapterCovers)
{
    // The body must not go on when ranInChild() answers true. The read-only folder used below
    // stops an ordinary user, but the superuser may write there in spite of the permission bits.
    if (Unprivileged::ranInChild())
        return;
    CoversEditor e({chapterWith("One", jpeg(50, 50, Qt::red))}, png(40, 40, Qt::blue));
    QTemporaryDir dir;
    {
        SavePanelAnswer panel(unwritablePath(dir, "cover.png"));
        e.pane()->saveButton()->click();
        // Proves that the button got as far as the panel, so the alert found below comes from the
        // writing and not from an earlier refusal.
        ASSERT_EQ(panel.shown, 1);
    }
    QMessageBox* alert = openAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), QStringLiteral("Couldn't save the cover"));
    EXPECT_EQ(alert->icon(), QMessageBox::Warning);
    EXPECT_FALSE(alert->informativeText().isEmpty());
    // Closed before the second half, where openAlert() would otherwise find this same box and pass
    // without a new alert.
    closeAlerts();

    // The same failure for a chapter cover shows the same alert.
    ChapterArtworkListView list({}, {e.chapters, [h = e.history] { return h; }, {}, {}});
    list.show();
    {
        SavePanelAnswer panel(unwritablePath(dir, "One.jpeg"));
        list.rows().first()->saveImage();
        EXPECT_EQ(panel.suggested, QStringLiteral("One.jpeg"));
    }
    ASSERT_NE(openAlert(), nullptr);
    EXPECT_EQ(openAlert()->text(), QStringLiteral("Couldn't save the cover"));
    closeAlerts();
}

// Covers the three ways a cover leaves the editor as a temporary file: dragging, copying and
// showing in the file manager. All the copies have to lie below one folder that other users cannot
// open.
TEST(CoverMenu, TemporaryCopiesLiveInThePrivateFolder)
{
    CoversEditor e({chapterWith("One", std::nullopt)});
    const QByteArray cover = png(64, 48, Qt::darkMagenta);
    e.vm()->setCoverImage(cover);
    e.section()->coverSet();
    const QString privateFolder = WorkArea::folder();
    QFileInfo info(privateFolder);
    // Neither the group nor others may list or enter the folder, which also keeps them from the
    // files inside, whatever permissions those files have.
    EXPECT_EQ(info.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeGroup | QFile::ExeOther), 0);

    const auto drag = CoverPreviewSection::writeDragFile(e.vm()->coverImageData());
    ASSERT_TRUE(drag);
    // The drag file lies directly in the folder under a fixed name, while a copied cover gets a
    // subfolder of its own.
    EXPECT_EQ(QFileInfo(drag->toLocalFile()).path(), privateFolder);
    EXPECT_EQ(QFileInfo(drag->toLocalFile()).fileName(), QStringLiteral("cover.png"));

    e.pane()->copyCover();
    const QMimeData* copied = QApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    // The clipboard carries both a picture and a file address, so a paste works in programs that
    // take either one.
    EXPECT_TRUE(copied->hasImage());
    ASSERT_EQ(copied->urls().size(), 1);
    const QString file = copied->urls().first().toLocalFile();
    EXPECT_TRUE(file.startsWith(privateFolder + QLatin1Char('/')));
    EXPECT_EQ(QFileInfo(file).fileName(), QStringLiteral("M.E. Talbridge - Bones.png"));
    // The separate subfolder lets the file have its plain readable name, author and title, because
    // nothing else has to be added to keep names apart.
    EXPECT_TRUE(QFileInfo(file).dir().dirName().startsWith(QStringLiteral("cover-")));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), cover);

    // A copy that cannot be written offers the image without an address.
    std::unique_ptr<QMimeData> imageOnly(CoverFiles::clipboardData(cover, std::nullopt));
    ASSERT_TRUE(imageOnly);
    EXPECT_TRUE(imageOnly->urls().isEmpty());
    // With neither a decodable picture nor a file there is nothing to offer, so the result is null
    // and the clipboard is not filled with an empty entry.
    EXPECT_FALSE(CoverFiles::clipboardData(QByteArray("junk"), std::nullopt));
    // Show in File Manager of a cover without a file writes a fresh copy there too.
    const auto reveal = CoverFiles::writeRevealCopy(QByteArray("unknown bytes"));
    ASSERT_TRUE(reveal);
    EXPECT_TRUE(reveal->startsWith(privateFolder));
    EXPECT_TRUE(reveal->endsWith(QLatin1String(".img")));
}

// ------------------------------------------------------------------ buttons, placeholder and the well

TEST(CoverButtons, TitlesTooltipsAndStates)
{
    // The title depends on two questions: whether there are chapters, and whether any cover
    // exists, the book's or a chapter's. The tooltip follows the chapters first and then, without
    // chapters, the book's cover.
    struct Case {
        bool chapters;
        bool cover;
        bool chapterArt;
        const char* title;
        const char* tooltip;
    };
    const QList<Case> cases {
        {false, false, false, "Add Cover", "Add a cover image to the zedudizok"},
        {false, true, false, "Change Cover", "Select a different cover image"},
        {true, true, false, "Change Covers\u2026", "Change the book cover or give chapters their own covers"},
        {true, false, true, "Change Covers\u2026", "Change the book cover or give chapters their own covers"},
        {true, false, false, "Add Covers\u2026", "Change the book cover or give chapters their own covers"},
    };
    for (const Case& c : cases) {
        QList<Bookmark> list;
        // In the fourth case the second chapter holds an empty byte array. That counts as a cover
        // of its own and is enough to turn "Add" into "Change".
        if (c.chapters)
            list << chapterWith("One", std::nullopt)
                 << chapterWith("Two", c.chapterArt ? std::optional<QByteArray>(QByteArray()) : std::nullopt);
        CoversEditor e(list, c.cover ? std::optional<QByteArray>(png(20, 20, Qt::red)) : std::nullopt);
        CoverPreviewSection* pane = e.pane();
        EXPECT_EQ(pane->coversButton()->text(), QString::fromUtf8(c.title)) << c.title;
        EXPECT_EQ(pane->coversButton()->toolTip(), QString::fromUtf8(c.tooltip)) << c.title;
        // Clear and Save act on the book's cover alone, so a chapter with its own cover does not
        // enable them.
        EXPECT_EQ(pane->clearButton()->isEnabled(), c.cover);
        EXPECT_EQ(pane->saveButton()->isEnabled(), c.cover);
        EXPECT_EQ(pane->coversButton()->accessibleDescription(),
                  c.chapters ? QStringLiteral("Opens a list with the book cover and every chapter\u2019s cover")
                             : QStringLiteral("Opens file picker to add a cover image"));
    }
}

// Runs through the life of the covers popover: opened by the button, previewing a chapter, hidden
// from outside, opened again, closed. Then it clears the cover with the popover out of the way.
TEST(CoverButtons, ClearAndThePopoverFlag)
{
    MotionOff motion;
    CoversEditor e({chapterWith("One", std::nullopt), chapterWith("Two", jpeg(80, 80, QColor(200, 60, 60))),
                    chapterWith("Three", std::nullopt)},
                   png(160, 160, QColor(40, 80, 160)));
    CoverPreviewSection* pane = e.pane();
    ASSERT_EVENTUALLY(pane->cachedImage().has_value());
    // One card, because only the second chapter has a cover of its own.
    ASSERT_EVENTUALLY_EQ(pane->backdrop()->cardImages().size(), 1);
    grabCovers(e.window(), "pane-with-cover");

    // The covers button opens the popover (never the file panel while there are chapters).
    pane->coversButton()->click();
    ASSERT_TRUE(pane->showCoversPopover());
    ASSERT_TRUE(pane->coversPopover() && pane->coversPopover()->isVisible());
    ChapterArtworkListView* list = pane->coversList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->rows().size(), 3);
    QApplication::processEvents();
    grabCovers(pane->coversPopover(), "popover-three-chapters");
    // grab() draws the window with its contents and not the screen, so the popover, a window of
    // its own, does not cover the pane in this picture.
    QImage shot = e.window()->grab().toImage();
    shot.save(QDir(ComponentTest::outputFolder()).filePath("covers-pane-behind-popover.png"));

    // Preview of a chapter's cover: the lightbox lies over the list; Escape closes it.
    list->rows().at(1)->preview();
    ASSERT_TRUE(list->lightbox());
    ASSERT_EVENTUALLY(list->lightbox()->image().has_value());
    grabCovers(pane->coversPopover(), "popover-lightbox");
    QTest::keyClick(list->lightbox(), Qt::Key_Escape);
    EXPECT_FALSE(list->previewData());

    // Dismissed: the flag follows; reopened on the next turn.
    pane->coversPopover()->hide();
    // Hidden directly and not through the pane, the popover must still reset the flag, or the pane
    // would go on believing that it is open.
    EXPECT_FALSE(pane->showCoversPopover());
    pane->reopenCoversPopover();
    EXPECT_FALSE(pane->showCoversPopover());
    ASSERT_EVENTUALLY(pane->showCoversPopover());
    // Only the addresses are compared. The old list may be gone by now, so it must not be used
    // after this point.
    EXPECT_NE(pane->coversList(), list) << "a fresh list";
    pane->setShowCoversPopover(false);

    // Clear: the cover goes, the version goes up by one, clear and save are off.
    const int version = e.section()->coverVersion();
    pane->clearButton()->click();
    EXPECT_FALSE(e.vm()->coverImageData());
    EXPECT_FALSE(e.section()->hasCoverPreview());
    EXPECT_EQ(e.section()->coverVersion(), version + 1);
    EXPECT_FALSE(pane->clearButton()->isEnabled());
    EXPECT_FALSE(pane->saveButton()->isEnabled());
    // The empty state is waited for, although the model and the buttons have changed by the time
    // the click returns.
    ASSERT_EVENTUALLY(pane->placeholder()->isVisible());
    grabCovers(e.window(), "pane-without-cover");
}

// The chooser's first file type, chosen at its opening, takes every image
// type the editor reads, so a PNG shows beside a JPEG.
TEST(CoverButtons, TheChooserOpensOnEveryImageType)
{
    CoversEditor e({chapterWith("One", std::nullopt)});
    // Returns while the chooser is open, so the test can go on and look for it among the window's
    // children.
    e.section()->pickCover();
    QFileDialog* chooser = nullptr;
    // The assignment is part of the condition, so the search is repeated until the dialog exists
    // and is visible.
    ASSERT_EVENTUALLY((chooser = e.window()->findChild<QFileDialog*>()) && chooser->isVisible());
    const QStringList filters = chooser->nameFilters();
    EXPECT_EQ(filters, CoverSectionView::chooserFilters());
    ASSERT_GT(filters.size(), 1);
    EXPECT_EQ(chooser->selectedNameFilter(), filters.first());
    for (const char* pattern : {"*.png", "*.jpg", "*.jpeg", "*.tiff", "*.webp", "*.gif", "*.bmp"})
        EXPECT_TRUE(filters.first().contains(QLatin1String(pattern))) << pattern << " in " << filters.first().toStdString();
    // Then one filter for each type on its own.
    EXPECT_TRUE(filters.at(1).contains(QLatin1String("*.jpg")));
    // A filter for one type must not let the other types in, unlike the first filter, which has
    // them all.
    EXPECT_FALSE(filters.at(1).contains(QLatin1String("*.png")));
    // Cancels the dialog, so no file is taken.
    QMetaObject::invokeMethod(chooser, "reject");
}

// A chapter's picture is chosen from the same labelled "Images" filter as the
// book's cover, first and chosen at the opening: no unlabelled list of every
// type the toolkit reads (cursors and icons among them).
TEST(CoverButtons, TheChapterPictureChooserHasTheCoversFilters)
{
    auto store = storeOf({chapterWith("One", std::nullopt)});
    auto history = std::make_shared<BookmarksUndoManager>();
    ChapterArtworkListView list({}, {store, [history] { return history; }, {}, {}});
    list.show();
    QStringList filters;
    QString selected;
    // pickImage() does not return before its chooser is closed. The timer fires inside the
    // dialog's own event loop and does the looking and the closing from there.
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // The timer may fire before the chooser is up, or while something else is modal. Then it
        // just tries again 20 milliseconds later.
        auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!chooser || !chooser->isVisible())
            return;
        watch.stop();
        // Copied out before reject(), since the dialog need not exist once pickImage() has
        // returned.
        filters = chooser->nameFilters();
        selected = chooser->selectedNameFilter();
        chooser->reject();
    });
    watch.start();
    list.rows().at(0)->pickImage();
    // Stops the timer also when no chooser appeared. The check that follows then fails on the
    // empty list and reports it.
    watch.stop();
    ASSERT_FALSE(filters.isEmpty()) << "no chooser opened";
    EXPECT_EQ(filters, CoverSectionView::chooserFilters());
    EXPECT_EQ(filters, imageChooserFilters());
    EXPECT_TRUE(filters.first().startsWith(QStringLiteral("Images ("))) << filters.first().toStdString();
    EXPECT_EQ(selected, filters.first());
    for (const char* other : {"*.cur", "*.ico", "*.icns", "*.xpm"})
        EXPECT_FALSE(filters.first().contains(QLatin1String(other))) << other;
    EXPECT_FALSE(store->bookmarks().at(0).artworkData) << "cancelled: nothing set";
}

// By keys: Return on a chapter's "…" opens its menu on its first item, so
// the next Return opens the chooser; once a picture is chosen the popover
// comes back with the focus on that chapter's row, not on the book's cover.
TEST(CoverButtons, TheCoversMenuChoosesOnTheFirstReturnAndTheFocusComesBackToTheRow)
{
    ControlKeys::Watcher::install();
    CoversEditor e(
        {chapterWith("One", std::nullopt), chapterWith("Two", std::nullopt), chapterWith("Three", std::nullopt)});
    CoverPreviewSection* pane = e.pane();
    pane->coversButton()->click();
    ASSERT_TRUE(pane->coversPopover() && pane->coversPopover()->isVisible());
    CoversActionMenu* menu = pane->coversList()->rows().at(1)->actionMenu();
    menu->setFocus(Qt::TabFocusReason);
    ASSERT_EVENTUALLY_EQ(QApplication::focusWidget(), static_cast<QWidget*>(menu));
    int picks = 0;
    // Replaces the chooser with a ready picture and counts the calls, so a menu entry that fires
    // twice would be noticed.
    ChapterArtworkRow::setImagePicker([&](QWidget*) {
        ++picks;
        return std::optional<PickedChapterArtwork>(PickedChapterArtwork {png(60, 60, Qt::green), {}});
    });
    // In the open menu: one Return, then (if it is still open) Escape.
    bool opened = false;
    QString current;
    // The open menu may run its own event loop until it closes, so the keys for it are sent from a
    // timer and not from the lines after the key press.
    QTimer keys;
    keys.setInterval(20);
    QObject::connect(&keys, &QTimer::timeout, [&] {
        auto* open = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // The covers popover can itself be the active popup. Keys sent to it would not test the
        // menu, so the timer goes on waiting.
        if (!open || !open->isVisible() || open == static_cast<QWidget*>(pane->coversPopover()))
            return;
        keys.stop();
        opened = true;
        // Noted before any key is sent: this is the entry that the menu chose by itself when it
        // opened. An empty name means that it opened with none.
        current = open->activeAction() ? open->activeAction()->objectName() : QString();
        QTest::keyClick(open, Qt::Key_Return);
        if (open->isVisible())
            QTest::keyClick(open, Qt::Key_Escape);
    });
    keys.start();
    QTest::keyClick(menu, Qt::Key_Return);
    ASSERT_EVENTUALLY(opened);
    keys.stop();
    EXPECT_EQ(current, QStringLiteral("covers.menu.add")) << "the menu opened on no item";
    ASSERT_EVENTUALLY(picks == 1);
    ChapterArtworkRow::setImagePicker({});
    // The chapter is followed by its id, because the popover comes back with a new list and the
    // old row and menu pointers are no longer valid.
    const QUuid two = e.chapters->bookmarks().at(1).id;
    ASSERT_EVENTUALLY(e.chapters->bookmarks().at(1).artworkData.has_value());
    // All three parts are needed: the popover is visible again, its list has the chapter's row,
    // and the focus lies on that row's actions.
    ASSERT_EVENTUALLY(pane->coversPopover()->isVisible() && pane->coversList()->rowFor(two)
                      && QApplication::focusWidget() == pane->coversList()->rowFor(two)->actionMenu());
    pane->setShowCoversPopover(false);
}

// A cover chosen from the covers popover is read and decoded after the
// popover has opened again; the open popover then shows that cover, not the
// state before the choice.
TEST(CoverButtons, TheOpenCoversPopoverShowsTheCoverJustChosen)
{
    MotionOff motion;
    QTemporaryDir dir;
    struct Choice {
        const char* file;
        QByteArray bytes;
        QColor colour;
    };
    // The second choice has another colour and another format than the first, so the card cannot
    // pass by still showing the cover chosen before.
    const QList<Choice> choices {{"first.png", png(90, 90, Qt::red), Qt::red},
                                 {"second.jpg", jpeg(90, 90, Qt::blue), Qt::blue}};
    CoversEditor e({chapterWith("One", std::nullopt), chapterWith("Two", std::nullopt)});
    CoverPreviewSection* pane = e.pane();
    // The editor low on the screen: the popover has room above its button,
    // not below it.
    const QRect area = PopupPlacement::availableArea(pane->coversButton());
    // bottom() is the last row inside a rectangle, hence the + 1. For an area ending at row 1079
    // and a window 600 high without a frame, y is 480 and the window fills rows 480 to 1079.
    e.window()->move(e.window()->x(), area.bottom() - e.window()->height() + 1);
    QCoreApplication::processEvents();
    pane->coversButton()->click();
    ASSERT_TRUE(pane->coversPopover() && pane->coversPopover()->isVisible());
    EXPECT_FALSE(pane->coversList()->card()->hasCover());
    for (const Choice& c : choices) {
        SCOPED_TRACE(c.file);
        const QString path = dir.filePath(QString::fromLatin1(c.file));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.bytes);
        // Closing writes out what is still buffered, so the editor reads the complete file.
        file.close();
        ASSERT_TRUE(pane->coversPopover()->isVisible());
        // What the chooser's Open does with the chosen file.
        e.section()->takeCoverFile(QUrl::fromLocalFile(path), false);
        // The list is asked for again at each try, as it may be replaced in the meantime. The
        // cover is tested before it is used, because the card has none until decoding is done.
        ASSERT_EVENTUALLY(pane->coversList()->card()->cover()
                          && nearColour(centreOf(*pane->coversList()->card()->cover()), c.colour));
        EXPECT_TRUE(pane->coversPopover()->isVisible());
        // Back with its new list, inside the screen.
        QCoreApplication::processEvents();
        // The popover's new content may differ in height. Placed above the button, it has to be
        // positioned again so that no edge leaves the screen.
        EXPECT_TRUE(area.contains(pane->coversPopover()->geometry()))
            << pane->coversPopover()->geometry().bottom() << " below " << area.bottom();
    }
    // Removed from the popover: the card shows no cover.
    pane->removeCover();
    ASSERT_EVENTUALLY(!pane->coversList()->card()->hasCover());
    pane->setShowCoversPopover(false);
}

// No chapters and no cover, so the pane shows its placeholder. The texts are checked first, then
// the click in both settings of Reduce Motion.
TEST(CoverButtons, PlaceholderTextsWiggleAndDragScale)
{
    CoversEditor e({});
    CoverPlaceholderView* placeholder = e.pane()->placeholder();
    ASSERT_TRUE(placeholder->isVisible());
    EXPECT_EQ(placeholder->accessibleName(), QStringLiteral("Add cover"));
    EXPECT_EQ(placeholder->accessibleDescription(),
              QStringLiteral("Click to animate. Drop an image here to set the cover."));
    EXPECT_EQ(placeholder->dropText()->text(), QStringLiteral("Drop cover image here"));
    // The formats line names what this build reads, and nothing it does not.
    const QString formats = placeholder->formatsText()->text();
    EXPECT_EQ(formats, QStringLiteral("PNG, JPEG, TIFF, WebP"));
    // Ties the promise in the text to the installed image plugins: a build without one of these
    // readers fails here and does not mislead the user.
    const QList<QByteArray> readable = QImageReader::supportedImageFormats();
    for (const char* format : {"png", "jpeg", "tiff", "webp"})
        EXPECT_TRUE(readable.contains(format)) << format;
    EXPECT_FALSE(formats.contains(QLatin1String("HEIC")));

    {
        MotionOff motion;
        for (int i = 0; i < 3; ++i)
            QTest::mouseClick(placeholder, Qt::LeftButton);
        EXPECT_TRUE(placeholder->animateFlag());
        // Clicks are registered under Reduce Motion as well. It is the animation that must not
        // start.
        EXPECT_EQ(placeholder->wigglesPlayed(), 3);
        EXPECT_NE(placeholder->wiggle()->state(), QAbstractAnimation::Running) << "no wiggle under Reduce Motion";
    }
    // Set by hand, because MotionOff can only turn Reduce Motion on and this part needs it off.
    // The old value is restored below.
    const bool was = AppearancePrefs::shared().reduceMotion();
    AppearancePrefs::shared().setReduceMotion(false);
    QTest::mouseClick(placeholder, Qt::LeftButton);
    EXPECT_EQ(placeholder->wiggle()->state(), QAbstractAnimation::Running);
    AppearancePrefs::shared().setReduceMotion(was);
    // No chapters: the covers button opens the file panel, never a popover.
    EXPECT_EQ(e.pane()->coversButton()->text(), QStringLiteral("Add Cover"));
    EXPECT_DOUBLE_EQ(placeholder->iconScale(), 1.0);
}

// The same command opens two kinds of preview: a plain picture while the book's cover is the only
// one, and the pager as soon as a chapter adds another.
TEST(CoverWellPreview, PagerOnceAChapterHasItsOwnCover)
{
    MotionOff motion;
    CoversEditor e({chapterWith("One", std::nullopt)}, png(100, 100, Qt::darkBlue));
    CoverPreviewSection* pane = e.pane();
    ASSERT_EVENTUALLY(pane->cachedImage().has_value());
    pane->togglePreview();
    ASSERT_TRUE(pane->previewPopover()->isVisible());
    // The kind of preview is recognised by its child widgets: the named label stands for the plain
    // picture, and the pager must be absent.
    EXPECT_EQ(pane->previewPopover()->findChild<CoverPreviewPager*>(), nullptr);
    EXPECT_NE(pane->previewPopover()->findChild<QLabel*>(QStringLiteral("editor.cover.preview.image")), nullptr);
    pane->togglePreview();

    // A chapter gets its own cover: the next opening shows the pager, and the editor is dirty.
    EXPECT_FALSE(e.view()->isDirty());
    // The cover is applied from outside the editor, through the store and history that it shares,
    // so the editor has to notice the change by itself to count as dirty.
    QList<Bookmark> list = e.chapters->bookmarks();
    applyChapterArtwork({NormalizedChapterArtworkItem {jpeg(60, 60, Qt::red), std::nullopt}}, {list.first().id},
                        e.chapters, *e.history);
    EXPECT_TRUE(e.view()->isDirty());
    pane->togglePreview();
    QApplication::processEvents();
    auto* pager = pane->previewPopover()->findChild<CoverPreviewPager*>();
    ASSERT_NE(pager, nullptr);
    // Two pages: the book's cover first, labelled with the title, then the one chapter with a
    // cover.
    EXPECT_EQ(pager->total(), 2);
    EXPECT_EQ(pager->currentLabel(), QStringLiteral("Bones"));
    pane->togglePreview();
}

// Follows the keyboard alone from the opening to the closing. It needs both kinds of cover, so
// that the book's card and the first row have actions and a preview.
TEST(CoverButtons, CoversPopoverKeyboard)
{
    CoversEditor e({chapterWith("One", jpeg(40, 40, Qt::red)), chapterWith("Two", std::nullopt)},
                   png(40, 40, Qt::blue));
    CoverPreviewSection* pane = e.pane();
    ASSERT_EVENTUALLY(pane->cachedImage().has_value());
    pane->coversButton()->click();
    QFrame* popover = pane->coversPopover();
    ASSERT_TRUE(popover && popover->isVisible());
    ChapterArtworkListView* list = pane->coversList();
    // Opened, the book cover's actions have the focus (and so show).
    ASSERT_EVENTUALLY_EQ(QApplication::focusWidget(), static_cast<QWidget*>(list->card()->actionMenu()));
    // The actions are invisible at rest, so the focus has to make them visible, or a keyboard user
    // could not see where they are.
    EXPECT_EQ(list->card()->actionMenu()->visibleOpacity(), 1.0);
    // Tab walks on to the chapters' actions.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(list->rows().at(0)->actionMenu()))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
    // Escape closes the lightbox first, then the popover.
    list->rows().at(0)->preview();
    ASSERT_TRUE(list->lightbox());
    // The lightbox takes the focus when it opens. This decides which of the two layers receives
    // the Escape that follows.
    ASSERT_EVENTUALLY_EQ(QApplication::focusWidget(), static_cast<QWidget*>(list->lightbox()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(list->previewData());
    // One Escape closes one layer: the key must not travel on from the lightbox to the popover.
    EXPECT_TRUE(popover->isVisible());
    // Closing the lightbox may leave no widget with the focus. The key then goes to the popover
    // itself.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : popover, Qt::Key_Escape);
    EXPECT_FALSE(popover->isVisible());
    EXPECT_FALSE(pane->showCoversPopover());
}
