// The plain track list: numbering, durations, selection both ways.

#include "MainWindowViewsTestSupport.h"

#include "book/ChapterViewModel.h"
#include "ui/mainwindow/TrackListView.h"

#include <QItemSelectionModel>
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
