// An index save appends the changed summaries to "index.journal"; whatever a
// death or a damaged file leaves of it, the next start lists every stored
// book with the last change that was whole, and goes on recording.
#include "LibraryFixtures.h"

#include "library/LibraryIndexJournal.h"
#include "library/LibraryJson.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

using namespace LibraryFixtures;

namespace {

// Works on a copy, so the caller's book changes only if the result is assigned back. Some cases
// below rely on this to describe a title that was never saved to the book.
BookStateDTO titled(BookStateDTO book, const QString& title)
{
    book.metadata.title = title;
    return book;
}

QStringList titlesOf(const std::vector<LibraryBookSummary>& books)
{
    QStringList titles;
    for (const auto& s : books)
        titles.append(s.title.value_or(QString()));
    return titles;
}

// The root is built from dir, so dir has to be declared first. The books a to d follow the edits,
// so after edit() they hold the titles last saved, and the cases build on them.
struct Library {
    QTemporaryDir dir;
    QString root = dir.filePath(QStringLiteral("Library"));
    BookStateDTO a = makeBook(QStringLiteral("A"), 1);
    BookStateDTO b = makeBook(QStringLiteral("B"), 2);
    BookStateDTO c = makeBook(QStringLiteral("C"), 3);
    BookStateDTO d = makeBook(QStringLiteral("D"), 4);

    QString file(const char* name) const { return QDir(root).filePath(QString::fromLatin1(name)); }

    // A, B and C listed; then, each saved as the library model does, A
    // renamed, C renamed, B deleted, D added and C renamed again: the last
    // change, saved under the journal limit `lastLimit`.
    void edit(qint64 lastLimit)
    {
        LibraryPersistence p(root, false);
        for (const auto& book : {a, b, c})
            p.writeBook(book);
        p.saveIndex({summaryOf(a), summaryOf(b), summaryOf(c)});
        a = titled(a, QStringLiteral("A2"));
        p.writeBook(a);
        p.saveIndex({summaryOf(a), summaryOf(b), summaryOf(c)});
        c = titled(c, QStringLiteral("C1"));
        p.writeBook(c);
        p.saveIndex({summaryOf(a), summaryOf(b), summaryOf(c)});
        p.deleteBook(b.id);
        p.saveIndex({summaryOf(a), summaryOf(c)});
        p.writeBook(d);
        p.saveIndex({summaryOf(a), summaryOf(c), summaryOf(d)});
        c = titled(c, QStringLiteral("C2"));
        p.writeBook(c);
        // Set just before the last save, so the earlier ones run under the default limit. With -1
        // the last change stays a journal line; with 0 or 1 that save writes the whole index.
        p.setJournalLimit(lastLimit);
        p.saveIndex({summaryOf(a), summaryOf(c), summaryOf(d)});
    }
};

struct DeathCase {
    const char* name;
    qint64 lastLimit; // of the last change's save
    std::function<void(Library&)> leave; // what the death or the damage left behind
    QStringList titles;
};

} // namespace

TEST(LibraryIndexJournal, EveryDeathAndDamageLoadsEveryBookWithTheLastWholeChange)
{
    const std::vector<DeathCase> cases{
        {"a line cut short at the end", -1,
         [](Library& l) {
             LibraryIndexJournal::Change change;
             // The line carries the generation of the present index, so it would apply if it were
             // whole; the missing nine bytes are the one reason for C to stay "C2".
             change.generation = LibraryIndexJournal::generationOf(readBytes(l.file("index.json")));
             change.summary = summaryOf(titled(l.c, QStringLiteral("C3")));
             const QByteArray line = LibraryIndexJournal::encode(change);
             QFile journal(l.file("index.journal"));
             ASSERT_TRUE(journal.open(QIODevice::Append));
             journal.write(line.left(line.size() - 9));
         },
         {"A2", "C2", "D"}},
        {"death between the whole index's rename and its journal's move", 0,
         [](Library& l) {
             // Moving the backup back puts the new index beside the journal of the one before it.
             // Those older lines must not be replayed over the new index.
             ASSERT_TRUE(QFile::rename(l.file("index.journal.bak"), l.file("index.journal")));
         },
         {"A2", "C2", "D"}},
        {"a line for a book whose folder went before the next save", -1,
         [](Library& l) {
             LibraryPersistence p(l.root, false);
             // Loading first makes this save a change to the existing list. The book is then
             // deleted without another save, so the journal names E while its folder is gone, and
             // E must not be listed.
             p.loadIndex();
             const BookStateDTO e = makeBook(QStringLiteral("E"), 5);
             p.writeBook(e);
             p.saveIndex({summaryOf(l.a), summaryOf(l.c), summaryOf(l.d), summaryOf(e)});
             p.deleteBook(e.id);
         },
         {"A2", "C2", "D"}},
        {"a damaged line before the last", -1,
         [](Library& l) {
             QByteArray journal = readBytes(l.file("index.journal"));
             const qsizetype at = journal.indexOf(R"("title":"D")");
             ASSERT_GT(at, 0);
             // The text "title":" is nine characters long, so at + 9 is the D itself. The line
             // remains valid JSON, yet "X" must not be believed, and the C2 change after it must
             // still count.
             journal[at + 9] = 'X';
             writeBytes(l.file("index.journal"), journal);
         },
         {"A2", "C2", "D"}},
        {"an index written since by a version that keeps no journal", -1,
         [](Library& l) {
             IndexFile older;
             older.books = {summaryOf(titled(l.a, QStringLiteral("A elsewhere"))), summaryOf(titled(l.c, QStringLiteral("C"))),
                            summaryOf(l.d)};
             // The journal still holds the A2 and C2 changes, but they belong to the replaced
             // index. The titles of the newer index win, even over those in the stored books.
             writeBytes(l.file("index.json"), LibraryJson::serialize(older.toJson()));
         },
         {"A elsewhere", "C", "D"}},
        {"a damaged index after a whole write and one more change", 1,
         [](Library& l) {
             LibraryPersistence p(l.root, false);
             p.loadIndex();
             l.d = titled(l.d, QStringLiteral("D2"));
             p.writeBook(l.d);
             p.saveIndex({summaryOf(l.a), summaryOf(l.c), summaryOf(l.d)});
             // The index can no longer be parsed, so the three books and the D2 change have to be
             // recovered without it.
             writeBytes(l.file("index.json"), "{\"books\":[{");
         },
         {"A2", "C2", "D2"}},
    };
    for (const DeathCase& row : cases) {
        SCOPED_TRACE(row.name);
        Library library;
        library.edit(row.lastLimit);
        row.leave(library);
        // An ASSERT inside the lambda leaves just the lambda, so its failure has to be looked for
        // here before the damaged library is loaded.
        if (testing::Test::HasFatalFailure())
            return;
        std::vector<LibraryBookSummary> listed;
        {
            // This instance is gone before the restart below, which therefore sees nothing but
            // what reached the disk.
            LibraryPersistence p(library.root, false);
            listed = p.loadIndex();
            EXPECT_EQ(titlesOf(listed), row.titles);
            // It goes on recording after what it found.
            ASSERT_FALSE(listed.empty());
            listed[0].title = QStringLiteral("then renamed");
            EXPECT_FALSE(p.saveIndex(listed).has_value());
        }
        LibraryPersistence restarted(library.root, false);
        const auto again = restarted.loadIndex();
        EXPECT_EQ(titlesOf(again), QStringList{QStringLiteral("then renamed")} + row.titles.mid(1));
        EXPECT_EQ(again, listed);
        // The first start and its save left the files in order, so loading a second time must not
        // write the index again.
        EXPECT_EQ(restarted.saveIndexCallCount(), 0) << "nothing left to repair";
    }
}

// A list in another order than the one listed cannot be told as changes in
// place: it is written whole, in its order.
TEST(LibraryIndexJournal, AListInAnotherOrderIsWrittenWholeAndReadsSo)
{
    Library l;
    {
        LibraryPersistence p(l.root, false);
        for (const auto& book : {l.a, l.b, l.c})
            p.writeBook(book);
        p.saveIndex({summaryOf(l.a), summaryOf(l.b), summaryOf(l.c)});
        p.saveIndex({summaryOf(l.c), summaryOf(l.a), summaryOf(l.b)});
        // Reads the index file directly, because loadIndex could also have got this order from the
        // journal.
        EXPECT_EQ(titlesOf(*IndexFile::usableBooks(readBytes(p.indexURL()))), (QStringList{"C", "A", "B"}));
    }
    LibraryPersistence again(l.root, false);
    EXPECT_EQ(titlesOf(again.loadIndex()), (QStringList{"C", "A", "B"}));
}
