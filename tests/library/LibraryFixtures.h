#pragma once

#include "LibraryTestBooks.h"
#include "ProcessBounds.h"

#include "library/LibraryFileOperations.h"
#include "library/LibraryPersistence.h"
#include "platform/Async.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QTest>

#include <gtest/gtest.h>

// Shared helpers of the persistence tests.
namespace LibraryFixtures {

// Waits (with the event loop turning) until `task` is done; a test failure after 10 s.
template <class T>
void waitForTask(const AsyncTask<T>& task)
{
    ASSERT_TRUE(QTest::qWaitFor([&] { return task.isDone(); }, workBoundMs));
}

// A book with a real JPEG cover (`coverSeed` picks its size) and one chapter over two files.
BookStateDTO makeBook(const QString& title, int coverSeed = 1);
// The index row a library model would keep for `state`.
LibraryBookSummary summaryOf(const BookStateDTO& state, bool hasThumb = false);

QByteArray readBytes(const QString& path);
void writeBytes(const QString& path, const QByteArray& bytes);
// Every file and folder below `root` (relative path -> bytes, folders as "<dir>").
QMap<QString, QByteArray> tree(const QString& root);

// Stops the "process" at the n-th change it makes on disk (0 = before the first).
struct SimulatedCrash { };
class CrashingFileOperations : public DefaultLibraryFileOperations {
public:
    explicit CrashingFileOperations(int crashAt) : m_remaining(crashAt) { }
    void createFolder(const QString& path) override;
    bool moveItem(const QString& from, const QString& to) override;
    bool linkItem(const QString& from, const QString& to) override;
    bool removeItem(const QString& path) override;
    // A death here leaves the first half of the bytes appended.
    void appendToFile(const QString& path, const QByteArray& bytes) override;
    int performed() const { return m_performed; }

protected:
    QString writeTemporary(const QString& path, const QByteArray& bytes) override;
    void commitTemporary(const QString& temporaryPath, const QString& path) override;

private:
    void step();
    int m_remaining;
    int m_performed = 0;
};

} // namespace LibraryFixtures
