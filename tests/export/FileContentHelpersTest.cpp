/*
 * Checks copying one file's content into another that stays in place, together with the size
 * comparison and the error texts that in-place updates use. The copy works in chunks and asks its
 * cancellation token before it starts and again after each chunk is read. The two token classes
 * count those questions, which lets a test stop the copy or alter the source at an exact point
 * without threads or timing. Each test that touches the disk creates its own scratch folder.
 */
#include "ReplaceTestSupport.h"

#include "platform/CancellationToken.h"
#include "export/inplace/InPlaceUpdateError.h"
#include "model/ExportError.h"

#include <atomic>
#include <functional>

namespace {

using replace_test::readAll;
using replace_test::writeAll;

// Answers no until the question numbered cancelFrom, and yes from then on. With 3, two questions
// pass and the third cancels. The counter is mutable because isCancelled() is const.
class ContentCountdownToken : public CancellationToken {
public:
    explicit ContentCountdownToken(int cancelFrom) : m_cancelFrom(cancelFrom) {}
    bool isCancelled() const override { return ++m_asked >= m_cancelFrom; }

private:
    int m_cancelFrom;
    mutable std::atomic<int> m_asked{0};
};

TEST(FileContentHelpersTest, CopyKeepsTheDestinationIdentity)
{
    replace_test::ScopedAppFolders folders;
    const QString dest = folders.scratch() + QStringLiteral("/dest");
    const QString src = folders.scratch() + QStringLiteral("/src");
    // Longer than the new content, so bytes left over from the old file would show up in the
    // comparison.
    writeAll(dest, "a much longer previous content");
    writeAll(src, "new");
    const auto before = FileOperations::standard().identity(dest);
    // A chunk size of 2 splits the three bytes into two reads, the last one short.
    copyFileContents(dest, src, nullptr, 2);
    EXPECT_EQ(readAll(dest), QByteArray("new"));
    // An equal identity shows that the existing file was written into and not replaced by another
    // file under the same name.
    EXPECT_EQ(FileOperations::standard().identity(dest), before);

    // An empty source still has to cut the destination down to zero bytes.
    writeAll(src, "");
    copyFileContents(dest, src);
    EXPECT_EQ(QFileInfo(dest).size(), 0);
}

TEST(FileContentHelpersTest, CancellationBeforeAndBetweenChunks)
{
    replace_test::ScopedAppFolders folders;
    const QString dest = folders.scratch() + QStringLiteral("/dest");
    const QString src = folders.scratch() + QStringLiteral("/src");
    writeAll(dest, "untouched");
    writeAll(src, "AAAABBBBCCCC");
    ManualCancellationToken cancelled;
    cancelled.cancel();
    EXPECT_THROW(copyFileContents(dest, src, &cancelled), ExportError);
    // The first question comes before the destination is emptied, so a copy cancelled at that
    // point loses nothing.
    EXPECT_EQ(readAll(dest), QByteArray("untouched"));

    ContentCountdownToken token(3); // start, first chunk: go on; second chunk: stop
    try {
        copyFileContents(dest, src, &token, 4);
        FAIL();
    } catch (const ExportError& e) {
        EXPECT_TRUE(e.is<ExportError::Cancelled>());
    }
    // The second chunk was read but not written when the token answered yes. The copy does not
    // bring back the old content, so a caller that needs it must hold a backup.
    EXPECT_EQ(readAll(dest), QByteArray("AAAA"));
}

// Runs `change` when asked for the `at`-th time (the first ask is before the
// copy starts, then one after each chunk read), and never cancels.
class ChangeOnAskToken : public CancellationToken {
public:
    ChangeOnAskToken(int at, std::function<void()> change) : m_at(at), m_change(std::move(change)) {}
    bool isCancelled() const override
    {
        // Compares for equality, so the change runs once even though later chunks ask again.
        if (++m_asked == m_at)
            m_change();
        return false;
    }

private:
    int m_at;
    std::function<void()> m_change;
    mutable std::atomic<int> m_asked{0};
};

// A source that grows or shrinks while it is copied: the size written
// differs from the size read at the start, and the copy fails with both.
TEST(FileContentHelpersTest, ASourceThatChangesSizeMidCopyFailsTheSizeCheck)
{
    replace_test::ScopedAppFolders folders;
    const QString dest = folders.scratch() + QStringLiteral("/dest");
    const QString src = folders.scratch() + QStringLiteral("/src");
    struct Case {
        const char* name;
        QByteArray changedTo; // the source's bytes once the first chunk is read
        std::uint64_t written;
    };
    // The first four bytes are the same before and after the change, so the destination ends up
    // equal to the new content: 4 + 13 = 17 bytes when it grows, 4 + 2 = 6 when it shrinks.
    const Case cases[] = {
        {"grows", "AAAABBBBCCCCDDDDD", 17},
        {"shrinks", "AAAABB", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeAll(dest, "previous");
        writeAll(src, "AAAABBBBCCCC");
        // Rewritten in place, as another program writing the file would.
        ChangeOnAskToken token(2, [&] {
            QFile file(src);
            // These assertions leave just the lambda, not the test; a failed one is still
            // reported.
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.resize(c.changedTo.size()));
            file.write(c.changedTo);
        });
        try {
            copyFileContents(dest, src, &token, 4);
            // Unlike FAIL(), this does not return, so the remaining case still runs.
            ADD_FAILURE() << "no size check";
        } catch (const InPlaceUpdateError& e) {
            EXPECT_EQ(e.kind(), InPlaceUpdateError::Kind::writeVerificationFailed);
            // The expected size is the one read at the start, not the source's size at the end.
            EXPECT_EQ(e.expectedBytes(), 12u);
            EXPECT_EQ(e.writtenBytes(), c.written);
        }
        // The size check reports the mismatch but leaves what was written in the destination.
        EXPECT_EQ(readAll(dest), c.changedTo);
    }
}

TEST(FileContentHelpersTest, SizeMatchRules)
{
    replace_test::ScopedAppFolders folders;
    auto& files = FileOperations::standard();
    const QString e1 = folders.scratch() + QStringLiteral("/e1");
    const QString e2 = folders.scratch() + QStringLiteral("/e2");
    const QString b1 = folders.scratch() + QStringLiteral("/b1");
    const QString b2 = folders.scratch() + QStringLiteral("/b2");
    writeAll(e1, "");
    writeAll(e2, "");
    writeAll(b1, "x");
    writeAll(b2, "y");
    // Equal sizes count as a match only for two different, existing, non-empty files. A file
    // compared with itself and a pair of empty files are both refused, while the one-byte files x
    // and y match because content is not compared.
    EXPECT_FALSE(files.fileSizesMatch(b1, b1));
    EXPECT_FALSE(files.fileSizesMatch(e1, e2));
    EXPECT_TRUE(files.fileSizesMatch(b1, b2));
    EXPECT_FALSE(files.fileSizesMatch(b1, folders.scratch() + QStringLiteral("/missing")));
    // Removing a path that does not exist must pass without an exception; there is no result to
    // check.
    files.removeItemQuietly(folders.scratch() + QStringLiteral("/missing"));
}

TEST(FileContentHelpersTest, InPlaceErrorTexts)
{
    // The arguments are expected then written, but the text names the written count first.
    EXPECT_EQ(InPlaceUpdateError::writeVerificationFailed(10, 5).errorDescription(),
              QStringLiteral("In-place write incomplete (5 of 10 bytes); the original file was restored from backup."));
    EXPECT_EQ(InPlaceUpdateError::exportSessionFailed(QStringLiteral("Invalid data found")).errorDescription(),
              QStringLiteral("ffmpeg could not rewrite the file\u2019s container: Invalid data found"));
    // What happens here, with ffmpeg: no word of another platform's frameworks.
    for (const InPlaceUpdateError& e : {InPlaceUpdateError::exportSessionCreationFailed(),
                                        InPlaceUpdateError::noOutputFileCreated()}) {
        EXPECT_TRUE(e.errorDescription().contains(QStringLiteral("ffmpeg"))) << e.errorDescription().toStdString();
        EXPECT_FALSE(e.errorDescription().contains(QStringLiteral("AVAsset"))) << e.errorDescription().toStdString();
        EXPECT_FALSE(e.errorDescription().contains(QStringLiteral("Export session")))
            << e.errorDescription().toStdString();
    }
    // The cause travels as an exception pointer, and its own text is appended after the prefix.
    const auto wrapped = InPlaceUpdateError::backupFailed(
        std::make_exception_ptr(FileOperationError(QStringLiteral("Disk full"))));
    EXPECT_EQ(wrapped.errorDescription(), QStringLiteral("Failed to create backup: Disk full"));
}

} // namespace
