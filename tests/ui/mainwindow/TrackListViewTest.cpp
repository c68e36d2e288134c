// The plain track list: numbering, durations, selection both ways.

#include "MainWindowViewsTestSupport.h"

#include "book/ChapterViewModel.h"
#include "ui/mainwindow/TrackListView.h"

#include <QApplication>
#include <QClipboard>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

TEST(TracksListView, NumbersAndDurationsFollowTheListOrder)
{
    QList<Track> tracks;
    for (int i = 0; i < 12; ++i)
        tracks << MainWindowTest::track(QStringLiteral("Part %1").arg(12 - i), i == 0 ? 245 : 3723);
    TracksListView list;
    list.setTracks(tracks);
    struct Case {
        int row;
        const char* number;
        const char* title;
        const char* duration;
    };
    const QList<Case> cases = {
        {0, "01", "Part 12", "4:05"},
        {9, "10", "Part 3", "1:02:03"},
        {11, "12", "Part 1", "1:02:03"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        EXPECT_EQ(list.rowText(c.row, TracksListView::NumberColumn), QString::fromUtf8(c.number));
        EXPECT_EQ(list.rowText(c.row, TracksListView::TitleColumn), QString::fromUtf8(c.title));
        EXPECT_EQ(list.rowText(c.row, TracksListView::DurationColumn), QString::fromUtf8(c.duration));
    }
    EXPECT_EQ(TracksListView::numberText(99), QStringLiteral("100"));
    EXPECT_EQ(list.rowAccessibleText(0), QStringLiteral("01, Part 12, 4:05"));
    EXPECT_EQ(list.model()->index(0, TracksListView::DurationColumn).data(Qt::TextAlignmentRole).toInt() &
                  Qt::AlignRight,
              Qt::AlignRight);

    list.setTracks({});
    EXPECT_EQ(list.model()->rowCount(), 0);
}

TEST(TracksListView, SelectionBothWaysWithTheViewModel)
{
    ChapterViewModel vm;
    const QList<Track> tracks = {MainWindowTest::track(QStringLiteral("b"), 10, QStringLiteral("02.mp3")),
                                 MainWindowTest::track(QStringLiteral("a"), 20, QStringLiteral("01.mp3")),
                                 MainWindowTest::track(QStringLiteral("c"), 30, QStringLiteral("03.mp3"))};
    vm.setTracks(tracks);
    vm.tracksDidChange();
    std::unique_ptr<TracksListView> list(TracksListView::boundTo(&vm));
    // Natural order: by file name.
    EXPECT_EQ(list->rowText(0, TracksListView::TitleColumn), QStringLiteral("a"));
    EXPECT_EQ(list->rowText(2, TracksListView::TitleColumn), QStringLiteral("c"));

    // The user selects rows: the view model's selection follows.
    list->selectionModel()->select(list->model()->index(1, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EXPECT_EQ(vm.selection(), QSet<QUuid>{tracks.at(0).id()});
    list->selectionModel()->select(list->model()->index(2, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(vm.selection(), (QSet<QUuid>{tracks.at(0).id(), tracks.at(2).id()}));

    // A selection set from outside highlights the rows.
    vm.setSelection({tracks.at(1).id()});
    EXPECT_EQ(list->selection(), QSet<QUuid>{tracks.at(1).id()});
    EXPECT_EQ(list->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(list->selectionModel()->selectedRows().first().row(), 0);

    // A new track list keeps the selected ids.
    vm.setTracks(tracks.mid(1));
    vm.tracksDidChange();
    QCoreApplication::processEvents();
    EXPECT_EQ(list->model()->rowCount(), 2);
    EXPECT_EQ(list->selection(), QSet<QUuid>{tracks.at(1).id()});
}

TEST(TracksListView, AWholeListIsAnnouncedOnceAndAFormatPassAsOneSpan)
{
    // A view told of every row alone spends time on each: thousands of files
    // must reach the view as one announcement, whatever the list holds.
    QList<Track> tracks;
    for (int i = 0; i < 300; ++i)
        tracks << MainWindowTest::track(QStringLiteral("Part %1").arg(i + 1), 0, QStringLiteral("%1.mp3").arg(i + 1));
    TracksListView list;
    list.resize(400, 300);
    list.setTracks(tracks.mid(0, 2));
    list.setSelection({tracks.at(1).id()});
    QAbstractItemModel* model = list.model();
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(model, &QAbstractItemModel::modelReset);
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);

    list.setTracks(tracks);
    EXPECT_EQ(model->rowCount(), 300);
    EXPECT_EQ(list.rowText(299, TracksListView::TitleColumn), QStringLiteral("Part 300"));
    EXPECT_EQ(list.selection(), QSet<QUuid>{tracks.at(1).id()}) << "the selection outlives the new list";
    // The old rows go and the new ones come, once each; their values come with them.
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(removed.at(0).at(2).toInt(), 1) << "both old rows in one";
    ASSERT_EQ(inserted.size(), 1);
    EXPECT_EQ(inserted.at(0).at(2).toInt(), 299) << "every new row in one";
    EXPECT_EQ(changed.size(), 0);
    EXPECT_EQ(reset.size(), 0);

    // Facts arrive for every file: the durations change in one span.
    QList<Track> timed;
    for (int i = 0; i < tracks.size(); ++i)
        timed << tracks.at(i).withDuration(60 + i);
    changed.clear();
    reset.clear();
    list.setTracks(timed);
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.at(0).at(0).value<QModelIndex>().row(), 0);
    EXPECT_EQ(changed.at(0).at(1).value<QModelIndex>().row(), 299);
    EXPECT_EQ(reset.size(), 0);
    EXPECT_EQ(list.rowText(299, TracksListView::DurationColumn), QStringLiteral("5:59"));
    EXPECT_EQ(list.selection(), QSet<QUuid>{tracks.at(1).id()});

    // Nothing shown changed: nothing announced.
    changed.clear();
    list.setTracks(timed);
    EXPECT_EQ(changed.size(), 0);
}

// Thousands of rows come at once with their values, read from the tracks
// when shown: no later turn of the event loop fills any, the selection and
// new facts reach the last rows at once, and a short list set after a long
// one is all there is.
TEST(TracksListView, ALongListShowsEveryRowAtOnce)
{
    QList<Track> tracks;
    for (int i = 0; i < 1800; ++i)
        tracks << MainWindowTest::track(QStringLiteral("Part %1").arg(i + 1), 0, QStringLiteral("%1.mp3").arg(i + 1));
    TracksListView list;
    list.resize(400, 300);
    QAbstractItemModel* model = list.model();
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    list.setTracks(tracks);
    list.setSelection({tracks.at(1700).id()});
    EXPECT_EQ(model->rowCount(), 1800);
    EXPECT_EQ(list.rowText(0, TracksListView::TitleColumn), QStringLiteral("Part 1"));
    EXPECT_EQ(list.rowText(1799, TracksListView::TitleColumn), QStringLiteral("Part 1800"));
    EXPECT_EQ(model->index(1799, TracksListView::TitleColumn).data(), QVariant(QStringLiteral("Part 1800")));
    EXPECT_EQ(changed.size(), 0);
    EXPECT_EQ(list.selection(), QSet<QUuid>{tracks.at(1700).id()});

    // Facts for every file: one span, and the late rows show them.
    QList<Track> timed;
    for (const Track& t : tracks)
        timed << t.withDuration(61);
    list.setTracks(timed);
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.at(0).at(0).value<QModelIndex>().row(), 0);
    EXPECT_EQ(changed.at(0).at(1).value<QModelIndex>().row(), 1799);
    changed.clear();
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents();
    EXPECT_EQ(changed.size(), 0) << "nothing is filled in a later turn";
    for (const int row : {0, 499, 500, 599, 600, 1799}) {
        SCOPED_TRACE(row);
        EXPECT_EQ(list.rowText(row, TracksListView::TitleColumn), QStringLiteral("Part %1").arg(row + 1));
        EXPECT_EQ(list.rowText(row, TracksListView::DurationColumn), QStringLiteral("1:01"));
        EXPECT_EQ(list.rowText(row, TracksListView::NumberColumn), TracksListView::numberText(row));
        EXPECT_EQ(model->index(row, TracksListView::DurationColumn).data().toString(), QStringLiteral("1:01"));
    }
    EXPECT_EQ(list.selection(), QSet<QUuid>{tracks.at(1700).id()});

    // A short list set after a long one.
    list.setTracks(tracks.mid(0, 1000) + tracks.mid(1000).mid(0, 700));
    list.setTracks(tracks.mid(0, 3));
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents();
    EXPECT_EQ(model->rowCount(), 3);
    EXPECT_EQ(list.rowText(2, TracksListView::TitleColumn), QStringLiteral("Part 3"));
    EXPECT_TRUE(list.rowText(3, TracksListView::TitleColumn).isEmpty());
}

TEST(TracksListView, GrabInLightAndDark)
{
    QList<Track> tracks;
    for (int i = 1; i <= 5; ++i)
        tracks << MainWindowTest::track(QStringLiteral("Chapter %1 — The Harbour").arg(i), 600.0 * i + 7);
    for (const auto& scheme : MainWindowTest::schemes()) {
        TracksListView list;
        list.setPalette(scheme.palette);
        list.setTracks(tracks);
        list.resize(420, 200);
        list.show();
        list.setSelection({tracks.at(1).id()});
        MainWindowTest::grab(&list, QStringLiteral("tracklist-%1").arg(QString::fromLatin1(scheme.name)));
    }
}

// A format pass hands the list the same tracks again and again, each time with
// more facts: the list keeps its rows and touches only rows whose shown values
// change, so a pass of many chunks never re-reads the whole list per chunk.
TEST(TracksListView, RepeatedFactsFollowOnlyTheChangedRows)
{
    constexpr int count = 40;
    ChapterViewModel vm;
    QList<Track> tracks;
    for (int i = 0; i < count; ++i)
        tracks << MainWindowTest::track(QStringLiteral("Part %1").arg(i + 1), 60 + i,
                                        QStringLiteral("%1.mp3").arg(i + 1, 3, 10, QLatin1Char('0')), false);
    vm.setTracks(tracks);
    vm.tracksDidChange();
    std::unique_ptr<TracksListView> list(TracksListView::boundTo(&vm));
    vm.setSelection({tracks.at(3).id(), tracks.at(30).id()});

    QAbstractItemModel* model = list->model();
    int inserted = 0, removed = 0, resets = 0;
    QSet<int> changedRows;
    QObject::connect(model, &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int first, int last) {
        inserted += last - first + 1;
    });
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, [&](const QModelIndex&, int first, int last) {
        removed += last - first + 1;
    });
    QObject::connect(model, &QAbstractItemModel::modelReset, [&] { ++resets; });
    QObject::connect(model, &QAbstractItemModel::dataChanged, [&](const QModelIndex& a, const QModelIndex& b) {
        for (int row = a.row(); row <= b.row(); ++row)
            changedRows.insert(row);
    });

    // Ten chunks of facts, four files each, with the list shown after each.
    QList<Track> current = tracks;
    for (int chunk = 0; chunk < 10; ++chunk) {
        for (int i = chunk * 4; i < chunk * 4 + 4; ++i) {
            TrackFields f = current.at(i).fields();
            f.cachedCodec = QStringLiteral("mp3");
            f.cachedSampleRate = 44100;
            current[i] = Track(f);
        }
        vm.setTracks(current);
        vm.tracksDidChange();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(inserted, 0);
    EXPECT_EQ(removed, 0);
    EXPECT_EQ(resets, 0);
    EXPECT_TRUE(changedRows.isEmpty()) << "no shown value changed";

    // A chunk that corrects one duration and one title changes those rows only.
    current[7] = current.at(7).withDuration(3723);
    TrackFields renamed = current.at(12).fields();
    renamed.title = QStringLiteral("Renamed");
    current[12] = Track(renamed);
    vm.setTracks(current);
    vm.tracksDidChange();
    QCoreApplication::processEvents();
    EXPECT_EQ(inserted, 0);
    EXPECT_EQ(removed, 0);
    EXPECT_EQ(changedRows, (QSet<int>{7, 12}));

    // The rows read as a list made afresh from the same tracks, and the selection stayed.
    TracksListView fresh;
    fresh.setTracks(vm.sortedTracks());
    ASSERT_EQ(model->rowCount(), count);
    for (int row = 0; row < count; ++row)
        for (int column = 0; column < 3; ++column)
            for (int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole), int(Qt::AccessibleTextRole),
                             int(Qt::UserRole + 1)}) {
                SCOPED_TRACE(QStringLiteral("row %1 column %2 role %3").arg(row).arg(column).arg(role).toStdString());
                EXPECT_EQ(model->index(row, column).data(role), fresh.model()->index(row, column).data(role));
            }
    EXPECT_EQ(list->rowText(7, TracksListView::DurationColumn), QStringLiteral("1:02:03"));
    EXPECT_EQ(list->rowAccessibleText(12), QStringLiteral("13, Renamed, 1:12"));
    EXPECT_EQ(list->selection(), (QSet<QUuid>{tracks.at(3).id(), tracks.at(30).id()}));

    // A list of other tracks is read afresh.
    vm.setTracks(current.mid(0, 5));
    vm.tracksDidChange();
    QCoreApplication::processEvents();
    EXPECT_EQ(removed, count);
    EXPECT_EQ(inserted, 5);
}

// A track's title can be selected and copied: Ctrl+C copies the selected
// rows' titles, and a double click opens a title as read-only text whose
// part the user selects and copies; nothing is written back.
TEST(TracksListView, TitlesCanBeSelectedAndCopied)
{
    const QList<Track> tracks = {MainWindowTest::track(QStringLiteral("Prologue"), 10),
                                 MainWindowTest::track(QStringLiteral("The Harbour at Night"), 20),
                                 MainWindowTest::track(QStringLiteral("Epilogue"), 30)};
    TracksListView list;
    list.setTracks(tracks);
    list.resize(420, 200);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    QApplication::setActiveWindow(&list);
    list.setFocus();

    QApplication::clipboard()->setText(QStringLiteral("before"));
    list.setSelection({tracks.at(2).id(), tracks.at(0).id()});
    QTest::keyClick(&list, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Prologue\nEpilogue")) << "in list order";
    list.setSelection({});
    QTest::keyClick(&list, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Prologue\nEpilogue")) << "nothing selected: kept";

    // Only the title opens, as read-only text with all of it selected.
    struct Case {
        TracksListView::Column column;
        bool opens;
    };
    for (const Case& c : {Case {TracksListView::NumberColumn, false}, Case {TracksListView::DurationColumn, false},
                          Case {TracksListView::TitleColumn, true}}) {
        SCOPED_TRACE(int(c.column));
        const QModelIndex index = list.model()->index(1, c.column);
        const QPoint centre = list.visualRect(index).center();
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, centre);
        QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, centre);
        auto* text = list.findChild<QLineEdit*>(QStringLiteral("mainwindow.tracklist.titleText"));
        EXPECT_EQ(text != nullptr && text->isVisible(), c.opens);
        if (!text || !c.opens)
            continue;
        EXPECT_TRUE(text->isReadOnly());
        EXPECT_EQ(text->selectedText(), QStringLiteral("The Harbour at Night"));
        // A part of it, copied.
        text->setSelection(4, 7);
        QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Harbour"));
        QTest::keyClick(text, Qt::Key_Escape);
    }
    EXPECT_EQ(list.rowText(1, TracksListView::TitleColumn), QStringLiteral("The Harbour at Night"));
    EXPECT_EQ(list.selection(), QSet<QUuid> {tracks.at(1).id()});
}
