// The lookup sheet's plain controls: the search field, the source picker,
// the result row and the apply bar with its confirmation, driven through Qt
// events with plain values.

#include "ProcessBounds.h"
#include "model/SuppressibleAlert.h"
#include "platform/Localization.h"
#include "lookup/LookupJson.h"
#include "ui/lookup/detail/LookupDetailRows.h"
#include "ui/lookup/sheet/LookupApplyBar.h"
#include "ui/lookup/sheet/ReleaseRow.h"
#include "ui/lookup/sheet/SearchField.h"
#include "ui/lookup/sheet/SourcePicker.h"

#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

// Keeps the event loop running until the condition holds or the bound is reached. It expands to an
// ASSERT, which returns from the enclosing function, so it fits only functions returning void;
// inside a helper it ends the helper, not the test.
#define WAIT_FOR(cond) ASSERT_TRUE(QTest::qWaitFor([&] { return bool(cond); }, workBoundMs)) << #cond

namespace {

using Kind = ChapterMatchResult::Kind;

// Strips mnemonic marks the way Qt shows them. An escaped "&&" is parked as a control character
// first, otherwise the removal of single marks would eat it: "Movies && &TV" becomes "Movies \x01
// &TV", then "Movies \x01 TV", then "Movies & TV".
QString withoutMarks(QString text)
{
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
    return text;
}

// Sets the kind alone and leaves the other fields at their defaults, such as no book duration and
// no dropped chapters; tests that need those set them afterwards.
ChapterMatchResult match(Kind kind)
{
    ChapterMatchResult m;
    m.kind = kind;
    return m;
}

// ------------------------------------------------------------ search field

struct FieldDialog {
    // Owns the layout, the button and the field as its children, which is why the pointers below
    // are never deleted by hand.
    QDialog dialog;
    SearchField* field;
    QPushButton* defaultButton;
    int defaultClicks = 0;
    FieldDialog()
    {
        auto* column = new QVBoxLayout(&dialog);
        // Created and laid out ahead of the field, so the field does not get the focus merely by
        // being the first widget in the dialog.
        defaultButton = new QPushButton(QStringLiteral("OK"), &dialog);
        field = new SearchField(&dialog);
        column->addWidget(defaultButton);
        column->addWidget(field);
        // A QDialog clicks its default button for a Return that reaches it, so defaultClicks
        // counts the key presses the field failed to consume.
        defaultButton->setDefault(true);
        QObject::connect(defaultButton, &QPushButton::clicked, [this] { ++defaultClicks; });
    }
};

TEST(LookupSearchField, TakesFocusOnFirstShowAndMirrorsEdits)
{
    FieldDialog d;
    d.dialog.show();
    // Focus arrives only once the window is active, which takes turns of the event loop; typing
    // earlier could miss the field.
    WAIT_FOR(QApplication::focusWidget() == static_cast<QWidget*>(d.field));
    QStringList edits;
    QObject::connect(d.field, &SearchField::queryEdited, [&](const QString& t) { edits << t; });
    int commits = 0;
    d.field->setOnCommit([&] { ++commits; });
    QTest::keyClicks(d.field, QStringLiteral("Dune"));
    EXPECT_EQ(edits, (QStringList{"D", "Du", "Dun", "Dune"}));
    EXPECT_EQ(commits, 0); // typing starts no search

    // A text set from outside that equals the shown one leaves the caret alone.
    d.field->setCursorPosition(2);
    d.field->updateText(QStringLiteral("Dune"));
    // QLineEdit::setText moves the caret to the end, so passing the equal text on would give 4
    // here instead of 2.
    EXPECT_EQ(d.field->cursorPosition(), 2);
    d.field->updateText(QStringLiteral("Emma"));
    EXPECT_EQ(d.field->text(), "Emma");
    EXPECT_EQ(edits.size(), 4); // not an edit of the user's
    d.field->setPlaceholder(QStringLiteral("Title or ASIN"));
    EXPECT_EQ(d.field->placeholderText(), "Title or ASIN");
}

TEST(LookupSearchField, ReturnCommitsWhateverTheTextAndIsConsumed)
{
    FieldDialog d;
    d.dialog.show();
    WAIT_FOR(QApplication::focusWidget() == static_cast<QWidget*>(d.field));
    int commits = 0;
    d.field->setOnCommit([&] { ++commits; });
    QTest::keyClick(d.field, Qt::Key_Return);
    EXPECT_EQ(commits, 1); // the empty field too
    QTest::keyClicks(d.field, QStringLiteral("x"));
    // Key_Enter is the keypad's key, which Qt reports apart from Key_Return, so both have to be
    // handled.
    QTest::keyClick(d.field, Qt::Key_Enter);
    EXPECT_EQ(commits, 2);
    EXPECT_EQ(d.defaultClicks, 0);
    EXPECT_TRUE(d.dialog.isVisible());

    // Without an action Return does nothing, and is still consumed.
    d.field->setOnCommit({});
    // Calling an empty std::function throws, so the field has to check for one before it commits,
    // and must swallow the key in either case.
    QTest::keyClick(d.field, Qt::Key_Return);
    EXPECT_EQ(d.defaultClicks, 0);
    EXPECT_TRUE(d.dialog.isVisible());
}

// ------------------------------------------------------------ source picker

TEST(LookupSourcePicker, LabelFollowsSourceAndStore)
{
    struct Case {
        MetadataSource source;
        AudibleMarketplace market;
        const char* label;
    };
    // The store shows up in the label for Audible alone, and the global store adds nothing:
    // Audible with uk gives "Audible (UK)", while Apple Books with de stays plain.
    const Case cases[] = {
        {MetadataSource::audible, AudibleMarketplace::global, "Audible"},
        {MetadataSource::audible, AudibleMarketplace::uk, "Audible (UK)"},
        {MetadataSource::audible, AudibleMarketplace::jp, "Audible (JP)"},
        {MetadataSource::iTunes, AudibleMarketplace::de, "Apple Books"},
        {MetadataSource::musicBrainz, AudibleMarketplace::global, "MusicBrainz"},
        {MetadataSource::googleBooks, AudibleMarketplace::de, "Google Books"},
        {MetadataSource::tmdb, AudibleMarketplace::us, "TMDB"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SourcePicker::label(c.source, c.market), QString::fromUtf8(c.label)) << c.label;
    EXPECT_EQ(SourcePicker::marketplaceTitle(AudibleMarketplace::jp), QString::fromUtf8("JP — 日本語"));
    EXPECT_EQ(SourcePicker::marketplaceTitle(AudibleMarketplace::br), QString::fromUtf8("BR — Português (Brasil)"));
}

struct MenuRow {
    QString text;
    bool section;
    bool checked;
    QString data;
};

// Lists one level of a menu; a submenu needs a call of its own. Headings are separators that carry
// text and are copied as they stand, so a stray mark in one would show up in the comparison, while
// marks in ordinary items are stripped.
QList<MenuRow> rows(QMenu* menu)
{
    QList<MenuRow> out;
    for (QAction* a : menu->actions())
        out << MenuRow {a->isSeparator() ? a->text() : withoutMarks(a->text()), a->isSeparator(), a->isChecked(),
                        a->data().toString()};
    return out;
}

TEST(LookupSourcePicker, MenuListsSectionsSourcesAndStoresWithMarks)
{
    SourcePicker picker;
    picker.setValues(MetadataSource::googleBooks, AudibleMarketplace::de);
    // Built without a parent, so the menu belongs to the test and the unique_ptr deletes it.
    std::unique_ptr<QMenu> menu(picker.buildMenu(nullptr));
    const QList<MenuRow> top = rows(menu.get());
    // Three headings and five sources. The headings take up positions too (0, 3 and 6), and the
    // indices used in this and the next test count them.
    ASSERT_EQ(top.size(), 8);
    const QStringList texts = {"Metadata + Chapters", "Audible (DE)", "MusicBrainz", "Metadata Only",
                               "Apple Books",         "Google Books", "Movies & TV", "TMDB"};
    // A section heading shows its text as it stands: no mnemonic marks, no escapes.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(top[i].section ? menu->actions().at(i)->text() : top[i].text, texts[i]) << i;
    EXPECT_TRUE(top[0].section && top[3].section && top[6].section);
    // Section texts are drawn literally: the ampersand stays single.
    EXPECT_EQ(menu->actions().at(6)->text(), QStringLiteral("Movies & TV"));
    // Every section text fits the menu's width, in English and in Japanese.
    for (const char* language : {"en", "ja"}) {
        Localization::shared().setLanguage(QString::fromLatin1(language));
        std::unique_ptr<QMenu> built(picker.buildMenu(nullptr));
        // The larger of the two is the width the menu can count on, since a widget is not laid out
        // below its minimum. It has to hold the heading plus 24 pixels beside it.
        const int width = std::max(built->sizeHint().width(), built->minimumWidth());
        for (QAction* a : built->actions()) {
            if (a->isSeparator() && !a->text().isEmpty()) {
                EXPECT_GE(width, QFontMetrics(built->font()).horizontalAdvance(a->text()) + 24)
                    << language << ": " << a->text().toStdString();
            }
        }
    }
    // The language is shared by the whole process. The loop above uses EXPECT and not ASSERT, so
    // this line is reached even after a failure and the later tests still read English.
    Localization::shared().setLanguage(QStringLiteral("en"));
    EXPECT_FALSE(top[1].checked); // Audible is not the source
    EXPECT_TRUE(top[5].checked);
    EXPECT_EQ(top[5].data, "googleBooks");
    EXPECT_EQ(top[4].data, "iTunes");
    // Adds each flag as 0 or 1. Audible's item is counted as well, so its store submenu must not
    // make it look chosen.
    int checkedSources = 0;
    for (const MenuRow& r : top)
        checkedSources += r.checked;
    EXPECT_EQ(checkedSources, 1);

    QMenu* stores = menu->actions().at(1)->menu();
    ASSERT_TRUE(stores);
    const QList<MenuRow> sub = rows(stores);
    // Two headings and twelve stores: "All Languages" at 0 is followed by Global, "Local Markets"
    // at 2 by the eleven markets from 3 to 13.
    ASSERT_EQ(sub.size(), 14);
    EXPECT_EQ(sub[0].text, "All Languages");
    EXPECT_EQ(sub[1].text, "Global");
    EXPECT_EQ(sub[2].text, "Local Markets");
    EXPECT_EQ(sub[3].text, QString::fromUtf8("US — English (US)"));
    EXPECT_EQ(sub[13].text, QString::fromUtf8("BR — Português (Brasil)"));
    // The store keeps its mark although Google Books is the source, because source and store are
    // two independent values.
    QStringList marked;
    for (const MenuRow& r : sub)
        if (r.checked)
            marked << r.data;
    EXPECT_EQ(marked, QStringList{"de"});
    // Every item of the submenu has its own mnemonic letter.
    QSet<QChar> letters;
    for (QAction* a : stores->actions())
        if (!a->isSeparator()) {
            const qsizetype at = a->text().indexOf(QLatin1Char('&'));
            ASSERT_GE(at, 0) << withoutMarks(a->text()).toStdString();
            // Compared in lower case, as a shortcut ignores case. Two stores sharing a letter
            // would leave fewer than 12 entries in the set.
            letters.insert(a->text().at(at + 1).toLower());
        }
    EXPECT_EQ(letters.size(), 12);
}

TEST(LookupSourcePicker, ChoicesWriteTheBindingsOnly)
{
    SourcePicker picker;
    QList<MetadataSource> sources;
    QList<AudibleMarketplace> markets;
    QStringList order;
    // Connected before the first setValues, so the exact lists checked below also show that
    // setting values from outside emits neither signal.
    QObject::connect(&picker, &SourcePicker::selectionWritten, [&](MetadataSource s) {
        sources << s;
        order << "source";
    });
    QObject::connect(&picker, &SourcePicker::marketplaceWritten, [&](AudibleMarketplace m) {
        markets << m;
        order << "market";
    });

    // A store chosen while TMDB is selected: the store first, then Audible.
    picker.setValues(MetadataSource::tmdb, AudibleMarketplace::global);
    std::unique_ptr<QMenu> menu(picker.buildMenu(nullptr));
    // The two headings of the submenu count, so the markets run from 3 (US) to 13 (BR) and JP
    // stands at 12.
    menu->actions().at(1)->menu()->actions().at(12)->trigger(); // JP
    EXPECT_EQ(order, (QStringList{"market", "source"}));
    EXPECT_EQ(markets, QList<AudibleMarketplace>{AudibleMarketplace::jp});
    EXPECT_EQ(sources, QList<MetadataSource>{MetadataSource::audible});
    EXPECT_EQ(SourcePicker::label(picker.selection(), picker.marketplace()), "Audible (JP)");

    // Apple Books keeps the store; the reopened menu shows it on an unmarked Audible item.
    picker.setValues(MetadataSource::audible, AudibleMarketplace::uk);
    // The new menu is built before reset deletes the old one, so both exist for a moment and the
    // old one's end must not disturb the new one.
    menu.reset(picker.buildMenu(nullptr));
    menu->actions().at(4)->trigger();
    EXPECT_EQ(picker.selection(), MetadataSource::iTunes);
    EXPECT_EQ(picker.marketplace(), AudibleMarketplace::uk);
    menu.reset(picker.buildMenu(nullptr));
    EXPECT_EQ(withoutMarks(menu->actions().at(1)->text()), "Audible (UK)");
    EXPECT_FALSE(menu->actions().at(1)->isChecked());

    // The marked item writes the same value again; a value naming nothing is ignored.
    sources.clear();
    menu->actions().at(4)->trigger();
    EXPECT_EQ(sources, QList<MetadataSource>{MetadataSource::iTunes});
    // The choice is read from the action's data, not from its text. The key of this source is
    // "iTunes"; "Apple Books" is only its label, names no source, and so adds nothing to the list.
    menu->actions().at(4)->setData(QStringLiteral("Apple Books"));
    menu->actions().at(4)->trigger();
    EXPECT_EQ(sources.size(), 1);

    // Each menu built replaces the delegate of the one before.
    SourcePickerDelegate* first = SourcePickerDelegate::current();
    // Becomes null when the delegate is deleted, which shows that the old one is really gone and
    // not just no longer current.
    QPointer<SourcePickerDelegate> watch(first);
    std::unique_ptr<QMenu> again(picker.buildMenu(nullptr));
    EXPECT_NE(SourcePickerDelegate::current(), first);
    EXPECT_TRUE(watch.isNull());
}

TEST(LookupSourcePicker, ClickReturnAndSpaceOpenTheMenuAtThePicker)
{
    QWidget window;
    auto* picker = new SourcePicker(&window);
    window.resize(200, 60);
    window.show();
    // Global positions are used below, and they hold only once the window system has placed the
    // window.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The pointer stands far from the picker; the menu opens at the picker all the same.
    QCursor::setPos(window.mapToGlobal(QPoint(190, 55)));
    picker->setFocus();
    for (int key : {int(Qt::Key_Return), int(Qt::Key_Space)}) {
        QTest::keyClick(picker, Qt::Key(key));
        WAIT_FOR(picker->openedMenu() && picker->openedMenu()->isVisible());
        const QRect at(picker->mapToGlobal(QPoint(0, 0)), picker->size());
        const QRect menu = picker->openedMenu()->geometry();
        // The menu's left edge lines up with the picker's, so a menu opened at the pointer, near x
        // = 190 in the window, would fail here.
        EXPECT_EQ(menu.left(), at.left());
        // Below or above are both accepted, since a menu without room beneath is placed above.
        // QRect::bottom() is the last row inside: a picker at 100 with height 24 has bottom 123,
        // and a menu touching it starts at 124.
        EXPECT_TRUE(menu.top() > at.bottom() || menu.bottom() < at.top()) << menu.top() << " " << at.bottom();
        // It opens on the current source (Audible, carrying the store submenu).
        ASSERT_NE(picker->openedMenu()->activeAction(), nullptr);
        EXPECT_TRUE(picker->openedMenu()->activeAction()->isChecked());
        ASSERT_NE(picker->openedMenu()->activeAction()->menu(), nullptr);
        // Its store submenu stays closed until asked for.
        EXPECT_FALSE(picker->openedMenu()->activeAction()->menu()->isVisible());
        // An open submenu would be the active popup in place of this menu, so this also confirms
        // that none was opened.
        EXPECT_EQ(QApplication::activePopupWidget(), picker->openedMenu());
        QTest::keyClick(picker->openedMenu(), Qt::Key_Escape);
        // The next round sends its key to the picker, so the old menu has to be gone first;
        // otherwise the wait for an open menu could be met by the old one.
        WAIT_FOR(!picker->openedMenu());
    }
    QTest::mouseClick(picker, Qt::LeftButton, {}, picker->rect().center());
    WAIT_FOR(picker->openedMenu() && picker->openedMenu()->isVisible());
    // Dismissed without a choice: nothing changes.
    QTest::keyClick(picker->openedMenu(), Qt::Key_Escape);
    WAIT_FOR(!picker->openedMenu());
    EXPECT_EQ(picker->selection(), MetadataSource::audible);
    EXPECT_EQ(picker->accessibleName(), "Metadata source");

    // Down moves from the current source: Google Books, then TMDB.
    picker->setValues(MetadataSource::googleBooks, AudibleMarketplace::global);
    QTest::keyClick(picker, Qt::Key_Space);
    WAIT_FOR(picker->openedMenu() && picker->openedMenu()->isVisible());
    ASSERT_NE(picker->openedMenu()->activeAction(), nullptr);
    EXPECT_EQ(picker->openedMenu()->activeAction()->text().remove(QLatin1Char('&')), "Google Books");
    // The next entry is the "Movies & TV" heading. Separators cannot be chosen, so a single step
    // lands on TMDB behind it.
    QTest::keyClick(picker->openedMenu(), Qt::Key_Down);
    QTest::keyClick(picker->openedMenu(), Qt::Key_Return);
    WAIT_FOR(picker->selection() == MetadataSource::tmdb);
}

// ------------------------------------------------------------ release row

LookupRelease sampleRelease()
{
    // Date, running time, language, narrator and series are left out on purpose for the row tests,
    // which check what is shown when a part is missing and add the parts they need.
    LookupRelease r;
    r.id = QStringLiteral("B0ABCDEFGH");
    r.title = QStringLiteral("The Long Walk");
    r.artist = QStringLiteral("Ann Author");
    return r;
}

// A language the answer named in the interface language of its time is
// named in the language of the moment, in the row and the detail pane alike,
// after every switch.
TEST(LookupReleaseRow, AFoundLanguageIsNamedInTheInterfaceLanguageAfterASwitch)
{
    // Set before languageName is called, so the release stores the German word. That word, not a
    // language code, is what the later switches have to translate.
    Localization::shared().setLanguage(QStringLiteral("de"));
    LookupRelease release = sampleRelease();
    release.language = LookupJson::languageName(QStringLiteral("eng"));
    ASSERT_EQ(release.language, QStringLiteral("Englisch"));
    // Ends with "en", so the shared language is English again for the tests that follow.
    const struct {
        const char* language;
        QString shown;
    } cases[] = {{"ja", QStringLiteral("\u82F1\u8A9E")},
                 {"ru", QStringLiteral("\u0410\u043D\u0433\u043B\u0438\u0439\u0441\u043A\u0438\u0439")},
                 {"es", QStringLiteral("Ingl\u00E9s")},
                 {"en", QStringLiteral("English")}};
    for (const auto& c : cases) {
        Localization::shared().setLanguage(QString::fromLatin1(c.language));
        EXPECT_EQ(ReleaseRowText::capitalizedLanguage(*release.language), c.shown) << c.language;
        // Stays empty if the pane has no language row, so a missing row fails the comparison as a
        // wrong word does.
        QString detail;
        for (const LookupDetailRow& row : LookupDetailText::rows(release, std::nullopt))
            if (row.field == LookupMetadataField::language)
                detail = row.value;
        EXPECT_EQ(detail, c.shown) << c.language;
    }
    // A name no table knows is shown as it came.
    EXPECT_EQ(ReleaseRowText::capitalizedLanguage(QStringLiteral("klingon")), QStringLiteral("Klingon"));
}

// After a switch of language the row's facts are as wide as their new
// words, as in a row made in that language: no gap where a longer word was.
TEST(LookupReleaseRow, FactsTakeTheWidthOfTheirWordsAfterASwitch)
{
    ReleaseRowInput in{sampleRelease()};
    in.release.language = QStringLiteral("eng");
    in.chapterCount = 115;
    in.release.runtimeMinutes = 577;
    // Pairs each label's text with its wanted width, so a failure prints both and tells a wrong
    // word from a stale width. The labels are found by object name.
    auto widths = [](const ReleaseRow& row) {
        QStringList out;
        for (const char* name : {"chapters", "language"}) {
            auto* label = row.findChild<QLabel*>(QString::fromLatin1(name));
            out << QStringLiteral("%1 %2").arg(label->text()).arg(label->sizeHint().width());
        }
        return out;
    };
    for (const char* language : {"de", "ja", "ru"}) {
        Localization::shared().setLanguage(QStringLiteral("en"));
        ReleaseRow switched(in);
        // Shown while still in English, so the labels have been laid out with the old words before
        // the switch.
        switched.show();
        Localization::shared().setLanguage(QString::fromLatin1(language));
        // The input is the same as before; only the language differs. A row that skipped equal
        // input altogether would keep its English words and fail against the fresh row.
        switched.setInput(in);
        const ReleaseRow fresh(in);
        EXPECT_EQ(widths(switched), widths(fresh)) << language;
    }
    Localization::shared().setLanguage(QStringLiteral("en"));
}

TEST(LookupReleaseRow, TextsFollowTheInputs)
{
    using namespace ReleaseRowText;
    EXPECT_EQ(compactMinutes(45), "45m");
    EXPECT_EQ(compactMinutes(60), "1h");
    // 125 minutes are 2 x 60 + 5. A part that is zero is dropped, as 45 and 60 show above.
    EXPECT_EQ(compactMinutes(125), "2h 5m");
    // Indices into the text: 0 is the 2 before "h", 4 is the 5 before "m". The 1 at index 3 is
    // followed by another digit and is not listed.
    EXPECT_EQ(kerningPositions("2h 15m"), (QList<int>{0, 4}));
    EXPECT_EQ(year("2004-05-01"), "2004");
    // The year shown is the year Apply writes: none for a date without one.
    EXPECT_EQ(year("99"), "");
    EXPECT_EQ(year("May 2019"), "2019");
    EXPECT_EQ(capitalizedLanguage("english"), "English");
    // Each word gets a capital and the rest is lowered, so input in capitals and input in small
    // letters come out alike.
    EXPECT_EQ(capitalizedLanguage("BRAZILIAN portuguese"), "Brazilian Portuguese");

    struct Case {
        const char* name;
        // The stated running time wins whenever it is present; the chapters' sum stands in only
        // when it is absent. The result is then held against the book's length.
        std::optional<int> stated;
        std::optional<int> fromTracks;
        std::optional<int> book;
        const char* facts;
        FitMark duration;
        const char* spokenTail;
    };
    // One minute of difference still matches (90 against 91), two do not (90 against 92). A book
    // length of 0 counts as unknown and gives no mark.
    const Case cases[] = {
        // A stated 0 is not replaced by the chapters' sum.
        {"stated zero", 0, 75, 90, "", FitMark::none, ""},
        {"from tracks fits", std::nullopt, 90, 91, "1h 30m", FitMark::match, "90 minutes, duration matches your book"},
        {"from tracks differs", std::nullopt, 90, 92, "1h 30m", FitMark::warning,
         "90 minutes, duration differs from your book"},
        {"no book length", 45, std::nullopt, 0, "45m", FitMark::none, "45 minutes"},
    };
    for (const Case& c : cases) {
        ReleaseRowInput in{sampleRelease()};
        in.release.runtimeMinutes = c.stated;
        in.runtimeFromTracks = c.fromTracks;
        in.bookDurationMinutes = c.book;
        ReleaseRow row(in);
        EXPECT_EQ(row.factText(), QString::fromUtf8(c.facts)) << c.name;
        EXPECT_EQ(row.durationMark(), c.duration) << c.name;
        const QString spoken = accessibilityText(in);
        // Without a known running time nothing may follow the author, not even a comma. When there
        // is one, speech uses whole minutes, so the "1h 30m" on screen is read as "90 minutes".
        const QString head = QStringLiteral("The Long Walk, Ann Author");
        EXPECT_EQ(spoken, QString::fromUtf8(c.spokenTail).isEmpty() ? head : head + ", " + c.spokenTail) << c.name;
    }
}

TEST(LookupReleaseRow, ChapterCountMarksAuthorLineAndSeries)
{
    using namespace ReleaseRowText;
    ReleaseRowInput in{sampleRelease()};
    in.chapterMatch = match(Kind::exactMatch);
    // No count: neither the count nor the mark, whatever the match says.
    ReleaseRow none(in);
    EXPECT_EQ(none.factText(), "");
    EXPECT_EQ(none.chapterMark(), FitMark::none);
    // A count with noTracks: the count without a mark.
    in.chapterCount = 12;
    in.chapterMatch = match(Kind::noTracks);
    ReleaseRow count(in);
    EXPECT_EQ(count.factText(), QString::fromUtf8("12 chapters"));
    EXPECT_EQ(count.chapterMark(), FitMark::none);

    struct Case {
        Kind kind;
        bool hasDurations;
        std::optional<int> stated;
        FitMark mark;
        const char* phrase;
    };
    // The mark and the phrase go together: a match where the chapters can be applied, a warning
    // where only names can or the count differs. hasDurations decides between the two for a weak
    // match.
    const Case cases[] = {
        {Kind::exactMatch, false, {}, FitMark::match, "chapters can be applied"},
        {Kind::weakMatch, true, {}, FitMark::match, "chapters can be applied"},
        {Kind::weakMatch, false, {}, FitMark::warning, "chapter names can be applied"},
        {Kind::canSplitFile, false, {}, FitMark::match, "chapters can be applied"},
        {Kind::canRemap, false, {}, FitMark::match, "chapters can be applied"},
        {Kind::durationMismatch, false, {}, FitMark::warning, "chapter names can be applied"},
        {Kind::countMismatch, false, 600, FitMark::warning, "same total length, different chapter count"},
        // Only the stated running time counts, not the chapters' sum.
        {Kind::countMismatch, false, std::nullopt, FitMark::warning, "chapter count differs"},
    };
    for (const Case& c : cases) {
        ReleaseRowInput i{sampleRelease()};
        i.chapterCount = 12;
        i.chapterMatch = match(c.kind);
        i.chapterMatch.hasDurations = c.hasDurations;
        i.release.runtimeMinutes = c.stated;
        // Equals the book's 601 on purpose. If the sum were used, the last case would claim the
        // same length; the stated 600 in the case before it is within one minute and does earn
        // that phrase.
        i.runtimeFromTracks = 601;
        i.bookDurationMinutes = 601;
        EXPECT_EQ(chapterFitMark(i), c.mark) << int(c.kind);
        EXPECT_EQ(chapterFitPhrase(i), QString::fromUtf8(c.phrase)) << int(c.kind);
        EXPECT_TRUE(accessibilityText(i).contains(QStringLiteral("12 chapters, ") + c.phrase));
    }

    // An empty artist with a date: the year alone, and no empty piece spoken.
    ReleaseRowInput a{sampleRelease()};
    a.release.artist.clear();
    a.release.date = QStringLiteral("2004-05-01");
    a.release.language = QStringLiteral("english");
    a.release.narrator = QStringLiteral("Nia Reader");
    ReleaseRow row(a);
    EXPECT_EQ(row.authorText(), QString::fromUtf8("2004"));
    EXPECT_EQ(row.factText(), QString::fromUtf8("English"));
    // The language appears among the facts of the row but is not part of the spoken text, and the
    // missing author leaves no gap.
    EXPECT_EQ(accessibilityText(a), "The Long Walk, 2004, narrated by Nia Reader");
    EXPECT_EQ(row.accessibleName(), accessibilityText(a));

    // A date that starts with its month shows the year Apply writes.
    for (const char* date : {"May 2019", "1 May 2019", "2019"}) {
        ReleaseRowInput dated {sampleRelease()};
        dated.release.artist.clear();
        dated.release.date = QString::fromUtf8(date);
        EXPECT_EQ(ReleaseRow(dated).authorText(), QString::fromUtf8("2019")) << date;
    }

    EXPECT_EQ(seriesLine(a.release), "");
    a.release.seriesName = QStringLiteral("Foo");
    a.release.seriesPart = QStringLiteral("3");
    EXPECT_EQ(seriesLine(a.release), "Foo #3");
    // A null part drops the number sign as well, so the line does not end in a bare "#".
    a.release.seriesPart = QString();
    EXPECT_EQ(seriesLine(a.release), "Foo");
}

TEST(LookupReleaseRow, LinesJoinOnlyThePartsThatArePresent)
{
    // Google Books and TMDB rows have no running time; many have no author;
    // MusicBrainz rows have no chapter count until their track list is in.
    struct Case {
        const char* name;
        QString artist;
        std::optional<int> runtime;
        std::optional<int> chapters;
        std::optional<QString> language;
        const char* author;
        const char* facts;
        bool languageDot;
        bool chaptersDot;
    };
    // A dot belongs to the fact after it and needs another fact in front. The language dot shows
    // with a language and a running time or chapter count; the chapters dot needs both running
    // time and count. With 45 minutes and a language, only the language dot is drawn.
    const Case cases[] = {
        {"everything", "Ann Author", 90, 12, "english", "Ann Author · 1969", "1h 30m · 12 chapters · English", true, true},
        {"no author", "", 90, 12, "english", "1969", "1h 30m · 12 chapters · English", true, true},
        {"no running time", "Ann Author", std::nullopt, 12, "english", "Ann Author · 1969", "12 chapters · English",
         true, false},
        {"no running time, no chapters", "Ann Author", std::nullopt, std::nullopt, "english", "Ann Author · 1969",
         "English", false, false},
        {"neither author nor running time", "", std::nullopt, std::nullopt, "english", "1969", "English", false, false},
        {"running time and language", "", 45, std::nullopt, "english", "1969", "45m · English", true, false},
        {"nothing but the title", "", std::nullopt, std::nullopt, std::nullopt, "1969", "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReleaseRowInput in {sampleRelease()};
        in.release.artist = c.artist;
        in.release.date = QStringLiteral("1969-07-20");
        in.release.runtimeMinutes = c.runtime;
        in.release.language = c.language;
        in.chapterCount = c.chapters;
        ReleaseRow row(in);
        EXPECT_EQ(row.authorText(), QString::fromUtf8(c.author));
        EXPECT_EQ(row.factText(), QString::fromUtf8(c.facts));
        // The drawn dots follow the same rule as the texts.
        EXPECT_EQ(row.findChild<QLabel*>(QStringLiteral("languageDot"))->isVisibleTo(&row), c.languageDot);
        EXPECT_EQ(row.findChild<QLabel*>(QStringLiteral("chaptersDot"))->isVisibleTo(&row), c.chaptersDot);
        const QString spoken = row.accessibleName();
        // An empty piece joined into the sentence would leave two commas in a row, or one at the
        // end.
        EXPECT_FALSE(spoken.contains(QStringLiteral(", ,")) || spoken.endsWith(QStringLiteral(", ")))
            << spoken.toStdString();
    }
}

TEST(LookupReleaseRow, CoverComesFromTheLoaderForTheCurrentAddressOnly)
{
    QList<QUrl> asked;
    // Holds the callback of each unanswered load by address, so the test can answer the loads in
    // any order it likes.
    QMap<QUrl, std::shared_ptr<std::function<void(std::optional<QImage>)>>> pending;
    // Runs up to the wait as the row asks. The references are used before the suspension;
    // afterwards the coroutine works with its own locals.
    auto loader = [&](QUrl url) -> AsyncTask<std::optional<QImage>> {
        asked << url;
        struct Wait {
            std::shared_ptr<std::function<void(std::optional<QImage>)>> slot;
            std::optional<QImage> value;
            // Suspends even if an answer could be given at once, so each load stays open until the
            // test calls its callback.
            bool await_ready() { return false; }
            void await_suspend(std::coroutine_handle<> h)
            {
                *slot = [this, h](std::optional<QImage> v) {
                    // Stored before resuming, because await_resume reads it as soon as the
                    // coroutine goes on. The awaiter lives in the suspended coroutine, which keeps
                    // the captured pointer valid until then.
                    value = std::move(v);
                    h.resume();
                };
            }
            std::optional<QImage> await_resume() { return value; }
        };
        auto slot = std::make_shared<std::function<void(std::optional<QImage>)>>();
        // The map shares ownership of the callback, so the function is not destroyed while it is
        // running, even when resuming it finishes the coroutine that made it.
        pending[url] = slot;
        Wait wait {slot};
        co_return co_await wait;
    };
    ReleaseRowInput in{sampleRelease()};
    in.loadThumbnail = loader;
    // No address: the placeholder, and the loader is never asked.
    ReleaseRow row(in);
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_FALSE(row.thumbnail());

    const QUrl first(QStringLiteral("https://img.example/1.jpg"));
    const QUrl second(QStringLiteral("https://img.example/2.jpg"));
    in.thumbnailURL = first;
    row.setInput(in);
    // Changes the address while the first load is still unanswered, which leaves two loads open at
    // once.
    in.thumbnailURL = second;
    row.setInput(in);
    EXPECT_EQ(asked, (QList<QUrl>{first, second}));
    QImage red(4, 4, QImage::Format_RGB32);
    red.fill(Qt::red);
    QImage blue(4, 4, QImage::Format_RGB32);
    blue.fill(Qt::blue);
    (*pending[second])(blue);
    // Checked without waiting: the call above resumes the coroutine directly, so the image has
    // reached the row by the time it returns.
    ASSERT_TRUE(row.thumbnail());
    EXPECT_EQ(row.thumbnail()->pixel(0, 0), blue.pixel(0, 0));
    // The earlier address answering late never replaces the current cover.
    (*pending[first])(red);
    EXPECT_EQ(row.thumbnail()->pixel(0, 0), blue.pixel(0, 0));
    // Same address again: no new load.
    row.setInput(in);
    EXPECT_EQ(asked.size(), 2);
}

// ------------------------------------------------------------ apply bar

TEST(LookupApplyRules, LabelsEnabledStatesAndWarnings)
{
    using namespace LookupApplyRules;
    struct Case {
        Kind kind;
        bool timings;
        const char* label;
        bool enabled;
    };
    // The kind decides on its own for a file that can be split, even without timings. For a count
    // mismatch the timings decide: with them the book can be split anew, without them the chapter
    // names are not offered.
    const Case cases[] = {
        {Kind::exactMatch, false, "Chapter names", true},
        {Kind::weakMatch, false, "Chapter names", true},
        {Kind::durationMismatch, false, "Chapter names", true},
        {Kind::canSplitFile, false, "Split into chapters", true},
        {Kind::canRemap, true, "Split into chapters", true},
        {Kind::countMismatch, false, "Chapter names", false},
        {Kind::countMismatch, true, "Split into chapters", true},
        {Kind::noTracks, false, "Chapter names", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chaptersLabel(match(c.kind), c.timings), c.label) << int(c.kind) << c.timings;
        EXPECT_EQ(chaptersEnabled(match(c.kind), c.timings), c.enabled) << int(c.kind) << c.timings;
    }

    // Five offered fields, three enabled, and an enabled field that is not offered: 3 of 5.
    QList<LookupFieldDiff> diffs;
    for (auto f : {LookupMetadataField::title, LookupMetadataField::author, LookupMetadataField::year,
                   LookupMetadataField::genre, LookupMetadataField::language})
        diffs << LookupFieldDiff{f, {}, QStringLiteral("x")};
    const FieldCount count = fieldCount(diffs, {LookupMetadataField::title, LookupMetadataField::year,
                                                LookupMetadataField::genre, LookupMetadataField::narrator});
    EXPECT_EQ(fieldCountLabel(count), "3 of 5");

    LookupRelease r = sampleRelease();
    EXPECT_FALSE(releaseRuntimeMatchesBook(std::nullopt, 100));
    // The sample release states no running time, which counts as no match just as having no
    // release does.
    EXPECT_FALSE(releaseRuntimeMatchesBook(r, 100));
    // A difference of one minute is accepted in both directions: 99 and 101 fit a book of 100, 98
    // and 102 do not.
    for (auto [runtime, fits] : {std::pair{99, true}, {101, true}, {102, false}, {98, false}}) {
        r.runtimeMinutes = runtime;
        EXPECT_EQ(releaseRuntimeMatchesBook(r, 100), fits) << runtime;
    }
    // Two zeros are equal but stand for unknown lengths, so they must not pass as a match.
    r.runtimeMinutes = 0;
    EXPECT_FALSE(releaseRuntimeMatchesBook(r, 0));

    ChapterMatchResult cm = match(Kind::countMismatch);
    // The first member of the result says whether to ask, the second whether the lengths agree.
    // With the second argument false nothing is asked, whatever the lengths are.
    EXPECT_EQ(uncertainChaptersWarning(cm, false, true), (UncertainWarning{false, false}));
    EXPECT_EQ(uncertainChaptersWarning(cm, true, true), (UncertainWarning{true, false})); // no book duration
    // Agreement needs a known book duration as well as a matching running time. Before this line
    // the same arguments give {true, false}, now {true, true}.
    cm.bookDurationMin = 100;
    EXPECT_EQ(uncertainChaptersWarning(cm, true, true), (UncertainWarning{true, true}));
    EXPECT_EQ(uncertainChaptersWarning(cm, true, false), (UncertainWarning{true, false}));
    EXPECT_EQ(uncertainChaptersWarning(match(Kind::canRemap), true, true), (UncertainWarning{}));
    // The confirmation is titled as the card is for a list shorter only by
    // entries without audio, and for one chapter found for many.
    using Fit = UncertainWarning::Fit;
    ChapterMatchResult shorter = match(Kind::countMismatch);
    // 114 chapters found and one dropped for having no length add up to the book's 115, so the gap
    // is fully explained.
    shorter.trackCount = 114;
    shorter.chapterCount = 115;
    shorter.droppedChapters = {{ChapterListDrop::Reason::noLength, 41, 0}};
    EXPECT_EQ(uncertainChaptersWarning(shorter, true, false), (UncertainWarning{true, false, Fit::entriesWithoutAudio}));
    ChapterMatchResult single = match(Kind::countMismatch);
    single.trackCount = 1;
    single.chapterCount = 115;
    EXPECT_EQ(uncertainChaptersWarning(single, true, false), (UncertainWarning{true, false, Fit::oneChapter}));
    EXPECT_EQ(warningTitle(false, Fit::entriesWithoutAudio), "Listed chapters without audio");
    // The particular reason goes before the length: the first argument says that the lengths
    // agree, yet the title is not the one about the same length.
    EXPECT_EQ(warningTitle(true, Fit::oneChapter), "One chapter for the whole book");
    EXPECT_EQ(warningTitle(true), "Same length, different chapters");

    // A list whose times contradict each other offers its names one for one
    // at most; one missing chapters offers nothing of its chapters.
    ChapterMatchResult contradicting = match(Kind::countMismatch);
    contradicting.timesFault = ChapterTimesFault {ChapterTimesFault::Kind::overruns, 3, 0, 2};
    contradicting.bookDurationMin = 100;
    // The fault overrides the timings: a plain count mismatch with timings is labelled "Split into
    // chapters" and enabled in the table above, this one is neither.
    EXPECT_EQ(chaptersLabel(contradicting, true), "Chapter names");
    EXPECT_FALSE(chaptersEnabled(contradicting, true));
    EXPECT_EQ(uncertainChaptersWarning(contradicting, true, true), (UncertainWarning{}));
    // With a kind that pairs the chapters, the names remain usable in spite of the faulty times.
    contradicting.kind = Kind::weakMatch;
    EXPECT_TRUE(chaptersEnabled(contradicting, true));
    ChapterMatchResult incomplete = match(Kind::canRemap);
    // A single unreadable chapter is enough to switch the choice off, even for kinds that are
    // otherwise enabled, such as an exact match.
    incomplete.unreadableChapters = 1;
    EXPECT_FALSE(chaptersEnabled(incomplete, true));
    incomplete.kind = Kind::exactMatch;
    EXPECT_FALSE(chaptersEnabled(incomplete, true));

    EXPECT_FALSE(applyEnabled(false, true));
    EXPECT_FALSE(applyEnabled(true, false));
    EXPECT_TRUE(applyEnabled(true, true));
}

TEST(LookupApplyBar, ShowsTheStateItIsGiven)
{
    LookupApplyBar bar;
    // Child widgets report isVisible() only inside a window that is shown, so the checks below
    // depend on this.
    bar.show();
    // Nothing selected: only Cancel and a disabled Apply.
    EXPECT_FALSE(bar.coverCheckbox()->isVisible());
    EXPECT_FALSE(bar.chaptersCheckbox()->isVisible());
    EXPECT_TRUE(bar.cancelButton()->isVisible());
    EXPECT_FALSE(bar.applyButton()->isEnabled());
    EXPECT_TRUE(bar.applyButton()->isDefault());

    LookupApplyBarState s;
    s.hasSelection = true;
    s.hasCover = false;
    s.applyMetadata = false;
    s.chapterMatch = match(Kind::noTracks);
    s.applyChapterNames = false;
    s.fields = {2, 4};
    s.resultAvailable = false; // Cover is the only choice and there is no cover
    bar.setState(s);
    EXPECT_TRUE(bar.coverCheckbox()->isVisible());
    EXPECT_FALSE(bar.coverCheckbox()->isEnabled());
    EXPECT_TRUE(bar.coverCheckbox()->isChecked()); // disabled keeps its value
    // With applyMetadata off the button cannot be pressed, but it goes on showing the count of
    // enabled and offered fields, here 2 of 4.
    EXPECT_FALSE(bar.fieldsButton()->isEnabled());
    EXPECT_TRUE(bar.fieldsButton()->text().startsWith("2 of 4"));
    EXPECT_FALSE(bar.chaptersCheckbox()->isEnabled());
    EXPECT_EQ(bar.chaptersCheckbox()->text(), "Chapter names");
    EXPECT_FALSE(bar.applyButton()->isEnabled());

    int coverClicks = 0;
    QList<bool> requested;
    // Connected before the next setState, so the exact counts below also show that setting a state
    // emits neither signal; only the clicks do.
    QObject::connect(&bar, &LookupApplyBar::coverToggled, [&](bool) { ++coverClicks; });
    QObject::connect(&bar, &LookupApplyBar::chaptersRequested, [&](bool on) { requested << on; });
    s.hasCover = true;
    s.chapterMatch = match(Kind::canRemap);
    s.resultAvailable = true;
    bar.setState(s);
    EXPECT_EQ(bar.chaptersCheckbox()->text(), "Split into chapters");
    EXPECT_TRUE(bar.applyButton()->isEnabled());
    QTest::mouseClick(bar.coverCheckbox(), Qt::LeftButton);
    EXPECT_EQ(coverClicks, 1);
    // The chapters checkbox asks; it shows the choice until the state changes.
    QTest::mouseClick(bar.chaptersCheckbox(), Qt::LeftButton);
    EXPECT_EQ(requested, QList<bool>{true});
    // The state still has applyChapterNames false, so the box stays clear although the click
    // requested true. Ticking it takes a setState from the owner.
    EXPECT_FALSE(bar.chaptersCheckbox()->isChecked());
}

// The confirmation, over a settings file of its own.
struct Confirm {
    // Declared ahead of the settings, whose file path is made from it. The folder is removed last,
    // after the settings object has been destroyed.
    QTemporaryDir dir;
    QSettings store{dir.filePath("s.ini"), QSettings::IniFormat};
    QWidget parent;
    QList<bool> writes;
    QList<bool> alertActive;
    // Read through a callback at each attempt, so a test can change it between two calls of
    // setApplyChapterNames.
    LookupApplyRules::UncertainWarning warning{true, true};
    // Declared last so that it is destroyed first, while the parent, the settings and the lists
    // its callbacks write to still exist.
    UncertainChaptersConfirmation confirm{&parent,
                                          {[this] { return warning; }, [this](bool v) { writes << v; },
                                           [this](bool a) { alertActive << a; },
                                           [this]() -> QSettings& { return store; }}};
    Confirm() { parent.show(); }

    // Polls for up to 50 turns of 10 ms, about half a second, because the alert is opened from the
    // event loop. Returns null if none appears, so callers have to check before using it.
    QMessageBox* waitForAlert()
    {
        QMessageBox* box = nullptr;
        for (int i = 0; i < 50 && !box; ++i) {
            QTest::qWait(10);
            box = confirm.openAlert();
        }
        return box;
    }
    // Takes the object name of the button, not its text, so it works in any language. The tick has
    // to be set before the click, which closes the alert. The box must not be used after this
    // returns.
    void answer(QMessageBox* box, const char* button, bool tick)
    {
        box->checkBox()->setChecked(tick);
        QTest::mouseClick(box->findChild<QPushButton*>(QString::fromLatin1(button)), Qt::LeftButton);
        WAIT_FOR(!confirm.openAlert());
    }
};

TEST(LookupUncertainChapters, AsksOneTurnLaterAndStoresSuppressionOnlyWhenUnderstood)
{
    Confirm c;
    const SuppressibleAlert alert(SuppressibleAlert::applyUncertainLookupChapters);
    // Switching off never asks.
    c.confirm.setApplyChapterNames(false);
    EXPECT_EQ(c.writes, QList<bool>{false});

    // Switching on: nothing yet, the question comes one turn later.
    c.confirm.setApplyChapterNames(true);
    // Checked before the event loop has run, so an alert opened inside the call itself would be
    // caught here.
    EXPECT_EQ(c.confirm.openAlert(), nullptr);
    QMessageBox* box = c.waitForAlert();
    ASSERT_TRUE(box);
    EXPECT_EQ(c.alertActive, QList<bool>{true});
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->text(), "Same length, different chapters");
    EXPECT_EQ(withoutMarks(box->findChild<QPushButton*>("lookup.warning.understand")->text()), "I understand");
    EXPECT_EQ(withoutMarks(box->checkBox()->text()), "Don't show this again");
    // Cancel with the box ticked: the choice stays off and nothing is remembered.
    c.answer(box, "lookup.warning.cancel", true);
    // Cancelling writes nothing at all: the one entry is still the false from switching off above.
    EXPECT_EQ(c.writes, QList<bool>{false});
    EXPECT_EQ(c.alertActive, (QList<bool>{true, false}));
    EXPECT_FALSE(alert.isSuppressed(c.store));

    // Asked again; "I understand" with the box ticked switches on and remembers.
    c.warning = {true, false};
    // A mismatch without agreeing lengths, which selects the other title below.
    c.confirm.setApplyChapterNames(true);
    box = c.waitForAlert();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), "Different edition");
    // Created after the cancelled round and before the answer, so it counts just the notification
    // that comes with storing this choice.
    QSignalSpy changed(&SuppressibleAlert::notifier(), &SuppressibleAlertNotifier::suppressibleAlertDidChange);
    c.answer(box, "lookup.warning.understand", true);
    EXPECT_EQ(c.writes, (QList<bool>{false, true}));
    EXPECT_TRUE(alert.isSuppressed(c.store));
    EXPECT_EQ(changed.count(), 1);

    // Suppressed: the next attempt switches on at once.
    c.confirm.setApplyChapterNames(true);
    // Checked without running the event loop: with the question suppressed, the choice is written
    // inside the call.
    EXPECT_EQ(c.writes, (QList<bool>{false, true, true}));
    // A question would come a turn later, so its absence means something only after the event loop
    // has had time to open it.
    QTest::qWait(20);
    EXPECT_EQ(c.confirm.openAlert(), nullptr);

    // No warning: on at once, never asked.
    SuppressibleAlert::resetAll(c.store);
    c.warning = {};
    c.confirm.setApplyChapterNames(true);
    EXPECT_EQ(c.writes.last(), true);
    QTest::qWait(20);
    EXPECT_EQ(c.confirm.openAlert(), nullptr);
}

TEST(LookupUncertainChapters, UnderstoodWithoutTickAsksAgainNextTime)
{
    Confirm c;
    c.confirm.setApplyChapterNames(true);
    QMessageBox* box = c.waitForAlert();
    ASSERT_TRUE(box);
    c.answer(box, "lookup.warning.understand", false);
    EXPECT_EQ(c.writes, QList<bool>{true});
    // Agreeing applies the choice once; only the tick makes it lasting, so the next attempt has to
    // ask again.
    EXPECT_FALSE(SuppressibleAlert(SuppressibleAlert::applyUncertainLookupChapters).isSuppressed(c.store));
    c.confirm.setApplyChapterNames(true);
    box = c.waitForAlert();
    ASSERT_TRUE(box);
    // Escape is Cancel.
    QTest::keyClick(box, Qt::Key_Escape);
    WAIT_FOR(!c.confirm.openAlert());
    // Still the single true from the first round: Escape adds neither true nor false, which leaves
    // the earlier choice as it was.
    EXPECT_EQ(c.writes, QList<bool>{true});
}

} // namespace

namespace {

TEST(LookupUncertainChapters, OpenConfirmationFollowsALanguageChange)
{
    // Registers the texts that the open alert displays, so the expected German words below are
    // fixed by the test itself.
    Localization::shared().registerTable(
        QStringLiteral("de"),
        {{"metadata.lookup.banner.length.match", "Gleiche Länge, andere Kapitel"},
         {"metadata.lookup.apply.warning.body", "Tolvane kann nicht garantieren, dass die Kapitelanfänge passen."},
         {"metadata.lookup.apply.warning.understand", "Verstanden"},
         {"metadata.lookup.cancel", "Abbrechen"},
         {"alert.dontshow", "Nicht mehr anzeigen"}});
    Confirm c;
    c.confirm.setApplyChapterNames(true);
    QMessageBox* box = c.waitForAlert();
    ASSERT_TRUE(box);
    Localization::shared().setLanguage(QStringLiteral("de"));
    // Lets updates queued by the switch run before the texts are read.
    QApplication::processEvents();
    EXPECT_EQ(box->text(), QString::fromUtf8("Gleiche Länge, andere Kapitel"));
    EXPECT_TRUE(box->informativeText().startsWith("Tolvane kann nicht"));
    EXPECT_EQ(withoutMarks(box->findChild<QPushButton*>("lookup.warning.understand")->text()), "Verstanden");
    EXPECT_EQ(withoutMarks(box->findChild<QPushButton*>("lookup.warning.cancel")->text()), "Abbrechen");
    EXPECT_EQ(withoutMarks(box->checkBox()->text()), "Nicht mehr anzeigen");
    // Switches back while the same alert is still open, which checks that it follows more than one
    // change and also restores the shared language for later tests.
    Localization::shared().setLanguage(QStringLiteral("en"));
    QApplication::processEvents();
    EXPECT_EQ(box->text(), "Same length, different chapters");
    c.answer(box, "lookup.warning.cancel", false);
}

} // namespace

namespace {

TEST(LookupUncertainChapters, AnAlertGoingWithItsSheetClearsTheAlertFlag)
{
    // Declared before the widget and the confirmation, whose callback still writes to it while
    // they are being destroyed.
    QList<bool> alertActive;
    auto* parent = new QWidget;
    parent->show();
    QTemporaryDir dir;
    QSettings store(dir.filePath("s.ini"), QSettings::IniFormat);
    // Never deleted by the test: it is handed to the parent and goes with it.
    auto* confirm = new UncertainChaptersConfirmation(
        parent, {[] { return LookupApplyRules::UncertainWarning {true, false}; }, [](bool) {},
                 [&](bool on) { alertActive << on; }, [&]() -> QSettings& { return store; }});
    confirm->setApplyChapterNames(true);
    // The alert has to be open before the parent is deleted, otherwise the flag would never have
    // been raised and there would be nothing to clear.
    ASSERT_TRUE(QTest::qWaitFor([&] { return confirm->openAlert() != nullptr; }, workBoundMs));
    delete parent; // the editor closed under the sheet
    // Nobody answered the alert, so the closing false can come only from the destruction. Without
    // it the owner would go on believing that an alert is open.
    EXPECT_EQ(alertActive, (QList<bool>{true, false}));
}

} // namespace
