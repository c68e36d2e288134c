/*
 * Checks the texts shown to the user for export errors and byte sizes, and the small value types
 * that describe a running export. An ExportError can wrap other exceptions, and its description is
 * built from theirs; what() must carry the same text in UTF-8. ExportState is identified by its
 * case name whatever its payload, while ProgressInfo compares its payload exactly. The expected
 * texts are English and the language is shared by the whole process, so a test that switches it
 * has to switch it back.
 */
#include "model/ExportState.h"
#include "platform/Localization.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(ExportError, DescriptionsOfEveryCase)
{
    // Two kinds of wrapped exception: a standard one, whose what() text is used, and another
    // ExportError, whose own description comes through without any prefix.
    const auto plain = std::make_exception_ptr(std::runtime_error("disk full"));
    const auto nested = std::make_exception_ptr(ExportError::failedToWrite());
    // Missing details leave the sentence ending in "Details: " with its blank. The space figures
    // are rounded to one decimal, so 3'160'000 bytes appear as 3.2 MB. With an empty name and -1
    // for both sizes the first sentence is dropped altogether.
    const std::pair<ExportError, QString> cases[] = {
        {ExportError::corruptedSourceRequiresTranscode(QString()),
         "A source file could not be copied as it is; it is re-encoded instead. Details: "},
        {ExportError::corruptedSourceRequiresTranscode("bad stts"),
         "A source file could not be copied as it is; it is re-encoded instead. Details: bad stts"},
        {ExportError::underlying(plain), "disk full"},
        {ExportError::underlying(nested), "Failed to write export file."},
        {ExportError::validationFailed("No free output name."), "No free output name."},
        {ExportError::destinationNotWritable("Books"),
         QString::fromUtf8("Tolvane can't save into \u201CBooks\u201D. Choose the destination folder again, then start the build.")},
        {ExportError::failedToWrite(), "Failed to write export file."},
        {ExportError::cancelled(), "Export was cancelled."},
        {ExportError::ffmpegUnavailable(), "FFmpeg not available"},
        {ExportError::noSourceFiles(), "No source files found for export."},
        {ExportError::outOfSpace("Books", 21'400'000, 3'160'000),
         QString::fromUtf8("Not enough space on \u201CBooks\u201D: 21.4 MB needed, 3.2 MB free.\n\nThe disk ran out of "
                           "space while building this zedudizok.\n\nTolvane needs room for temporary files while it "
                           "works \u2014 for a long book that can be several gigabytes more than the finished file. "
                           "Free up some space and try again.")},
        // Without the figures only the general text is left.
        {ExportError::outOfSpace(QString(), -1, -1),
         QString::fromUtf8("The disk ran out of space while building this zedudizok.\n\nTolvane needs room for "
                           "temporary files while it works \u2014 for a long book that can be several gigabytes more "
                           "than the finished file. Free up some space and try again.")},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.errorDescription(), text);
        // Some texts contain curly quotes and a dash outside ASCII, so this also fails if what()
        // is encoded in anything but UTF-8.
        EXPECT_EQ(QString::fromUtf8(error.what()), text);
    }
}

TEST(ExportError, TranscodeRetryFailureHasFiveLines)
{
    const ExportError e = ExportError::transcodeFailedAfterRetry(
        std::make_exception_ptr(ExportError::corruptedSourceRequiresTranscode("x")),
        std::make_exception_ptr(std::runtime_error("ffmpeg exited with 1")));
    // The split keeps empty parts, so the blank line before the advice counts as a line of its
    // own.
    const QStringList lines = e.errorDescription().split(QLatin1Char('\n'));
    // An assertion, not an expectation, because the indexing below would run past the end of a
    // shorter list.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0], "Export failed even after attempting to fix corrupted source file.");
    EXPECT_EQ(lines[1], "Original error: A source file could not be copied as it is; it is re-encoded instead. "
                        "Details: x");
    EXPECT_EQ(lines[2], "Retry error: ffmpeg exited with 1");
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(lines[4], "Please check the source file for corruption.");
}

TEST(ExportError, ByteSizesAreShownInDecimalUnits)
{
    // Units step by 1000, not 1024. Kilobytes are shown whole, so 850'400 gives 850 KB, and from a
    // megabyte on there is one decimal, so 21'449'000 gives 21.4 MB. Negative sizes are shown as 0
    // B.
    const std::pair<qint64, const char*> cases[] = {
        {0, "0 B"},           {999, "999 B"},         {1000, "1 KB"},        {850'400, "850 KB"},
        {999'499, "999 KB"},  {1'000'000, "1.0 MB"},  {21'449'000, "21.4 MB"}, {3'200'000'000, "3.2 GB"},
        {-5, "0 B"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(byteSizeText(bytes), QString::fromUtf8(text)) << bytes;
    // In the interface language: its units and its decimal separator.
    Localization::shared().setLanguage(QStringLiteral("ru"));
    // The same number of bytes as in the English table, now with a decimal comma and Cyrillic
    // units.
    EXPECT_EQ(byteSizeText(21'449'000), QStringLiteral("21,4 МБ"));
    EXPECT_EQ(byteSizeText(3'200'000'000), QStringLiteral("3,2 ГБ"));
    // Restores the shared language; otherwise later tests in the same process would compare
    // English texts with Russian ones.
    Localization::shared().setLanguage(QStringLiteral("en"));
}

TEST(ExportError, IsThrownAndCaughtAsAnError)
{
    try {
        // Caught through the standard base class, so handlers that know nothing of ExportError
        // still get the folder name from what().
        throw ExportError::destinationNotWritable("Out");
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("Out"), std::string::npos);
    }
    EXPECT_TRUE(ExportError::cancelled().is<ExportError::Cancelled>());
    // A null exception pointer must still yield some text, so a caller always has something to
    // show.
    EXPECT_FALSE(localizedDescription(nullptr).isEmpty());
}

TEST(ExportState, CaseNamesIgnorePayloads)
{
    // Payloads range from filled to empty, yet only the case decides the name. A
    // default-constructed state is idle.
    const std::pair<ExportState, const char*> cases[] = {
        {ExportState::Progress{{0.25, QStringLiteral("Encoding")}}, "progress"},
        {ExportState::Completed{QUrl::fromLocalFile("/tmp/a.m4b"), OutputFormat::m4b, 3.5}, "completed"},
        {ExportState::Error{ExportError::cancelled()}, "error"},
        {ExportState::MetadataProgress{{}}, "metadataProgress"},
        {ExportState::MetadataCompleted{std::nullopt, std::nullopt}, "metadataCompleted"},
        {ExportState(), "idle"},
        {ExportState::SavePanel{}, "savePanel"},
    };
    for (const auto& [state, name] : cases)
        EXPECT_EQ(state.caseName(), QString::fromLatin1(name));
    EXPECT_TRUE(ExportState().is<ExportState::Idle>());
}

TEST(ProgressInfo, EqualityComparesFractionAndMessageExactly)
{
    // The extra parentheses are needed because the preprocessor does not treat braces as grouping
    // and would split the macro arguments at the inner comma.
    EXPECT_EQ((ProgressInfo{0.5, std::nullopt}), (ProgressInfo{0.5, std::nullopt}));
    // No message and an empty message are different values, and the fraction is compared without
    // any tolerance.
    EXPECT_FALSE((ProgressInfo{0.5, std::nullopt}) == (ProgressInfo{0.5, QString()}));
    EXPECT_FALSE((ProgressInfo{0.5, QStringLiteral("a")}) == (ProgressInfo{0.5000001, QStringLiteral("a")}));
    EXPECT_EQ((ProgressInfo{1, QStringLiteral("a")}), (ProgressInfo{1, QStringLiteral("a")}));
}
