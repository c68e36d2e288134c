#include "ExportBuildTestSupport.h"

#include "export/replace/AppFolders.h"
#include "export/replace/FileSetCommit.h"
#include "export/replace/OutputPart.h"
#include "export/replace/SafeFileReplace.h"
#include "platform/SecurityScopedBookmark.h"

#include <QProcess>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// ---- cancel -------------------------------------------------------------------------

class CancelTest : public BuildRoadFixture {
protected:
    void expectCleanEnd(ExportViewModel& vm, const QByteArray& destinationBytes)
    {
        ASSERT_TRUE(settled(vm));
        // The cancelled build's last steps (removing its work, putting back what
        // it set aside) come after the window went idle.
        EXPECT_TRUE(roadWaitFor([&] { return workFolderEmpty(); }, 5000));
        EXPECT_TRUE(vm.state().is<ExportState::Idle>());
        EXPECT_FALSE(vm.errorMessage().has_value());
        EXPECT_FALSE(singleExport.last());
        EXPECT_EQ(soundsPlayed, 0);
        EXPECT_TRUE(records.isEmpty());
        EXPECT_TRUE(workFolderEmpty());
        EXPECT_EQ(roadFileBytes(QDir(out).filePath("Book.m4b")), destinationBytes);
        EXPECT_EQ(roadListing(out).size(), destinationBytes == "<missing>" ? 0u : 1u);
    }
};

TEST_F(CancelTest, DuringTheCopyOfTheSources)
{
    // The first source is a pipe: its copy waits for data until the test gives some.
    const QString pipe = QDir(sources).filePath("01.mp3");
    QFile::remove(pipe);
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    auto vm = makeBuildModel();
    vm->startBuild();
    // A writer can open the pipe once the copy has opened it for reading.
    int fd = -1;
    ASSERT_TRUE(roadWaitFor([&] {
        fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
        return fd >= 0;
    }));
    EXPECT_TRUE(vm->isPreparingSources());
    vm->cancelExport();
    // The cancelled copy may already have closed its end: the write then fails
    // with EPIPE, which must not end the test process.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    const QByteArray chunk(64 * 1024, 'p');
    const auto written = ::write(fd, chunk.constData(), std::size_t(chunk.size()));
    EXPECT_TRUE(written > 0 || errno == EPIPE) << std::strerror(errno);
    ::close(fd);
    std::signal(SIGPIPE, previous);
    ASSERT_TRUE(roadWaitFor([&] { return workFolderEmpty(); }));
    expectCleanEnd(*vm, "<missing>");
    EXPECT_TRUE(service->calls.empty());
    EXPECT_TRUE(vm->wasCancelledByUser());
}

TEST_F(CancelTest, BeforeTheBuildIsDispatched)
{
    auto vm = makeBuildModel();
    vm->startBuild(); // the start waits for the event loop
    vm->cancelExport();
    expectCleanEnd(*vm, "<missing>");
    EXPECT_TRUE(service->calls.empty());
}

TEST_F(CancelTest, DuringTheExportOfEachStart)
{
    service->autoFinish = false;
    struct Case {
        const char* name;
        bool defaultFolder;
        bool library;
    };
    for (const Case c : {Case{"default folder", true, false}, Case{"library", true, true}, Case{"save panel", false, false}}) {
        SCOPED_TRACE(c.name);
        roadWriteFile(QDir(out).filePath("Book.m4b"), "EARLIER");
        useDefaultFolder = c.defaultFolder;
        prefs->setValue(QStringLiteral("library.enabled"), c.library);
        dialogs->replaceAnswers = {true};
        dialogs->saveAnswers = {QUrl::fromLocalFile(QDir(out).filePath("Book.m4b"))};
        const std::size_t before = service->calls.size();
        auto vm = makeBuildModel();
        vm->startBuild();
        ASSERT_TRUE(roadWaitFor([&] { return service->calls.size() == before + 1; }));
        // The replacing build has set the earlier file aside by now.
        if (!c.defaultFolder) {
            EXPECT_EQ(roadFileBytes(QDir(out).filePath("Book.m4b")), QByteArray("<missing>"));
        }
        vm->cancelExport();
        EXPECT_TRUE(service->calls.back().task->isCancelled());
        expectCleanEnd(*vm, "EARLIER");
    }
}

TEST_F(CancelTest, ALateSuccessAfterCancelChangesNothing)
{
    service->autoFinish = false;
    service->honourCancel = false; // the service finishes anyway
    for (bool defaultFolder : {true, false}) {
        SCOPED_TRACE(defaultFolder);
        roadWriteFile(QDir(out).filePath("Book.m4b"), "EARLIER");
        useDefaultFolder = defaultFolder;
        dialogs->replaceAnswers = {true};
        dialogs->saveAnswers = {QUrl::fromLocalFile(QDir(out).filePath("Book.m4b"))};
        auto vm = makeBuildModel();
        vm->startBuild();
        ASSERT_TRUE(roadWaitFor([&] { return !service->calls.empty() && !service->calls.back().finished; }));
        vm->cancelExport();
        service->succeed(service->calls.size() - 1);
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
        ASSERT_TRUE(roadWaitFor([&] { return workFolderEmpty(); }));
        expectCleanEnd(*vm, "EARLIER");
        EXPECT_FALSE(vm->lastOutputURL().has_value());
    }
}

// ---- pre-flight and copies -------------------------------------------------------------

TEST_F(BuildRoadFixture, PreflightListsFiveMissingFilesAndCountsTheRest)
{
    for (int missing : {5, 7}) {
        SCOPED_TRACE(missing);
        QStringList paths;
        for (int i = 0; i < missing; ++i)
            paths << QDir(sources).filePath(QStringLiteral("gone-%1.mp3").arg(i));
        paths << QDir(sources).filePath("01.mp3");
        setBook(paths);
        auto vm = makeBuildModel();
        vm->startBuild();
        ASSERT_TRUE(settled(*vm));
        ASSERT_TRUE(vm->state().is<ExportState::Error>());
        EXPECT_TRUE(vm->state().get<ExportState::Error>()->error.is<ExportError::NoSourceFiles>());
        const QString message = vm->errorMessage().value_or(QString());
        EXPECT_TRUE(message.startsWith(QStringLiteral("Cannot access the following files:\n\ngone-")));
        EXPECT_EQ(message.count(QStringLiteral("gone-")), 5);
        EXPECT_EQ(message.contains(QStringLiteral("\n... and 2 more\n\n")), missing == 7);
        EXPECT_TRUE(message.endsWith(QStringLiteral("Remove the affected chapters and re-import the files.")));
        EXPECT_FALSE(singleExport.last());
        EXPECT_TRUE(service->calls.empty());
        EXPECT_TRUE(workFolderEmpty());
    }
}

TEST_F(BuildRoadFixture, TwoTracksOnOneFileAreCopiedOnceAndTheServiceReadsCopies)
{
    const QString one = QDir(sources).filePath("01.mp3");
    const QString two = QDir(sources).filePath("02.mp3");
    Track a = exportSourceTrack(one, 30);
    Track b = exportSourceTrack(one, 30);
    Track c = exportSourceTrack(two, 30);
    CrossFileSegmentStore::Segment seg{QUrl::fromLocalFile(two), 1, 2, false};
    c = c.withComment(QStringLiteral("note ") + CrossFileSegmentStore::encode({seg}));
    bookmarks.setBookmarks({exportChapter("A", {a, b}), exportChapter("B", {c})});
    service->autoFinish = false;
    auto vm = makeBuildModel();
    vm->startBuild();
    ASSERT_TRUE(roadWaitFor([&] { return !service->calls.empty(); }));
    const QList<Bookmark>& sent = service->calls[0].bookmarks;
    ASSERT_EQ(sent.size(), 2);
    const QUrl copyA = sent[0].tracks[0].url();
    EXPECT_EQ(copyA, sent[0].tracks[1].url());
    EXPECT_TRUE(copyA.toLocalFile().startsWith(work + QStringLiteral("/TolvaneExport-")));
    EXPECT_EQ(roadFileBytes(copyA.toLocalFile()), QByteArray("SOURCE-1"));
    const QString copyB = sent[1].tracks[0].url().toLocalFile();
    // The segment list alone remains, pointing at the copy.
    seg.url = QUrl::fromLocalFile(copyB);
    EXPECT_EQ(sent[1].tracks[0].comment(), CrossFileSegmentStore::encode({seg}));
    EXPECT_EQ(QDir(QFileInfo(copyA.toLocalFile()).absolutePath()).entryList(QDir::Files).size(), 2);
    service->succeed(0);
    ASSERT_TRUE(settled(*vm));
    EXPECT_TRUE(workFolderEmpty());
}

TEST_F(BuildRoadFixture, LogHeaderAndWrittenTagsGoToTheSilentSessionThatTheOutcomeEnds)
{
    QStringList lines;
    ExportDiagnosticLogger::shared().setOnLine([&](const QString& line) { lines << line; });
    auto index0 = [&] {
        for (qsizetype i = 0; i < lines.size(); ++i)
            if (lines[i].contains(QStringLiteral("Export mode: ")))
                return i;
        return qsizetype(0);
    };
    auto vm = makeBuildModel();
    vm->startBuild();
    // Lines of an earlier test's session may still arrive first.
    auto index = [&](const QString& part) {
        for (qsizetype i = index0(); i < lines.size(); ++i)
            if (lines[i].contains(part))
                return i;
        return qsizetype(-1);
    };
    ASSERT_TRUE(settled(*vm));
    ASSERT_TRUE(roadWaitFor([&] { return index(QStringLiteral("Chapters ....")) >= 0; }, 3000));
    ExportDiagnosticLogger::shared().setOnLine({});
    ASSERT_TRUE(vm->state().is<ExportState::Completed>());
    EXPECT_FALSE(ExportDiagnosticLogger::shared().isActive());
    const qsizetype mode = index(QStringLiteral("Export mode: Presets"));
    const qsizetype files = index(QStringLiteral("[Source] Files ................. 2 ("));
    const qsizetype tags = index(QStringLiteral("---- WRITTEN TAGS (output: Book.m4b)"));
    ASSERT_GE(mode, 0);
    EXPECT_GT(files, mode);
    EXPECT_GT(tags, files);
    EXPECT_GE(index(QStringLiteral("Chapters .................... 2 chapters")), 0);
}

// ---- outcome ----------------------------------------------------------------------------

TEST_F(BuildRoadFixture, FailuresHideTheHomeFolderUnlessAnOriginalWasRescued)
{
    service->autoFinish = false;
    auto vm = makeBuildModel();
    vm->startBuild();
    ASSERT_TRUE(roadWaitFor([&] { return !service->calls.empty(); }));
    const QString home = QDir::homePath();
    service->fail(0, std::make_exception_ptr(
                         ExportError::validationFailed(QStringLiteral("bad ") + home + QStringLiteral("/x.m4b"))));
    ASSERT_TRUE(settled(*vm));
    ASSERT_TRUE(vm->state().is<ExportState::Error>());
    EXPECT_TRUE(vm->state().get<ExportState::Error>()->error.is<ExportError::Underlying>());
    const QString message = vm->errorMessage().value_or(QString());
    EXPECT_FALSE(message.contains(home + QStringLiteral("/x.m4b")));
    EXPECT_TRUE(message.contains(QStringLiteral("/~user/x.m4b")));
    EXPECT_TRUE(message.contains(QStringLiteral("\n\n"))); // the build's log follows
    EXPECT_FALSE(vm->recoveredCopyURL().has_value());
    EXPECT_TRUE(workFolderEmpty());

    vm->startBuild();
    ASSERT_TRUE(roadWaitFor([&] { return service->calls.size() == 2; }));
    service->fail(1, std::make_exception_ptr(SafeFileReplace::WriteInterruptedError(
                         QStringLiteral("x.m4b"), home + QStringLiteral("/Rescued/x.m4b"))));
    ASSERT_TRUE(settled(*vm));
    EXPECT_TRUE(vm->errorMessage().value_or(QString()).contains(home + QStringLiteral("/Rescued/x.m4b")));
    EXPECT_EQ(vm->recoveredCopyURL(), QUrl::fromLocalFile(home + QStringLiteral("/Rescued/x.m4b")));
}

// A failed copy into place must not leave a file that looks finished, and
// must not have cost the earlier build.
TEST_F(BuildRoadFixture, FailedInstallKeepsTheEarlierBuildAndLeavesNoPartialFile)
{
    prefs->setValue(QStringLiteral("library.enabled"), true);
    const QString dest = QDir(out).filePath("Book.m4b");
    roadWriteFile(dest, "EARLIER-BUILD");
    lastBuild = builtRecordOf(dest);
    dialogs->rebuildAnswers = {ExportBuildDialogs::RebuildAnswer::replace};
    files->failCopies = true;
    service->payload = QByteArray(4096, 'N');
    auto vm = makeBuildModel();
    vm->startBuild();
    ASSERT_TRUE(settled(*vm));
    ASSERT_TRUE(vm->state().is<ExportState::Error>());
    EXPECT_TRUE(vm->errorMessage().value_or(QString()).contains(QStringLiteral("No space left on device")));
    EXPECT_EQ(roadListing(out), (std::map<QString, QByteArray>{{"Book.m4b", "EARLIER-BUILD"}}));
    EXPECT_TRUE(roadListing(files->trash).empty());
    EXPECT_TRUE(records.isEmpty());
    EXPECT_TRUE(workFolderEmpty());
}

// A file that comes to the name while the book builds stays, and the book
// goes beside it. The alert tells why: the file the build was to replace was
// changed, or a file took a name that was free when the build began.
TEST_F(BuildRoadFixture, AFileThatComesToTheNameDuringTheBuildIsToldForWhatItIs)
{
    enum class AtStart { nothing, theBooksLastBuild };
    struct Case {
        const char* name;
        AtStart atStart;
        const char* told;
    };
    const Case cases[] = {
        {"a free name", AtStart::nothing, "nameTaken:Book.m4b|out|Book 2.m4b"},
        {"the book's last build", AtStart::theBooksLastBuild, "changedOutside:Book.m4b|out|Book 2.m4b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        const QString dest = QDir(out).filePath("Book.m4b");
        dialogs->shown.clear();
        service->autoFinish = false;
        prefs->setValue(QStringLiteral("library.enabled"), true);
        lastBuild.reset();
        if (c.atStart == AtStart::theBooksLastBuild) {
            roadWriteFile(dest, "EARLIER");
            lastBuild = builtRecordOf(dest);
            dialogs->rebuildAnswers = {ExportBuildDialogs::RebuildAnswer::replace};
        }
        auto vm = makeBuildModel();
        vm->startBuild();
        ASSERT_TRUE(roadWaitFor([&] { return !service->calls.empty() && !service->calls.back().finished; }));
        roadWriteFile(dest, "ANOTHER FILE");
        service->succeed(service->calls.size() - 1);
        ASSERT_TRUE(settled(*vm));
        EXPECT_EQ(roadListing(out), (std::map<QString, QByteArray>{{"Book.m4b", "ANOTHER FILE"}, {"Book 2.m4b", "BUILT"}}));
        EXPECT_TRUE(dialogs->shown.contains(QString::fromLatin1(c.told))) << dialogs->shown.join(" / ").toStdString();
    }
}

// A file renamed onto the name at the moment the book's part file appears
// beside it (after any look at the name before the copy) is not the file the
// build was to replace: it stays byte for byte, nothing goes to the Trash,
// and the book goes beside it with the alert.
TEST_F(BuildRoadFixture, AFileRenamedOntoTheNameAsThePartAppearsStays)
{
    enum class AtStart { nothing, theBooksLastBuild, aFileTheUserAgreedToReplace };
    struct Case {
        const char* name;
        bool library;
        AtStart atStart;
        const char* told;
    };
    const Case cases[] = {
        {"library, a free name", true, AtStart::nothing, "nameTaken:Book.m4b|out|Book 2.m4b"},
        {"library, the book's last build", true, AtStart::theBooksLastBuild, "changedOutside:Book.m4b|out|Book 2.m4b"},
        {"plain, a free name", false, AtStart::nothing, "nameTaken:Book.m4b|out|Book 2.m4b"},
        {"plain, a file the user agreed to replace", false, AtStart::aFileTheUserAgreedToReplace,
         "changedOutside:Book.m4b|out|Book 2.m4b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(out).removeRecursively();
        QDir(files->trash).removeRecursively();
        QDir().mkpath(out);
        const QString dest = QDir(out).filePath("Book.m4b");
        dialogs->shown.clear();
        prefs->setValue(QStringLiteral("library.enabled"), c.library);
        lastBuild.reset();
        if (c.atStart == AtStart::theBooksLastBuild) {
            roadWriteFile(dest, "EARLIER");
            lastBuild = builtRecordOf(dest);
            dialogs->rebuildAnswers = {ExportBuildDialogs::RebuildAnswer::replace};
        } else if (c.atStart == AtStart::aFileTheUserAgreedToReplace) {
            roadWriteFile(dest, "EARLIER");
            dialogs->replaceAnswers = {true};
        }
        const QString other = dir.filePath(QStringLiteral("other.m4b"));
        roadWriteFile(other, "THE USER'S FILE");
        OutputPart::setMomentObserver([&](OutputPart::Moment at, const QString& finalPath) {
            if (at == OutputPart::Moment::partMade && finalPath == dest)
                ::rename(QFile::encodeName(other).constData(), QFile::encodeName(dest).constData());
        });
        auto vm = makeBuildModel();
        vm->startBuild();
        ASSERT_TRUE(settled(*vm));
        OutputPart::setMomentObserver({});
        EXPECT_EQ(roadListing(out),
                  (std::map<QString, QByteArray>{{"Book.m4b", "THE USER'S FILE"}, {"Book 2.m4b", "BUILT"}}));
        EXPECT_TRUE(roadListing(files->trash).empty());
        EXPECT_TRUE(dialogs->shown.contains(QString::fromLatin1(c.told))) << dialogs->shown.join(" / ").toStdString();
    }
}

// The Replace question is about one file. One that a second process renames
// onto the name while the question is open is not it, nor the same file
// rewritten in place at the same size with its time put back (as a tagger
// that keeps the file's time does: the same device, inode, size and
// modification time, another version), nor a folder made at the name: after
// Replace it is there as it was, on a file system that trades two names in
// one step and on one that cannot (nor link a file twice), nothing goes to
// the Trash, and the book goes beside it with the alert and says so when it
// is complete.
TEST_F(BuildRoadFixture, WhatAnotherProcessPutsAtTheNameWhileTheReplaceQuestionIsOpenSurvivesReplace)
{
    enum class How { renamedOnto, rewrittenInPlace, folder };
    struct Case {
        const char* name;
        bool library;
        bool likeExfat;
        How how;
    };
    const Case cases[] = {
        {"the rebuild question, renamed onto", true, false, How::renamedOnto},
        {"the rebuild question, renamed onto, exFAT", true, true, How::renamedOnto},
        {"the replace question, renamed onto", false, false, How::renamedOnto},
        {"the replace question, renamed onto, exFAT", false, true, How::renamedOnto},
        {"the rebuild question, rewritten in place", true, false, How::rewrittenInPlace},
        {"the rebuild question, rewritten in place, exFAT", true, true, How::rewrittenInPlace},
        {"the replace question, rewritten in place", false, false, How::rewrittenInPlace},
        {"the replace question, rewritten in place, exFAT", false, true, How::rewrittenInPlace},
        {"the rebuild question, a folder", true, false, How::folder},
        {"the replace question, a folder", false, false, How::folder},
        {"the replace question, a folder, exFAT", false, true, How::folder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(out).removeRecursively();
        QDir(files->trash).removeRecursively();
        QDir().mkpath(out);
        const QString dest = QDir(out).filePath("Book.m4b");
        dialogs->shown.clear();
        files->likeExfat = c.likeExfat;
        prefs->setValue(QStringLiteral("library.enabled"), c.library);
        roadWriteFile(dest, "EARLIER BUILD");
        lastBuild.reset();
        if (c.library) {
            lastBuild = builtRecordOf(dest);
            dialogs->rebuildAnswers = {ExportBuildDialogs::RebuildAnswer::replace};
        } else {
            dialogs->replaceAnswers = {true};
        }
        const QString other = dir.filePath(QStringLiteral("other.m4b"));
        roadWriteFile(other, "USER'S BYTES!"); // the size of the earlier build
        const QString stamp = dir.filePath(QStringLiteral("stamp"));
        dialogs->whileAsking = [&] {
            QProcess sh;
            switch (c.how) {
            case How::renamedOnto:
                sh.start(QStringLiteral("mv"), {QStringLiteral("-f"), other, dest});
                break;
            case How::rewrittenInPlace:
                sh.start(QStringLiteral("sh"), {"-c",
                                                "touch -r \"$1\" \"$2\" && dd if=\"$3\" of=\"$1\" conv=notrunc "
                                                "status=none && touch -r \"$2\" \"$1\"",
                                                "sh", dest, stamp, other});
                break;
            case How::folder:
                sh.start(QStringLiteral("sh"), {"-c", "rm -f \"$1\" && mkdir \"$1\"", "sh", dest});
                break;
            }
            ASSERT_TRUE(sh.waitForFinished(30000));
            ASSERT_EQ(sh.exitCode(), 0) << sh.readAllStandardError().toStdString();
        };
        auto vm = makeBuildModel();
        vm->startBuild();
        ASSERT_TRUE(settled(*vm));
        dialogs->whileAsking = {};
        EXPECT_EQ(roadListing(out),
                  (std::map<QString, QByteArray>{{"Book.m4b", c.how == How::folder ? "<dir>" : "USER'S BYTES!"},
                                                 {"Book 2.m4b", "BUILT"}}));
        EXPECT_TRUE(roadListing(files->trash).empty());
        EXPECT_TRUE(dialogs->shown.contains(QStringLiteral("changedOutside:Book.m4b|out|Book 2.m4b")))
            << dialogs->shown.join(" / ").toStdString();
        const auto* completed = vm->state().get<ExportState::Completed>();
        ASSERT_TRUE(completed) << vm->state().caseName().toStdString();
        EXPECT_EQ(completed->requestedURL, std::optional(QUrl::fromLocalFile(dest)));
        EXPECT_EQ(completed->replaced, ExportState::Completed::Replaced::nothing);
    }
    files->likeExfat = false;
}

// The previous build a rebuild replaces goes to the Trash recorded at its
// own place, so that a file manager's Restore puts it back into its folder;
// a Trash that refuses it (a volume without one) leaves it beside the book
// under a numbered name. Never is it removed, and the completion says which.
TEST_F(BuildRoadFixture, AReplacedBuildGoesToTheTrashRecordedWhereItWasOrStaysBeside)
{
    struct Case {
        const char* name;
        bool likeExfat;
        bool refuseTrash;
    };
    const Case cases[] = {
        {"into the Trash", false, false},
        {"into the Trash, exFAT", true, false},
        {"the Trash refuses it", false, true},
        {"the Trash refuses it, exFAT", true, true},
    };
    prefs->setValue(QStringLiteral("library.enabled"), true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(out).removeRecursively();
        QDir(files->trash).removeRecursively();
        files->trashedFrom.clear();
        QDir().mkpath(out);
        files->likeExfat = c.likeExfat;
        files->refuseTrash = c.refuseTrash;
        const QString dest = QDir(out).filePath("Book.m4b");
        roadWriteFile(dest, "EARLIER");
        lastBuild = builtRecordOf(dest);
        dialogs->rebuildAnswers = {ExportBuildDialogs::RebuildAnswer::replace};
        auto vm = makeBuildModel();
        vm->startBuild();
        ASSERT_TRUE(settled(*vm));
        const auto* completed = vm->state().get<ExportState::Completed>();
        ASSERT_TRUE(completed);
        EXPECT_EQ(completed->url, QUrl::fromLocalFile(dest));
        if (c.refuseTrash) {
            EXPECT_EQ(roadListing(out),
                      (std::map<QString, QByteArray>{{"Book.m4b", "BUILT"}, {"Book 2.m4b", "EARLIER"}}));
            EXPECT_TRUE(roadListing(files->trash).empty());
            EXPECT_EQ(completed->replaced, ExportState::Completed::Replaced::keptBeside);
            EXPECT_EQ(completed->replacedKeptAs, std::optional(QUrl::fromLocalFile(QDir(out).filePath("Book 2.m4b"))));
        } else {
            EXPECT_EQ(roadListing(out), (std::map<QString, QByteArray>{{"Book.m4b", "BUILT"}}));
            EXPECT_EQ(roadListing(files->trash), (std::map<QString, QByteArray>{{"Book.m4b", "EARLIER"}}));
            EXPECT_EQ(files->trashedFrom.value(QStringLiteral("Book.m4b")), dest);
            EXPECT_EQ(completed->replaced, ExportState::Completed::Replaced::trashed);
        }
    }
    files->likeExfat = false;
    files->refuseTrash = false;
}

// The folder a book was to go into went while it was built: the failure
// names that folder, not the hidden file the book was to be copied into.
TEST_F(BuildRoadFixture, AFolderRemovedDuringTheBuildIsNamedInTheFailure)
{
    service->autoFinish = false;
    auto vm = makeBuildModel();
    vm->startBuild();
    ASSERT_TRUE(roadWaitFor([&] { return !service->calls.empty(); }));
    ASSERT_TRUE(QDir(out).removeRecursively());
    service->succeed(0);
    ASSERT_TRUE(settled(*vm));
    ASSERT_TRUE(vm->state().is<ExportState::Error>());
    const QString message = vm->errorMessage().value_or(QString());
    EXPECT_TRUE(message.startsWith(QStringLiteral("The folder \u201Cout\u201D is no longer there")))
        << message.toStdString();
    EXPECT_FALSE(message.contains(QStringLiteral("tolvane-part"))) << message.toStdString();
}

// ---- one file per chapter ---------------------------------------------------------------

class PerChapterTest : public BuildRoadFixture {
protected:
    std::unique_ptr<ExportViewModel> mp3Model()
    {
        auto vm = makeBuildModel();
        ExportSettings s = vm->settings();
        s.outputFormat = OutputFormat::mp3;
        vm->setSettings(s);
        return vm;
    }
};

TEST_F(PerChapterTest, BuildsIntoAFolderNamedLikeTheBook)
{
    auto vm = mp3Model();
    dialogs->folderAnswers = {QUrl::fromLocalFile(out)};
    QList<QString> messages;
    QObject::connect(vm.get(), &ExportViewModel::stateChanged, [&] {
        if (const auto* p = vm->state().get<ExportState::Progress>())
            messages << p->info.message.value_or(QString());
    });
    vm->startBuild();
    ASSERT_TRUE(settled(*vm));
    ASSERT_TRUE(vm->state().is<ExportState::Completed>());
    EXPECT_EQ(messages, (QList<QString>{QStringLiteral("Preparing files\u2026"), QStringLiteral("Starting MP3 export\u2026")}));
    EXPECT_EQ(roadListing(QDir(out).filePath("Book")), (std::map<QString, QByteArray>{{"01 Chapter.mp3", "BUILT"}}));
    EXPECT_FALSE(service->calls[0].protectedIds.isEmpty());
    EXPECT_TRUE(workFolderEmpty());
}

TEST_F(PerChapterTest, AnExistingFolderIsAskedAboutAndKeptOnCancel)
{
    const QString folder = QDir(out).filePath("Book");
    roadWriteFile(QDir(folder).filePath("mine.txt"), "KEEP");
    service->autoFinish = false;

    // Cancel in the alert: idle, the folder untouched.
    {
        auto vm = mp3Model();
        dialogs->folderAnswers = {QUrl::fromLocalFile(out)};
        dialogs->replaceAnswers = {false};
        vm->startBuild();
        ASSERT_TRUE(settled(*vm));
        EXPECT_EQ(dialogs->shown, (QStringList{"multiFileFolder", "folderHoldsOthers:Book|Book 2"}));
        EXPECT_TRUE(vm->state().is<ExportState::Idle>());
        EXPECT_FALSE(singleExport.last());
        EXPECT_TRUE(service->calls.empty());
        EXPECT_TRUE(workFolderEmpty());
    }
    // Replace, then the build is cancelled: the folder that was there stays.
    {
        auto vm = mp3Model();
        dialogs->folderAnswers = {QUrl::fromLocalFile(out)};
        dialogs->replaceAnswers = {true};
        vm->startBuild();
        ASSERT_TRUE(roadWaitFor([&] { return !service->calls.empty(); }));
        vm->cancelExport();
        ASSERT_TRUE(settled(*vm));
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
        EXPECT_EQ(roadListing(folder), (std::map<QString, QByteArray>{{"mine.txt", "KEEP"}}));
        EXPECT_TRUE(workFolderEmpty());
    }
}

// A per-chapter Replace gives up only the chapter files saved in the folder
// last time, as they were saved: those the new set does not write over go
// to the Trash. A folder that holds any other file (another book's, the
// user's, or one of that set changed since) is not shared: the question
// says so, every file in it stays, and the book goes into a new folder.
TEST_F(PerChapterTest, AReplaceGivesUpOnlyTheSetSavedThereLastTime)
{
    AppFolders::setApplicationSupportOverride(dir.filePath(QStringLiteral("support")));
    const QString folder = QDir(out).filePath("Book");
    const QString newFolder = QDir(out).filePath("Book 2");
    struct Case {
        const char* name;
        bool savedSet;         // the folder holds the set saved there last time
        const char* otherFile; // and this other file (none when empty)
        bool changedSince;     // a file of that set was changed since
        bool replaces;
    };
    const Case cases[] = {
        {"another book's files", false, "01 Other.mp3", false, false},
        {"the set saved there last time", true, "", false, true},
        {"that set and a file of the user's", true, "notes.txt", false, false},
        {"that set, one file changed since", true, "", true, false},
    };
    const std::map<QString, QByteArray> savedSet{{"01 Old.mp3", "OLD 1"}, {"02 Old.mp3", "OLD 2"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(out).removeRecursively();
        QDir(files->trash).removeRecursively();
        dialogs->shown.clear();
        std::map<QString, QByteArray> before;
        if (c.savedSet) {
            QHash<QString, FileContentIdentity> written;
            for (const auto& [name, bytes] : savedSet) {
                roadWriteFile(QDir(folder).filePath(name), bytes);
                written.insert(name, *FileContentIdentity::ofEntry(QDir(folder).filePath(name)));
            }
            FileSetCommit::recordWrittenSet(folder, written);
        }
        if (c.changedSince)
            roadWriteFile(QDir(folder).filePath("02 Old.mp3"), "OLD 2, EDITED");
        if (*c.otherFile)
            roadWriteFile(QDir(folder).filePath(QString::fromLatin1(c.otherFile)), "ANOTHER FILE");
        before = roadListing(folder);
        auto vm = mp3Model();
        dialogs->folderAnswers = {QUrl::fromLocalFile(out)};
        dialogs->replaceAnswers = {true};
        vm->startBuild();
        ASSERT_TRUE(settled(*vm));
        ASSERT_TRUE(vm->state().is<ExportState::Completed>());
        const std::map<QString, QByteArray> book{{"01 Chapter.mp3", "BUILT"}};
        if (c.replaces) {
            EXPECT_EQ(dialogs->shown, (QStringList{"multiFileFolder", "folderExists:Book"}));
            EXPECT_EQ(roadListing(folder), book);
            EXPECT_EQ(roadListing(files->trash), savedSet);
            EXPECT_FALSE(QFileInfo::exists(newFolder));
        } else {
            EXPECT_EQ(dialogs->shown, (QStringList{"multiFileFolder", "folderHoldsOthers:Book|Book 2"}));
            EXPECT_EQ(roadListing(folder), before);
            EXPECT_EQ(roadListing(newFolder), book);
            EXPECT_TRUE(roadListing(files->trash).empty());
        }
    }
    AppFolders::setApplicationSupportOverride(QString());
}

// The book's folder was free when the user asked, but another instance made
// it (with its book's files) a moment before this build makes it: the two
// books do not share it, the book goes into a new folder, and the user is told.
TEST_F(PerChapterTest, AFolderMadeByAnotherInstanceAMomentBeforeIsNotShared)
{
    const QString folder = QDir(out).filePath("Book");
    files->beforeCreateDirectory = [&](const QString& path) {
        if (path == folder && !QFileInfo::exists(folder))
            roadWriteFile(QDir(folder).filePath("01 Other.mp3"), "THE OTHER BOOK");
    };
    auto vm = mp3Model();
    dialogs->folderAnswers = {QUrl::fromLocalFile(out)};
    vm->startBuild();
    ASSERT_TRUE(settled(*vm));
    files->beforeCreateDirectory = {};
    ASSERT_TRUE(vm->state().is<ExportState::Completed>());
    EXPECT_EQ(roadListing(folder), (std::map<QString, QByteArray>{{"01 Other.mp3", "THE OTHER BOOK"}}));
    EXPECT_EQ(roadListing(QDir(out).filePath("Book 2")), (std::map<QString, QByteArray>{{"01 Chapter.mp3", "BUILT"}}));
    EXPECT_TRUE(dialogs->shown.contains(QStringLiteral("nameTaken:Book|out|Book 2"))) << dialogs->shown.join(" / ").toStdString();
}

// The per-chapter folder panel opens in the folder the book's builds go to
// when one is chosen, else in the Documents folder.
TEST_F(PerChapterTest, TheFolderPanelOpensInTheChosenFolder)
{
    struct Case {
        const char* name;
        bool chosen;
        QString expected;
    };
    const Case cases[] = {
        {"a chosen folder", true, out},
        {"none chosen", false, dir.path()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useDefaultFolder = c.chosen;
        auto vm = mp3Model();
        dialogs->folderAnswers = {std::nullopt};
        vm->startBuild();
        ASSERT_TRUE(settled(*vm));
        EXPECT_EQ(dialogs->multiFileStart, c.expected);
    }
}

TEST_F(PerChapterTest, AFolderThisBuildMadeIsRemovedWhenCancelledAndKeptWhenFailed)
{
    service->autoFinish = false;
    QStringList lines;
    ExportDiagnosticLogger::shared().setOnLine([&](const QString& line) { lines << line; });
    auto vm = mp3Model();
    dialogs->folderAnswers = {QUrl::fromLocalFile(out)};
    vm->startBuild();
    ASSERT_TRUE(roadWaitFor([&] { return !service->calls.empty(); }));
    EXPECT_TRUE(QFileInfo(QDir(out).filePath("Book")).isDir());
    vm->cancelExport();
    ASSERT_TRUE(roadWaitFor([&] { return !QFileInfo::exists(QDir(out).filePath("Book")); }));
    EXPECT_TRUE(roadWaitFor([&] {
        return std::any_of(lines.begin(), lines.end(), [](const QString& l) {
            return l.endsWith(
                QStringLiteral("[MultiFile] cancelled \u2014 removed the folder this export had created: 'Book'"));
        });
    }, 3000));
    ExportDiagnosticLogger::shared().setOnLine({});

    dialogs->folderAnswers = {QUrl::fromLocalFile(out)};
    vm->startBuild();
    ASSERT_TRUE(roadWaitFor([&] { return service->calls.size() == 2; }));
    roadWriteFile(QDir(out).filePath("Book/01 Chapter.mp3"), "PARTIAL");
    service->fail(1, std::make_exception_ptr(ExportError::failedToWrite()));
    ASSERT_TRUE(settled(*vm));
    EXPECT_TRUE(vm->state().is<ExportState::Error>());
    EXPECT_EQ(roadFileBytes(QDir(out).filePath("Book/01 Chapter.mp3")), QByteArray("PARTIAL"));
}

TEST_F(BuildRoadFixture, ProgressReachesTheWindowAndCoarselyTheQueue)
{
    std::optional<double> queueProgress;
    QList<double> queueValues;
    env.build.singleExportProgress = [&] { return queueProgress; };
    env.build.setSingleExportProgress = [&](std::optional<double> v) {
        queueProgress = v;
        if (v)
            queueValues << *v;
    };
    service->autoFinish = false;
    auto vm = makeBuildModel();
    vm->startBuild();
    ASSERT_TRUE(roadWaitFor([&] { return !service->calls.empty(); }));
    QList<double> shown;
    QObject::connect(vm.get(), &ExportViewModel::progressChanged, [&] { shown << vm->progress(); });
    for (double f : {0.500, 0.503, 0.506})
        service->calls[0].progress(ExportProgress{f, QStringLiteral("Encoding")});
    ASSERT_TRUE(roadWaitFor([&] { return shown.size() == 3; }, 3000));
    EXPECT_EQ(shown, (QList<double>{0.500, 0.503, 0.506}));
    EXPECT_EQ(vm->currentPhase(), QStringLiteral("Encoding"));
    EXPECT_EQ(queueValues, (QList<double>{0.500, 0.506}));

    // Progress of a build the user cancelled no longer reaches the window.
    vm->cancelExport();
    EXPECT_FALSE(queueProgress.has_value());
    service->calls[0].progress(ExportProgress{0.9, QStringLiteral("late")});
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(shown.size(), 3);
}
