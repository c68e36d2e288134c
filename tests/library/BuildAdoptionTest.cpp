/*
 * Checks when a built audiobook file may take the place of a book's sources, and which of the
 * former sources may then go to the trash. The verdict depends on the build record, the edit
 * state, the current sources and a resolver callback that says where an output is now. Both
 * decisions compare files by path key, not by the spelling of a URL, so the later tests use real
 * links and folders. The plain verdict table needs no files, because its resolvers are stubs.
 */
#include "library/BuildAdoption.h"
#include "library/LibraryPathKey.h"
#include "platform/FileSystemCase.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using BuildAdoption::Blocker;
using BuildAdoption::Verdict;

// Gives each output the same URL, so a record with two outputs differs from one with a single
// output by count and not by path.
BuildRecord adoptionRecord(OutputFormat format, std::vector<BuildRecord::Output::Kind> kinds)
{
    BuildRecord r;
    r.format = format;
    for (auto kind : kinds) {
        BuildRecord::Output o;
        o.url = QUrl::fromLocalFile(QStringLiteral("/out/Book.m4b"));
        o.kind = kind;
        r.outputs.push_back(o);
    }
    return r;
}

// Several rows fail in more than one way and so fix the order of the checks: the shape of the
// output comes before unbuilt edits, and those come before a missing output. For instance, two
// files with edits and no output on disk still report notASingleFile.
TEST(BuildAdoptionTest, VerdictTable)
{
    using K = BuildRecord::Output::Kind;
    const QUrl built = QUrl::fromLocalFile(QStringLiteral("/out/Book.m4b"));
    // The resolvers ignore the record they are given, so a row chooses freely between an output
    // that is found and one that is gone.
    const auto found = [&](const BuildRecord::Output&) { return std::optional<QUrl>(built); };
    const auto gone = [](const BuildRecord::Output&) { return std::optional<QUrl>(); };
    const QList<QUrl> sources{QUrl::fromLocalFile(QStringLiteral("/src/1.mp3"))};
    struct Case {
        const char* name;
        // The two numbers after the record express the edit state: 2 and 1 mean edits not yet
        // built, while equal numbers mean none.
        BuildAdoption::OpenBook book;
        BuildAdoption::OutputResolver resolve;
        // The last two rows mark the limit of alreadyAdopted: /out/x/../Book.m4b alone is the
        // built file under another spelling, but the built file next to another source is still
        // ready.
        Verdict expected;
    } cases[] = {
        {"no book", {false}, found, Verdict::blocked(Blocker::neverBuilt)},
        {"never built", {true, std::nullopt, 0, 0, sources}, found, Verdict::blocked(Blocker::neverBuilt)},
        {"no outputs", {true, adoptionRecord(OutputFormat::m4b, {}), 0, 0, sources}, found, Verdict::blocked(Blocker::neverBuilt)},
        {"a folder", {true, adoptionRecord(OutputFormat::m4b, {K::folder}), 0, 0, sources}, found, Verdict::blocked(Blocker::notASingleFile)},
        {"two files, edited, gone", {true, adoptionRecord(OutputFormat::m4b, {K::file, K::file}), 2, 1, sources}, gone, Verdict::blocked(Blocker::notASingleFile)},
        {"another format", {true, adoptionRecord(OutputFormat::mp3, {K::file}), 0, 0, sources}, found, Verdict::blocked(Blocker::notASingleFile)},
        {"edited and gone", {true, adoptionRecord(OutputFormat::m4b, {K::file}), 2, 1, sources}, gone, Verdict::blocked(Blocker::unbuiltEdits)},
        {"gone", {true, adoptionRecord(OutputFormat::m4b, {K::file}), 1, 1, sources}, gone, Verdict::blocked(Blocker::outputMissing)},
        {"already adopted, other spelling", {true, adoptionRecord(OutputFormat::m4b, {K::file}), 1, 1, {QUrl::fromLocalFile(QStringLiteral("/out/x/../Book.m4b"))}}, found, Verdict::blocked(Blocker::alreadyAdopted)},
        {"built file plus another", {true, adoptionRecord(OutputFormat::m4b, {K::file}), 1, 1, {built, sources[0]}}, found, Verdict::ready(built)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BuildAdoption::verdict(c.book, c.resolve), c.expected) << c.name;
}

TEST(BuildAdoptionTest, PathKeysFollowLinksAndTheFileSystemsLetterCase)
{
    QTemporaryDir dir;
    const QString real = dir.filePath(QStringLiteral("real.m4b"));
    // Creates an empty file; the temporary QFile closes it at the end of the statement. The link
    // below needs a real target to lead to.
    QFile(real).open(QIODevice::WriteOnly);
    QFile::link(real, dir.filePath(QStringLiteral("link.m4b")));
    // Two URLs, one file: the link takes the key of its target, so the set holds a single entry.
    EXPECT_EQ(BuildAdoption::pathKeySet({QUrl::fromLocalFile(real), QUrl::fromLocalFile(dir.filePath(QStringLiteral("link.m4b")))}).size(), 1);
    // Letter case tells files apart where the file system does (the root's).
    EXPECT_EQ(BuildAdoption::pathKeySet({QUrl::fromLocalFile(QStringLiteral("/A/b.mp3")), QUrl::fromLocalFile(QStringLiteral("/a/B.mp3"))}).size(),
              FileSystemCase::ignoresCase(QStringLiteral("/")) ? 1 : 2);
    EXPECT_TRUE(BuildAdoption::pathKeySet({}).isEmpty());
}

TEST(BuildAdoptionTest, TrashCandidates)
{
    const auto u = [](const char* p) { return QUrl::fromLocalFile(QString::fromLatin1(p)); };
    const QUrl target = u("/out/Book.m4b");
    // The second entry repeats the first, the third is the target in another spelling, and the
    // fourth is another book's key, so these three are never candidates. Only /moved/2.mp3 depends
    // on the last argument: its path key is not among the own stored keys, and another book's
    // 2.mp3 then rules it out by name.
    const QList<QUrl> sources{u("/src/1.mp3"), u("/src/./1.mp3"), u("/out/x/../Book.m4b"), u("/src/shared.mp3"), u("/moved/2.mp3")};
    const QSet<QString> otherKeys{QStringLiteral("/src/shared.mp3")};
    const QSet<QString> otherNames{QStringLiteral("2.mp3")};
    EXPECT_TRUE(BuildAdoption::trashCandidates({}, target, otherKeys, otherNames, {}).isEmpty());
    // Own stored keys given: /moved/2.mp3 is stored elsewhere for this book and another book has a 2.mp3.
    EXPECT_EQ(BuildAdoption::trashCandidates(sources, target, otherKeys, otherNames,
                                             {QStringLiteral("/src/1.mp3"), QStringLiteral("/src/2.mp3")}),
              (QList<QUrl>{u("/src/1.mp3")}));
    // Without own stored keys only path keys decide.
    EXPECT_EQ(BuildAdoption::trashCandidates(sources, target, otherKeys, otherNames, {}),
              (QList<QUrl>{u("/src/1.mp3"), u("/moved/2.mp3")}));
}

// The former sources are told apart by the same keys as LibraryPathKey::pathKey
// gives one path at a time: through a linked folder, a linked file, another
// spelling of the path, and for files that are gone.
TEST(BuildAdoptionTest, FormerSourcesUseThePathKeysOfEachFile)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    QDir().mkpath(root + QStringLiteral("/Real"));
    QDir().mkpath(root + QStringLiteral("/Out"));
    for (const char* name : {"/Real/1.mp3", "/Real/2.mp3", "/Real/3.mp3", "/Out/Book.m4b"})
        QFile(root + QString::fromLatin1(name)).open(QIODevice::WriteOnly);
    // Makes /Linked/1.mp3 and /Real/1.mp3 the same file. An ASSERT is used because the
    // expectations below mean nothing without the links.
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/Real"), root + QStringLiteral("/Linked")));
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/Out/Book.m4b"), root + QStringLiteral("/Real/book-link.m4b")));
    const auto u = [&](const char* p) { return QUrl::fromLocalFile(root + QString::fromLatin1(p)); };
    const QUrl target = u("/Out/Book.m4b");
    // Eight URLs give five keys: 1.mp3, 2.mp3 and gone.mp3 each appear through both folders, while
    // 3.mp3 and the link to the built file appear once. gone.mp3 was never created, yet both of
    // its paths must agree, so the linked folder is followed even where the file is missing.
    const QList<QUrl> sources{u("/Real/1.mp3"),     u("/Linked/1.mp3"), u("/Linked/2.mp3"), u("/Real/book-link.m4b"),
                              u("/real/../Real/3.mp3"), u("/Linked/gone.mp3"), u("/Real/2.mp3"), u("/Real/gone.mp3")};

    // Built one path at a time as the reference; the set made for the whole list must give exactly
    // the same keys.
    QSet<QString> expectedKeys;
    for (const QUrl& url : sources)
        expectedKeys.insert(LibraryPathKey::pathKey(url.toLocalFile()));
    EXPECT_EQ(BuildAdoption::pathKeySet(sources), expectedKeys);
    EXPECT_EQ(expectedKeys.size(), 5); // 1, 2, the built file, 3 and gone

    // Another book stores 2.mp3 through the real folder.
    const QSet<QString> otherKeys{LibraryPathKey::pathKey(root + QStringLiteral("/Real/2.mp3"))};
    const BuildAdoption::FormerSources former = BuildAdoption::formerSources(sources, target, otherKeys, {}, {});
    // A file listed twice is offered once, in its first spelling: /Real/1.mp3 stands for
    // /Linked/1.mp3 too, and gone.mp3 keeps the linked path. The built file is left out.
    EXPECT_EQ(former.trashCandidates, (QList<QUrl>{u("/Real/1.mp3"), u("/real/../Real/3.mp3"), u("/Linked/gone.mp3")}));
    // Unlike the candidates, the shared list keeps both spellings of 2.mp3. The other book's key
    // came from the real folder and still matches the source reached through the link.
    EXPECT_EQ(former.sharedWithOtherBooks, (QList<QUrl>{u("/Linked/2.mp3"), u("/Real/2.mp3")}));
    EXPECT_EQ(BuildAdoption::trashCandidates(sources, target, otherKeys, {}, {}), former.trashCandidates);

    // A book that reads the built file only, through links and in other spellings, has adopted it.
    BuildRecord record = adoptionRecord(OutputFormat::m4b, {BuildRecord::Output::Kind::file});
    record.outputs.front().url = target;
    const auto found = [&](const BuildRecord::Output&) { return std::optional<QUrl>(target); };
    BuildAdoption::OpenBook book{true, record, 1, 1, {u("/Real/book-link.m4b"), u("/Out/./Book.m4b")}};
    EXPECT_EQ(BuildAdoption::verdict(book, found), Verdict::blocked(Blocker::alreadyAdopted));
    // One source that is not the built file is enough to make adoption possible again.
    book.sourceURLs.append(u("/Linked/1.mp3"));
    EXPECT_EQ(BuildAdoption::verdict(book, found), Verdict::ready(target));
    // With no sources at all, a test that each source is the built file would hold trivially; an
    // empty list must not count as adopted.
    book.sourceURLs.clear();
    EXPECT_EQ(BuildAdoption::verdict(book, found), Verdict::ready(target));
}

} // namespace
