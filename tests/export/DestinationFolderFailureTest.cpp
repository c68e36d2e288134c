// A build whose destination folder goes, or stops taking new files, while
// it writes says so with the folder's name, never with the name of the
// hidden file it was writing there.

#include "ExportRoadSupport.h"
#include "Unprivileged.h"

#include "export/replace/OutputPart.h"
#include "model/ExportError.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>

namespace {

namespace roads = ExportRoadSupport;

TEST(DestinationFolderFailure, TheFailureNamesTheFolderNotAHiddenFile)
{
    // The read-only cases rest on permission bits, which do not hold root back from writing. When
    // this returns true, nothing below runs in this process.
    if (Unprivileged::ranInChild())
        return;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto service = roads::makeService(dir.filePath("prefs.ini"));
    const QList<Bookmark> book
        = roads::makeToneBook(dir.filePath("book"), 2, "m4a", {"-c:a", "aac", "-b:a", "64k"}, "aac");
    ASSERT_EQ(book.size(), 2);
    enum class Happens { removed, readOnly };
    struct Case {
        const char* name;
        OutputFormat format;
        Happens happens;
        // A piece of the expected message. The folder named is the one that refused the file:
        // "Book" when chapters go into a read-only subfolder, "out" when it is gone altogether.
        const char* told;
    };
    const Case cases[] = {
        {"one file, the folder removed", OutputFormat::m4b, Happens::removed,
         "The folder \u201Cout\u201D is no longer there"},
        {"one file per chapter, the folder removed", OutputFormat::mp3, Happens::removed,
         "The folder \u201Cout\u201D is no longer there"},
        {"one file, the folder read-only", OutputFormat::m4b, Happens::readOnly,
         "Tolvane can't save into \u201Cout\u201D"},
        {"one file per chapter, its folder read-only", OutputFormat::mp3, Happens::readOnly,
         "Tolvane can't save into \u201CBook\u201D"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case may have left a folder at 0555, and entries in such a folder can't be
        // deleted. Its write permission therefore comes back before the removal; on the first pass
        // the paths don't exist and the failed chmod calls are ignored.
        const QString out = dir.filePath("out");
        ::chmod(QFile::encodeName(out).constData(), 0755);
        ::chmod(QFile::encodeName(out + "/Book").constData(), 0755);
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        const bool perChapter = c.format != OutputFormat::m4b;
        ExportSettings settings;
        settings.outputFormat = c.format;
        std::atomic<bool> done{false};
        // Strikes in the middle of the build, once the first part file exists. The moment is
        // tested before the flag is exchanged, so other moments don't use up the one strike, and
        // later parts find it used. The flag is atomic in case parts are made on several threads.
        OutputPart::setMomentObserver([&](OutputPart::Moment at, const QString&) {
            if (at != OutputPart::Moment::partMade || done.exchange(true))
                return;
            if (c.happens == Happens::removed)
                QDir(out).removeRecursively();
            else
                ::chmod(QFile::encodeName(perChapter ? out + "/Book" : out).constData(), 0555);
        });
        const auto outcome = roads::build(*service, book, BookMetadata{.title = QStringLiteral("Book")},
                                          QUrl::fromLocalFile(perChapter ? out + "/Book" : out + "/Book.m4b"), settings);
        // The observer holds references to this pass's locals, so it has to go before they do, and
        // before an assertion below can leave the test.
        OutputPart::setMomentObserver({});
        ASSERT_TRUE(outcome);
        ASSERT_FALSE(outcome->succeeded());
        const QString text = localizedDescription(outcome->error);
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.told))) << text.toStdString();
        // These are pieces of the hidden names used while writing; either one in the text would
        // mean that an inner path reached the user.
        EXPECT_FALSE(text.contains(QStringLiteral("tolvane-part"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral(".tolvane-set"))) << text.toStdString();
    }
    ::chmod(QFile::encodeName(dir.filePath("out")).constData(), 0755);
    ::chmod(QFile::encodeName(dir.filePath("out/Book")).constData(), 0755);
}

} // namespace
