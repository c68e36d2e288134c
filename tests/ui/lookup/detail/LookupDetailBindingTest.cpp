// The pane and the fields popover bound to the lookup's view model: the
// popover's clicks become the model's stored field choice, and the pane
// follows the selected result.

#include "LookupDetailTestSupport.h"

#include "book/BookMetadataStore.h"
#include "book/BookmarksStore.h"
#include "ui/lookup/MetadataLookupViewModel.h"
#include "ui/lookup/detail/ChapterMatchBanner.h"
#include "ui/lookup/detail/LookupDetailBinding.h"
#include "ui/lookup/detail/LookupDetailRows.h"

#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using F = LookupMetadataField;

namespace {

// Members are destroyed in reverse order, so vm goes first, while the stores and settings it was
// built from still exist, and dir goes last, after the settings object that writes a file inside
// it.
struct ModelFixture {
    QTemporaryDir dir;
    std::shared_ptr<QSettings> settings;
    BookMetadataStore metadata;
    std::shared_ptr<BookmarksStore> bookmarks = std::make_shared<BookmarksStore>();
    std::unique_ptr<MetadataLookupViewModel> vm;

    ModelFixture()
    {
        settings = std::make_shared<QSettings>(dir.filePath("prefs.ini"), QSettings::IniFormat);
        // The empty title and the old author both differ from the release the popover test
        // selects. With the year, which is not set here, that makes the three differences the test
        // counts.
        metadata.update([](BookMetadataFields& m) {
            m.title = QString();
            m.author = QStringLiteral("Old Author");
        });
        QList<Bookmark> chapters;
        // Three chapters of 180 seconds come to 540 seconds, which the pane test reads back as 3
        // chapters and 9 minutes.
        for (int i = 0; i < 3; ++i) {
            Bookmark b;
            b.title = QStringLiteral("Chapter %1").arg(i + 1);
            b.duration = 180;
            chapters << b;
        }
        bookmarks->setBookmarks(chapters);
        MetadataLookupEnvironment env;
        env.settings = settings;
        // No catalogue answers: selecting shows the result and fetches nothing.
        env.makeProviders = [](LookupRequestScope&, AudibleMarketplace) { return LookupProviderList(); };
        vm = std::make_unique<MetadataLookupViewModel>(metadata, bookmarks, nullptr, env);
    }

    // Reads the choice back from the settings rather than from the model, so a check fails if a
    // click changed only memory. Sorting keeps the comparison free of the order in which the names
    // were written.
    QStringList storedNames()
    {
        settings->sync();
        const QString text = settings->value(QLatin1String(MetadataLookupViewModel::enabledFieldsKey)).toString();
        // With exceptions turned off, text that is missing or malformed parses to a discarded
        // value. That is not an array, so the result is an empty list.
        const nlohmann::json json = nlohmann::json::parse(text.toStdString(), nullptr, false);
        QStringList names;
        if (json.is_array())
            for (const auto& element : json)
                names << QString::fromStdString(element.get<std::string>());
        names.sort();
        return names;
    }
};

} // namespace

TEST(LookupDetailBindingTest, FieldsPopoverStoresTheChosenNames)
{
    ModelFixture f;
    LookupRelease r;
    r.id = QStringLiteral("r1");
    r.title = QStringLiteral("New Title");
    r.artist = QStringLiteral("New Author");
    r.date = QStringLiteral("2019-01-01");
    (void)f.vm->select(r);
    const QList<LookupFieldDiff> diffs = f.vm->fieldDiffs();
    ASSERT_EQ(diffs.size(), 3); // title, author, year

    QWidget owner;
    owner.show();
    MetadataLookupFieldChoice choice(f.vm.get());
    auto* popover = new MetadataFieldsPopover(&choice, &owner);
    popover->showAt(&owner, LookupPopover::Edge::below);
    ASSERT_EQ(popover->rows().size(), 3);
    EXPECT_EQ(popover->toggleAllButton()->text(), "Deselect All");

    QTest::mouseClick(popover->toggleAllButton(), Qt::LeftButton);
    // Deselect All turns off just the fields that have a row: 8 fields minus title, author and
    // year leaves these five.
    EXPECT_EQ(f.vm->enabledFields(), (QSet<F>{F::narrator, F::series, F::language, F::genre, F::description}));
    EXPECT_EQ(f.storedNames(), (QStringList{"description", "genre", "language", "narrator", "series"}));

    QTest::mouseClick(popover->checkBox(F::year), Qt::LeftButton);
    // One click on the cleared box adds year back, so six names are stored.
    EXPECT_EQ(f.storedNames(), (QStringList{"description", "genre", "language", "narrator", "series", "year"}));

    QTest::mouseClick(popover->toggleAllButton(), Qt::LeftButton); // Select All
    // Title and author were still off, so the button now selects: 6 + 2 = 8.
    EXPECT_EQ(f.storedNames().size(), 8);
    QTest::mouseClick(popover->checkBox(F::title), Qt::LeftButton);
    EXPECT_FALSE(f.storedNames().contains("title"));
    // Title has just been switched off, so seven names are stored and the reset has something to
    // restore.
    QTest::mouseClick(popover->resetButton(), Qt::LeftButton);
    EXPECT_EQ(f.storedNames().size(), 8);
    EXPECT_EQ(f.vm->enabledFields().size(), 8);
}

TEST(LookupDetailBindingTest, PaneFollowsTheSelectedResult)
{
    ModelFixture f;
    LookupDetailPane pane;
    pane.resize(500, 500);
    pane.show();
    LookupDetailBinding::bind(&pane, f.vm.get());
    // Binding alone fills the pane: the book's figures are there before anything has been
    // selected.
    EXPECT_FALSE(pane.state().release);
    EXPECT_EQ(pane.state().bookChapterCount, 3);
    EXPECT_EQ(pane.state().bookDurationMinutes, 9);

    LookupRelease r = LookupDetailTest::release();
    (void)f.vm->select(r);
    // The event loop does not run between the selection and this check, so the pane has to follow
    // within the select call.
    ASSERT_TRUE(pane.state().release);
    EXPECT_EQ(pane.detailRows()->rows().first().value, "The Glass Orchard");
    EXPECT_FALSE(pane.banner()->isVisible()); // no chapters known yet
}
