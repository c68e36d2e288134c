/*
 * Checks how ThumbLoader reads, scales, caches and evicts book thumbnails, using small PNG files
 * written to a temporary folder. Entries are keyed by book id and revision, not by URL. A request
 * is answered from the cache, turned away because that key is already being read, or read from the
 * file; readCount tells these apart. The load helper waits for a request to end, while the test of
 * overlapping requests calls the loader directly.
 */
#include "ColumnsFixture.h"

#include "ui/library/columns/ThumbLoader.h"

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

using columns_test::fillPipe;
using columns_test::spinUntil;

namespace {

class ThumbLoaderTest : public ::testing::Test {
protected:
    // Saves in PNG format, which is lossless, so the tests can compare pixel colours exactly after
    // a load. A new QImage holds undefined pixels until it is filled.
    QUrl writeImage(const QString& name, QColor color = Qt::red, QSize size = QSize(4, 4))
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(color);
        const QString path = dir.filePath(name);
        EXPECT_TRUE(image.save(path, "PNG"));
        return QUrl::fromLocalFile(path);
    }

    // Spins until the task is done before taking its result, so consecutive calls never overlap.
    // An empty result stands for every way of getting no image.
    std::optional<QImage> load(const QUuid& id, qint64 revision, const std::optional<QUrl>& url, bool hasThumb = true)
    {
        auto task = loader.thumbnail(id, revision, url, hasThumb);
        EXPECT_TRUE(spinUntil([&] { return task.isDone(); }));
        return task.result();
    }

    QTemporaryDir dir;
    ThumbLoader loader;
};

TEST_F(ThumbLoaderTest, NothingIsReadWithoutAThumbnailOrAURL)
{
    const QUrl url = writeImage("a.png");
    const QUuid id = QUuid::createUuid();
    EXPECT_FALSE(load(id, 1, url, false));
    EXPECT_FALSE(load(id, 1, std::nullopt, true));
    EXPECT_EQ(loader.readCount(), 0);
    // A cached image is returned whatever the call says of the thumbnail.
    ASSERT_TRUE(load(id, 1, url));
    // Neither a URL nor a thumbnail flag is given, so the image can only come from the cache, and
    // the read count stays at 1.
    EXPECT_TRUE(load(id, 1, std::nullopt, false));
    EXPECT_EQ(loader.readCount(), 1);
}

TEST_F(ThumbLoaderTest, AHitComesFromTheCacheAndBecomesTheMostRecent)
{
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    const QUrl urlA = writeImage("a.png", Qt::red);
    const QUrl urlB = writeImage("b.png", Qt::blue);
    auto imageA = load(a, 3, urlA);
    ASSERT_TRUE(imageA);
    EXPECT_EQ(imageA->pixelColor(0, 0), QColor(Qt::red));
    ASSERT_TRUE(load(b, 1, urlB));
    QFile::remove(urlA.toLocalFile()); // a hit never reads the file again
    EXPECT_TRUE(load(a, 3, urlA));
    EXPECT_EQ(loader.readCount(), 2);
    ASSERT_EQ(loader.recency().size(), 2u);
    // Recency runs from oldest to newest. Book b was loaded last, so a can only be at the back
    // because the hit moved it there.
    EXPECT_EQ(loader.recency().back(), (ThumbLoader::Key{a, 3}));
}

TEST_F(ThumbLoaderTest, ALargePictureComesBackScaledToCoverTheRowSquare)
{
    // The row square is 56 pixels wide. For 600x400 the shorter side gives the factor 56/400 =
    // 0.14, and 600 * 0.14 = 84. For 300x900 the width becomes 56 and the height 900 * 56/300 =
    // 168. Pictures are only ever scaled down, as the last two cases show.
    const struct {
        QSize stored, shown;
    } cases[] = {
        {{600, 400}, {84, 56}},  // the shorter side becomes the square's
        {{300, 900}, {56, 168}},
        {{40, 400}, {40, 400}},  // narrower than the square: kept as it is
        {{56, 56}, {56, 56}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(c.stored.width()).arg(c.stored.height()).toStdString());
        const auto image = load(QUuid::createUuid(), 1,
                                writeImage(QStringLiteral("%1x%2.png").arg(c.stored.width()).arg(c.stored.height()),
                                           Qt::blue, c.stored));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->size(), c.shown);
        EXPECT_EQ(image->pixelColor(image->width() / 2, image->height() / 2), QColor(Qt::blue));
    }
}

TEST_F(ThumbLoaderTest, ANewRevisionReplacesTheOldOne)
{
    const QUuid id = QUuid::createUuid();
    ASSERT_TRUE(load(id, 3, writeImage("r3.png", Qt::red)));
    auto newer = load(id, 4, writeImage("r4.png", Qt::green));
    ASSERT_TRUE(newer);
    EXPECT_EQ(newer->pixelColor(0, 0), QColor(Qt::green));
    // The older revision leaves both the cache and the recency list, so one book does not fill
    // several places as its picture changes.
    EXPECT_FALSE(loader.isCached(id, 3));
    EXPECT_TRUE(loader.isCached(id, 4));
    EXPECT_EQ(loader.recency(), (std::vector<ThumbLoader::Key>{{id, 4}}));
}

TEST_F(ThumbLoaderTest, ASecondCallWhileReadingGetsNothingAndReadsNothing)
{
    const QUuid id = QUuid::createUuid();
    // The picture comes through a pipe the test fills only after the second
    // call, so the first read is still running then however fast the machine.
    const QString picture = QUrl(writeImage("source.png")).toLocalFile();
    const QString pipe = dir.filePath(QStringLiteral("a.png"));
    // Opening a FIFO for reading blocks until somebody opens it for writing, which holds the first
    // read in progress for as long as the test needs.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QUrl url = QUrl::fromLocalFile(pipe);
    bool filled = false;
    // A check that ends the test early still lets the reading thread go.
    const auto release = qScopeGuard([&] {
        if (!filled)
            fillPipe(pipe, picture);
    });
    auto first = loader.thumbnail(id, 1, url, true);
    auto second = loader.thumbnail(id, 1, url, true);
    // Checked without spinning: the second call must be finished on return, not queued behind the
    // first.
    ASSERT_TRUE(second.isDone());
    EXPECT_FALSE(second.result());
    EXPECT_FALSE(first.isDone());
    filled = fillPipe(pipe, picture);
    ASSERT_TRUE(filled);
    ASSERT_TRUE(spinUntil([&] { return first.isDone(); }));
    EXPECT_TRUE(first.result());
    EXPECT_EQ(loader.readCount(), 1);
    // Must come from the cache, because another read of the pipe would find no writer and block.
    EXPECT_TRUE(load(id, 1, url));
    EXPECT_EQ(loader.readCount(), 1);
}

TEST_F(ThumbLoaderTest, UnreadableOrUndecodableFilesAreTriedAgain)
{
    const QUuid id = QUuid::createUuid();
    const QString garbage = dir.filePath("garbage.jpg");
    QFile file(garbage);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not an image");
    // Closing flushes the buffered text, so the loader meets undecodable bytes and not an empty
    // file.
    file.close();
    for (const QUrl& url : {QUrl::fromLocalFile(dir.filePath("absent.jpg")), QUrl::fromLocalFile(garbage)}) {
        SCOPED_TRACE(url.toString().toStdString());
        EXPECT_FALSE(load(id, 1, url));
        // A failed read has to clear its in-flight mark, or later calls for the same key would be
        // turned away for good.
        EXPECT_FALSE(loader.isInFlight(id, 1));
        EXPECT_EQ(loader.cachedCount(), 0);
    }
    // Taken as a baseline, so the check holds whether or not the absent file counted as a read.
    const int reads = loader.readCount();
    EXPECT_FALSE(load(id, 1, QUrl::fromLocalFile(garbage)));
    EXPECT_EQ(loader.readCount(), reads + 1);
}

TEST_F(ThumbLoaderTest, The257thImageEvictsTheLeastRecentlyUsed)
{
    // One file serves all the ids: the key has no URL in it, so each id still gets an entry of its
    // own.
    const QUrl url = writeImage("shared.png");
    std::vector<QUuid> ids;
    for (int i = 0; i < ThumbLoader::capacity; ++i) {
        ids.push_back(QUuid::createUuid());
        ASSERT_TRUE(load(ids.back(), 1, url));
    }
    // The oldest is hit just before: it stays, and the second oldest goes.
    ASSERT_TRUE(load(ids[0], 1, url));
    const QUuid newcomer = QUuid::createUuid();
    ASSERT_TRUE(load(newcomer, 1, url));
    EXPECT_EQ(loader.cachedCount(), ThumbLoader::capacity);
    EXPECT_TRUE(loader.isCached(ids[0], 1));
    EXPECT_FALSE(loader.isCached(ids[1], 1));
    EXPECT_TRUE(loader.isCached(newcomer, 1));
    // The evicted key must leave the recency list as well, or the list would grow past the cache.
    EXPECT_EQ(loader.recency().size(), size_t(ThumbLoader::capacity));
}

} // namespace
