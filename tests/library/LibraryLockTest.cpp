/*
 * Checks that a library folder has one lock holder at a time, within a process and between
 * processes, and that the lock is free again once its holder lets go or dies. Most tests take or
 * refuse the lock through a helper that turns the thrown error into a value. Child processes serve
 * as the other holder, or as a program that must not inherit the lock.
 */
#include "LibraryChild.h"
#include "Unprivileged.h"

#include "library/LibraryLock.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Nothing is returned on success, and the lock is released again on return, so a successful try
// leaves the folder free.
std::optional<LibraryLock::AcquireError> acquireError(const QString& folder)
{
    try {
        auto lock = LibraryLock::acquire(folder);
        return std::nullopt;
    } catch (const LibraryLock::AcquireError& e) {
        return e;
    }
}

} // namespace

TEST(LibraryLock, CreatesAnEmpty0644FileAndRefusesASecondOpeningInProcess)
{
    QTemporaryDir dir;
    // With the mask cleared, the file shows the mode that was asked for; a usual mask of 022 would
    // also turn 0666 into 0644.
    const mode_t old = ::umask(0);
    auto first = LibraryLock::acquire(dir.path());
    ::umask(old);
    const QString path = dir.filePath(QStringLiteral(".lock"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(first->fileURL(), path);

    auto error = acquireError(dir.path());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), LibraryLock::AcquireError::Kind::alreadyLocked);

    first.reset();
    // The file stays after release, so its presence alone does not mean that the folder is locked.
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_FALSE(acquireError(dir.path()));
}

TEST(LibraryLock, AChildHoldingTheLockExcludesUsUntilItIsKilled)
{
    QTemporaryDir dir;
    auto child = LibraryChild::start(QStringLiteral("lock"), dir.path());
    ASSERT_TRUE(LibraryChild::waitForReady(*child));

    auto error = acquireError(dir.path());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), LibraryLock::AcquireError::Kind::alreadyLocked);

    child->kill();
    // kill() merely sends the signal; the lock is sure to be gone once the process has ended.
    child->waitForFinished();
    EXPECT_FALSE(acquireError(dir.path()));
}

TEST(LibraryLock, AChildProgramStartedWhileHoldingItDoesNotKeepIt)
{
    QTemporaryDir dir;
    auto lock = LibraryLock::acquire(dir.path());
    pid_t pid = 0;
    char sleepName[] = "sleep";
    char seconds[] = "5";
    char* argv[] = {sleepName, seconds, nullptr};
    ASSERT_EQ(::posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ), 0);
    // Released while the child still sleeps, so an inherited descriptor would show as a refusal
    // below.
    lock.reset();
    // Kept and checked after the child is killed and reaped, so that a failure leaves no process
    // behind.
    const auto error = acquireError(dir.path());
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    EXPECT_FALSE(error) << "the lock descriptor leaked into a child program";
}

TEST(LibraryLock, AnUnusableFolderIsUnavailableWithTheErrorNumber)
{
    QTemporaryDir dir;
    const auto missing = acquireError(dir.filePath(QStringLiteral("no/such/folder")));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->kind(), LibraryLock::AcquireError::Kind::unavailable);
    EXPECT_EQ(missing->errorNumber(), ENOENT);

    // Permission bits do not bind the superuser: an ordinary user checks them.
    if (Unprivileged::ranInChild())
        return;
    const QString locked = dir.filePath(QStringLiteral("readonly"));
    QDir().mkpath(locked);
    ::chmod(QFile::encodeName(locked).constData(), 0555);
    const auto denied = acquireError(locked);
    ASSERT_TRUE(denied);
    EXPECT_EQ(denied->kind(), LibraryLock::AcquireError::Kind::unavailable);
    EXPECT_EQ(denied->errorNumber(), EACCES);
    // A refused attempt must not leave a lock file either.
    EXPECT_FALSE(QFileInfo::exists(QDir(locked).filePath(QStringLiteral(".lock"))));
}
