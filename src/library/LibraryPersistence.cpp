/*
 * Keeps a library on disk as one folder per book, with a JSON record, asset files and a thumbnail,
 * plus an index of summaries and a journal of changes to that index. Work on these files runs
 * under m_mutex, and the instance holding the library lock is the one that writes. Loading tries
 * the index with its journal, then the backup pair, then a rebuild from the book records. Saving
 * appends differences to the journal and writes the index whole when that is not possible or the
 * journal grows past its limit. A damaged record is replaced by its previous copy where that one
 * still decodes.
 */
#include "library/LibraryPersistence.h"

#include "library/LibraryIndexJournal.h"
#include "library/LibraryJson.h"
#include "library/LibrarySummaryBuilder.h"
#include "library/LibraryThumbnail.h"
#include "platform/InParts.h"
#include "platform/JsonCoding.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/RecoveryNotices.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>
#include <QFileInfo>
#include <QLocale>
#include <QPromise>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

const QString kBookRecord = QStringLiteral("book.json");
const QString kCorruptRecord = QStringLiteral("book.json.corrupt");
const QString kPreviousRecord = QStringLiteral("book.json.bak");
const QString kBookmarks = QStringLiteral("bookmarks.plist");
const QString kAssets = QStringLiteral("assets");
const QString kThumb = QStringLiteral("thumb.jpg");
// Holds the asset name of the cover that thumb.jpg was made from. writeAssetsLocked spares both
// files, since no record lists them among its assets.
const QString kThumbSource = QStringLiteral(".thumbsrc");
const QString kTrashPrefix = QStringLiteral(".trash-");

QString canonical(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// A folder name that is a UUID in 8-4-4-4-12 form (either case).
std::optional<QUuid> parseFolderName(const QString& name)
{
    // The length check rules out forms QUuid would also read, such as one with braces (38
    // characters). fromString gives the null id both for unreadable text and for the all-zero
    // UUID, so that one is told apart by its text.
    if (name.size() != 36)
        return std::nullopt;
    const QUuid id = QUuid::fromString(name);
    if (id.isNull() && name != QStringLiteral("00000000-0000-0000-0000-000000000000"))
        return std::nullopt;
    return id;
}

void logLine(const QString& message)
{
    Log::line(QStringLiteral("Library"), message);
}

// The builtin detects the overflow without performing a signed addition that would be undefined
// behaviour.
void increment(int64_t& counter)
{
    if (__builtin_add_overflow(counter, 1, &counter))
        throw std::overflow_error("library call counter overflow");
}

} // namespace

QString LibraryPersistence::defaultRootURL()
{
    const QString support = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return QDir(support).filePath(QStringLiteral("Library"));
}

LibraryPersistence::LibraryPersistence(std::optional<QString> rootURL, bool useSecurityScope,
                                       std::shared_ptr<LibraryFileOperations> fileOperations)
    : m_root(QDir::cleanPath(rootURL.value_or(defaultRootURL())))
    , m_books(QDir(m_root).filePath(QStringLiteral("Books")))
    , m_index(QDir(m_root).filePath(QStringLiteral("index.json")))
    , m_indexBak(QDir(m_root).filePath(QStringLiteral("index.json.bak")))
    , m_journal(QDir(m_root).filePath(QStringLiteral("index.journal")))
    , m_journalBak(QDir(m_root).filePath(QStringLiteral("index.journal.bak")))
    , m_useSecurityScope(useSecurityScope)
    , m_files(fileOperations ? std::move(fileOperations) : std::make_shared<DefaultLibraryFileOperations>())
{
    // The lock file is created inside m_root, so the folders have to be there before the lock is
    // tried.
    m_files->createFolder(m_books);
    try {
        m_lock = LibraryLock::acquire(m_root);
    } catch (const LibraryLock::AcquireError& e) {
        // A folder that cannot be written is told as such, not as someone else's lock.
        const int error = e.errorNumber();
        // m_folderNotWritable is passed on to the read-only error. What stops the writes is m_lock
        // staying null, which holds for both kinds of failure.
        m_folderNotWritable = e.kind() == LibraryLock::AcquireError::Kind::unavailable
            && (error == EACCES || error == EROFS || error == EPERM || ::access(QFile::encodeName(m_root).constData(), W_OK) != 0);
        if (m_folderNotWritable)
            logLine(QStringLiteral("the library folder %1 is read-only (%2) \u2014 this instance will not write")
                        .arg(m_root, QString::fromLocal8Bit(std::strerror(error))));
        else
            logLine(QStringLiteral("another instance holds the library lock \u2014 this one will not write"));
    }
    // A lock file left writable in a folder that takes no new files: every
    // save (a new file renamed over the old) would fail, so the folder is
    // read-only for this instance too.
    if (m_lock && ::access(QFile::encodeName(m_root).constData(), W_OK) != 0) {
        // Read before m_lock is reset: the lock's destructor makes system calls that may change
        // errno.
        const int error = errno;
        m_lock.reset();
        m_folderNotWritable = true;
        logLine(QStringLiteral("the library folder %1 is read-only (%2) \u2014 this instance will not write")
                    .arg(m_root, QString::fromLocal8Bit(std::strerror(error))));
    }
}

// Creates no folder and takes no lock. m_lock stays null, so requireWriter throws on such an
// instance, and it can be opened while another process is writing.
LibraryPersistence::LibraryPersistence(ReaderTag, std::optional<QString> rootURL)
    : m_root(QDir::cleanPath(rootURL.value_or(defaultRootURL())))
    , m_books(QDir(m_root).filePath(QStringLiteral("Books")))
    , m_index(QDir(m_root).filePath(QStringLiteral("index.json")))
    , m_indexBak(QDir(m_root).filePath(QStringLiteral("index.json.bak")))
    , m_journal(QDir(m_root).filePath(QStringLiteral("index.journal")))
    , m_journalBak(QDir(m_root).filePath(QStringLiteral("index.journal.bak")))
    , m_useSecurityScope(false)
    , m_files(std::make_shared<DefaultLibraryFileOperations>())
{
}

std::unique_ptr<LibraryPersistence> LibraryPersistence::openForReading(std::optional<QString> rootURL)
{
    return std::unique_ptr<LibraryPersistence>(new LibraryPersistence(ReaderTag{}, std::move(rootURL)));
}

LibraryPersistence::~LibraryPersistence()
{
    // A sweep still under way stops after its current folder.
    m_closing = true;
    // Queued jobs capture this, so the members have to outlive them. A portion that sees m_closing
    // queues no successor, which lets this wait end.
    m_executor.waitForDone();
}

int64_t LibraryPersistence::writeBookCallCount() const
{
    std::lock_guard guard(m_mutex);
    return m_writeBookCalls;
}

int64_t LibraryPersistence::saveIndexCallCount() const
{
    std::lock_guard guard(m_mutex);
    return m_saveIndexCalls;
}

QString LibraryPersistence::bookFolder(const QUuid& book) const
{
    return QDir(m_books).filePath(canonical(book));
}

QString LibraryPersistence::bookRecordURL(const QUuid& book) const
{
    return QDir(bookFolder(book)).filePath(kBookRecord);
}

QString LibraryPersistence::assetsURL(const QUuid& book) const
{
    return QDir(bookFolder(book)).filePath(kAssets);
}

void LibraryPersistence::requireWriter() const
{
    if (!m_lock)
        throw PersistenceError::readOnly(m_folderNotWritable);
}

BookmarkVault LibraryPersistence::vault(const QUuid& book) const
{
    // The vault is handed a bare pointer to the file operations, which does not keep them alive;
    // use it while this object exists.
    return BookmarkVault(QDir(bookFolder(book)).filePath(kBookmarks), m_useSecurityScope, m_files.get(), isWriter());
}

QList<QUuid> LibraryPersistence::bookFolderIDs() const
{
    QList<QUuid> ids;
    // Hidden entries (leftovers of interrupted writes and deletes) are skipped.
    // Read one at a time: a list of names is made of a record per entry first.
    QDirIterator it(m_books, QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        if (const auto id = parseFolderName(it.fileName()))
            ids.append(*id);
    }
    return ids;
}

// ------------------------------------------------------------------ index

std::vector<LibraryBookSummary> LibraryPersistence::loadIndex(bool sweep)
{
    std::vector<LibraryBookSummary> books = readIndexAndJournal(sweep);
    // Room for the books added later, made here rather than on the window's
    // thread when the first of them comes.
    books.reserve(listCapacityFor(books.size()));
    return books;
}

std::vector<LibraryBookSummary> LibraryPersistence::readIndexAndJournal(bool sweep)
{
    std::lock_guard guard(m_mutex);
    // The book folders are listed while the index is read: in a large
    // library the two take about as long.
    QFuture<QList<QUuid>> folders;
    // Only a writer compares the list with the folders later, so a reader skips the listing.
    if (isWriter())
        folders = QtConcurrent::run([this] { return bookFolderIDs(); });
    // The task uses this, so it is waited for on every way out, including an exception while the
    // files are read.
    const auto listed = qScopeGuard([&folders] { folders.waitForFinished(); });
    std::vector<LibraryBookSummary> books;
    std::optional<std::vector<LibraryBookSummary>> fromIndex;
    // Stays false until m_listed matches an index on disk. While it is false, saveIndexLocked
    // cannot express a save as journal changes.
    m_listedKnown = false;
    // The journal is read before the index: should the writer (another
    // process) write the index whole in between, the new index already holds
    // what the journal read lists, and none of its changes are taken for it.
    const auto journalBytes = readLibraryFile(m_journal);
    const auto bytes = readLibraryFile(m_index);
    if (bytes)
        fromIndex = IndexFile::usableBooks(*bytes);
    const LibraryIndexJournal::Contents journal =
        journalBytes ? LibraryIndexJournal::decode(*journalBytes) : LibraryIndexJournal::Contents{};
    m_journalBytes = journalBytes ? journalBytes->size() : 0;
    // A damaged journal must not be appended to, since a new line could join onto a cut one.
    // Clearing the flag leads to a whole index write further down.
    m_journalWhole = journal.damaged == 0;
    if (journal.damaged > 0)
        logLine(QStringLiteral("%1 line(s) of index.journal cut short or damaged; passed over").arg(journal.damaged));
    if (fromIndex) {
        books = std::move(*fromIndex);
        m_generation = LibraryIndexJournal::generationOf(*bytes);
        m_indexBytes = bytes->size();
        LibraryIndexJournal::apply(books, journal.changes, m_generation);
        // Taken after the journal's changes are applied: later differences are worked out against
        // index and journal together, not against the index alone.
        m_listed = LibraryIndexJournal::listing(books);
        m_listedKnown = true;
    } else {
        std::optional<std::vector<LibraryBookSummary>> fromBackup;
        const auto bak = readLibraryFile(m_indexBak);
        if (bak)
            fromBackup = IndexFile::usableBooks(*bak);
        if (!fromBackup) {
            // Neither index file is usable, so the list comes from the book folders. That makes
            // reconcile unnecessary, and this branch returns before it.
            books = rebuildIndex();
            if (isWriter())
                saveIndexLocked(books);
            if (sweep)
                sweepLeftoversLocked();
            return books;
        }
        books = std::move(*fromBackup);
        // The backup with the changes recorded against it (kept beside it,
        // or not yet moved there), then those of the index that followed it.
        const int64_t generation = LibraryIndexJournal::generationOf(*bak);
        const auto previousBytes = readLibraryFile(m_journalBak);
        const LibraryIndexJournal::Contents previous =
            previousBytes ? LibraryIndexJournal::decode(*previousBytes) : LibraryIndexJournal::Contents{};
        int applied = LibraryIndexJournal::apply(books, previous.changes, generation)
            + LibraryIndexJournal::apply(books, journal.changes, generation);
        // Example: the backup has generation 7 and the lost index had 9. The journal begins with a
        // line saying that 9 follows 7, so its changes for 9 continue the list the backup and its
        // own journal have reached.
        if (const auto next = LibraryIndexJournal::successor(journal, generation))
            applied += LibraryIndexJournal::apply(books, journal.changes, *next);
        // With nothing applied, the list is exactly what the backup's bytes say, so they can serve
        // as index.json again and journalling goes on from their generation.
        if (applied == 0) {
            m_generation = generation;
            m_indexBytes = bak->size();
            m_listed = LibraryIndexJournal::listing(books);
            m_listedKnown = true;
            if (isWriter()) {
                try {
                    // If this copy fails, the listing still counts as known. Changes journalled
                    // for this generation are applied to the backup at the next load, by the
                    // second apply above.
                    m_files->writeFileAtomically(m_index, *bak);
                } catch (const LibraryFileError& e) {
                    logLine(QStringLiteral("index backup not copied back: %1").arg(e.message()));
                }
            }
        }
        // Otherwise the index is written whole below.
    }
    if (isWriter()) {
        // result() waits for the folder listing if it is still running.
        reconcile(books, folders.result());
        // The listing is unknown here when journal changes were applied to the backup. A
        // successful save inside reconcile sets m_listedKnown, so the list is then not written a
        // second time for that reason.
        if (!m_listedKnown || !m_journalWhole)
            saveIndexLocked(books);
        if (sweep)
            sweepLeftoversLocked();
    }
    return books;
}

// Makes the list and the folders agree in both directions: rows without a record go, and folders
// with a usable or damaged record that no row names are added. Rows that stay keep their order,
// and additions come after them.
void LibraryPersistence::reconcile(std::vector<LibraryBookSummary>& books, const QList<QUuid>& folderIDs)
{
    QSet<QUuid> listed;
    for (const auto& s : books)
        listed.insert(s.id);
    bool changed = false;

    // Rows whose book folder holds no record at all (looked for in parts at once).
    std::vector<char> recorded(books.size());
    const QString booksPrefix = m_books + u'/';
    // Each part writes only its own elements of recorded. Separate char elements can be written
    // from several threads at once; the packed bits of a vector<bool> could not.
    InParts::run(qsizetype(books.size()), 1000, [&](qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < to; ++i) {
            const QString folder = booksPrefix + canonical(books[size_t(i)].id) + u'/';
            // A quarantined record counts as well, so a damaged book stays in the list instead of
            // vanishing from it.
            recorded[size_t(i)] = QFileInfo::exists(folder + kBookRecord) || QFileInfo::exists(folder + kCorruptRecord);
        }
    });
    std::vector<LibraryBookSummary> kept;
    kept.reserve(books.size());
    for (size_t i = 0; i < books.size(); ++i) {
        auto& s = books[i];
        if (recorded[i]) {
            kept.push_back(std::move(s));
        } else {
            logLine(QStringLiteral("index lists %1 but its folder holds no record; dropped").arg(canonical(s.id)));
            changed = true;
        }
    }
    // Book folders the index does not list (a save interrupted before the index).
    for (const QUuid& id : folderIDs) {
        if (listed.contains(id))
            continue;
        auto summary = rebuiltEntry(id);
        // The id inside the record has to match the folder's name. A book folder copied under
        // another UUID would otherwise list the same book twice.
        if (!summary || summary->id != id || listed.contains(summary->id))
            continue;
        logLine(QStringLiteral("book %1 was missing from the index; added").arg(canonical(id)));
        listed.insert(id);
        kept.push_back(*summary);
        changed = true;
    }
    books = std::move(kept);
    // The returned message is not used: a failed save has been logged, and the load goes on with
    // the corrected list in memory.
    if (changed)
        saveIndexLocked(books);
}

void LibraryPersistence::sweepLeftovers()
{
    std::lock_guard guard(m_mutex);
    sweepLeftoversLocked();
}

namespace {

// Saves cut short leave their hidden temporary beside the record they were
// replacing (".index.json.tmp-…", ".book.json.tmp-…", ".cover.jpg.tmp-…").
// Only the writer saves, and it holds the lock, and every save renames its
// temporary before its executor job ends, so any such file is a dead writer's.
bool isLeftoverTemporary(const QFileInfo& file)
{
    // Matches a leading dot and ".tmp-" with exactly eight lower-case hex digits, as in
    // ".book.json.tmp-0a1b2c3d". A name with seven digits or without the dot is left alone.
    static const QRegularExpression temporaryName(QStringLiteral("^\\..+\\.tmp-[0-9a-f]{8}$"));
    return temporaryName.match(file.fileName()).hasMatch() && !file.isSymLink();
}

void logRemovedTemporaries(int removed)
{
    if (removed > 0)
        logLine(QStringLiteral("removed %1 temporary file(s) of interrupted saves").arg(removed));
}

} // namespace

// The progress of one sweep, shared by the jobs that carry it out. next is the index of the first
// folder not yet swept, and done finishes once, after the last portion or on closing.
struct LibraryPersistence::SweepRun {
    QStringList folders;
    qsizetype next = 0;
    int removed = 0;
    QPromise<void> done;
};

// Sweeps the top level of the root and of the Books folder, and returns the folders below them for
// a deeper pass. Temporaries removed here are added to removed.
QStringList LibraryPersistence::sweepTopLocked(int& removed)
{
    QStringList folders;
    const QDir books(m_books);
    QStringList trash;
    for (QDirIterator it(m_books, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot); it.hasNext();) {
        it.next();
        if (it.fileName().startsWith(kTrashPrefix))
            trash.append(it.fileName());
    }
    // Trash goes first, so that the listing below does not return folders that are about to
    // disappear.
    for (const QString& name : trash)
        m_files->removeItem(books.filePath(name));
    const QString booksPath = books.absolutePath();
    for (const QString& top : {m_root, m_books}) {
        // One entry at a time: a library of 50,000 books lists 50,000 folders here.
        QDirIterator it(top, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        while (it.hasNext()) {
            it.next();
            const QFileInfo entry = it.fileInfo();
            if (entry.isDir() && !entry.isSymLink()) {
                // Books is itself an entry of the root. Returned as a folder to sweep, it would be
                // walked with every book inside it, and each book would then be walked again by
                // its own entry.
                if (const QString path = entry.absoluteFilePath(); path != booksPath)
                    folders.append(path);
            } else if (entry.isFile() && isLeftoverTemporary(entry) && m_files->removeItem(entry.absoluteFilePath())) {
                ++removed;
            }
        }
    }
    return folders;
}

int LibraryPersistence::sweepFolderLocked(const QString& folder)
{
    int removed = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (isLeftoverTemporary(it.fileInfo()) && m_files->removeItem(path))
            ++removed;
    }
    return removed;
}

void LibraryPersistence::sweepLeftoversLocked()
{
    if (!isWriter())
        return;
    int removed = 0;
    for (const QString& folder : sweepTopLocked(removed))
        removed += sweepFolderLocked(folder);
    logRemovedTemporaries(removed);
}

// Runs the sweep as a chain of executor jobs that let go of m_mutex in between, so other calls
// wait for a portion and not for the whole sweep. With 2,500 folders and 100 per portion there are
// 25 jobs; the first one also does the top level.
QFuture<void> LibraryPersistence::sweepLeftoversInPortions(int foldersPerPortion)
{
    auto run = std::make_shared<SweepRun>();
    run->done.start();
    QFuture<void> future = run->done.future();
    m_executor.run([this, run, foldersPerPortion] {
        std::lock_guard guard(m_mutex);
        if (isWriter() && !m_closing)
            run->folders = sweepTopLocked(run->removed);
        // A portion of zero folders would never move next forward and would queue itself without
        // end, hence the minimum of 1.
        sweepPortion(run, std::max(1, foldersPerPortion));
    });
    return future;
}

// Runs on the executor: one portion, then the next is queued behind what
// was queued meanwhile.
void LibraryPersistence::sweepPortion(std::shared_ptr<SweepRun> run, int foldersPerPortion)
{
    {
        std::lock_guard guard(m_mutex);
        // With 250 folders and 100 per portion, end is 100, then 200, then 250.
        const qsizetype end = std::min(run->folders.size(), run->next + foldersPerPortion);
        for (; run->next < end && !m_closing; ++run->next)
            run->removed += sweepFolderLocked(run->folders[run->next]);
    }
    // run is read here without the lock. The next job is queued only from this point, so no two
    // jobs of one sweep use it at the same time.
    if (run->next < run->folders.size() && !m_closing) {
        m_executor.run([this, run, foldersPerPortion] { sweepPortion(run, foldersPerPortion); });
        return;
    }
    logRemovedTemporaries(run->removed);
    // Also reached when closing with folders left over, so that nobody waits forever. A finished
    // future therefore does not prove a complete sweep.
    run->done.finish();
}

std::optional<QString> LibraryPersistence::saveIndex(const std::vector<LibraryBookSummary>& summaries)
{
    std::lock_guard guard(m_mutex);
    return saveIndexLocked(summaries);
}

void LibraryPersistence::setJournalLimit(qint64 bytes)
{
    std::lock_guard guard(m_mutex);
    m_journalLimit = bytes;
}

qint64 LibraryPersistence::journalLimitLocked() const
{
    // Zero turns the journal off and a negative value selects the computed limit. A 1 MiB index
    // allows 262,144 bytes of journal; a 100 KiB index would give 25 KiB and gets the floor of 64
    // KiB instead.
    return m_journalLimit >= 0 ? m_journalLimit : std::max<qint64>(64 * 1024, m_indexBytes / 4);
}

// Returns nullopt on success and a message on failure, without letting file or encoding errors
// out. It tries the cheapest way first: no write for an unchanged list, then an append to the
// journal, then the whole index.
std::optional<QString> LibraryPersistence::saveIndexLocked(const std::vector<LibraryBookSummary>& summaries)
{
    increment(m_saveIndexCalls);
    if (!isWriter())
        return PersistenceError::readOnly(m_folderNotWritable).description();
    try {
        std::optional<int64_t> follows;
        // A journal line belongs to one index generation. An unknown listing, a journal with a
        // damaged line or an index without a number therefore rules out an append, and the index
        // is written whole.
        if (m_listedKnown && m_journalWhole && m_generation > 0) {
            if (auto difference = LibraryIndexJournal::difference(m_listed, summaries, m_generation)) {
                const auto& changes = difference->changes;
                if (changes.empty())
                    return std::nullopt; // the index already lists them so
                QByteArray lines;
                for (const auto& change : changes)
                    lines += LibraryIndexJournal::encode(change);
                const qint64 limit = journalLimitLocked();
                // Past the limit the changes still go to the journal first:
                // the index replaced then becomes the backup with a journal
                // that lists all the new index lists.
                if (limit > 0) {
                    try {
                        m_files->appendToFile(m_journal, lines);
                        m_journalBytes += lines.size();
                        // With a limit of 65,536 and 65,000 bytes already there, 400 more end the
                        // save here. With 600 more the lines are still recorded, but the total of
                        // 65,600 leads on to a whole index write.
                        if (m_journalBytes <= limit) {
                            m_listed = std::move(difference->listed);
                            return std::nullopt;
                        }
                        // Set only after the append succeeded, so it also says that the old
                        // journal now reaches the new list without a gap.
                        follows = m_generation;
                    } catch (const LibraryFileError& e) {
                        logLine(QStringLiteral("index change not recorded: %1").arg(e.message()));
                        m_journalWhole = false; // its end may be cut short now
                    }
                }
            }
        }
        // These bytes serve twice: for the comparison below, and as the backup's content where no
        // second name can be given to the file.
        const std::optional<QByteArray> previous = readLibraryFile(m_index);
        if (!m_listedKnown && previous) {
            // An index that already reads so, with no change recorded
            // against it, is not written again, nor its backup.
            IndexFile same;
            same.books = summaries;
            const int64_t generation = LibraryIndexJournal::generationOf(*previous);
            // The candidate takes over the number found on disk; with another number the bytes
            // would differ even for identical books.
            if (generation > 0)
                same.generation = generation;
            const auto journal = readLibraryFile(m_journal);
            // Equal bytes are not enough. Journal lines that apply to this generation would change
            // the list at the next load, so a single one of them forces a whole write.
            if (LibraryJson::serialize(same.toJson()) == *previous
                && (generation == 0 || !journal
                    || LibraryIndexJournal::apply(same.books, LibraryIndexJournal::decode(*journal).changes, generation) == 0)) {
                m_listed = LibraryIndexJournal::listing(summaries);
                m_listedKnown = true;
                m_generation = generation;
                m_indexBytes = previous->size();
                m_journalBytes = journal ? journal->size() : 0;
                m_journalWhole = !journal || LibraryIndexJournal::decode(*journal).damaged == 0;
                return std::nullopt;
            }
        }
        writeWholeIndexLocked(summaries, previous, follows);
    } catch (const std::exception& e) {
        const QString message = QString::fromUtf8(e.what());
        logLine(QStringLiteral("index not saved: %1").arg(message));
        return message;
    }
    return std::nullopt;
}

// Replaces the index first, then updates the fields that describe it, then moves the journal
// aside. If writing the index throws, those fields still describe the index that was known before.
void LibraryPersistence::writeWholeIndexLocked(const std::vector<LibraryBookSummary>& summaries,
                                               const std::optional<QByteArray>& previous,
                                               std::optional<int64_t> follows)
{
    IndexFile file;
    file.books = summaries;
    // Any number other than the one replaced; a journal of an index written
    // before by another instance or version is not taken for this one's.
    int64_t generation = 0;
    // The mask keeps the number within 53 bits, where a double holds every integer exactly, so a
    // JSON reader that uses doubles gets it unchanged. Zero is drawn again because it stands for
    // an index without a number.
    while (generation == 0 || generation == m_generation)
        generation = int64_t(QRandomGenerator::global()->generate64() & ((int64_t(1) << 53) - 1));
    file.generation = generation;
    const QByteArray bytes = LibraryJson::serialize(file.toJson());
    replaceKeepingPrevious(m_index, m_indexBak, bytes, previous);
    m_generation = generation;
    m_indexBytes = bytes.size();
    m_listed = LibraryIndexJournal::listing(summaries);
    m_listedKnown = true;
    // The changes recorded against the index just replaced stay with it, now
    // the backup. Should they not move, they are passed over as another
    // index's.
    const bool journalThere = QFileInfo::exists(m_journal);
    // If the process stops before this move, the backup's changes are still in index.journal. A
    // load from the backup reads both journals and picks the lines by generation.
    const bool moved = journalThere && m_files->moveItem(m_journal, m_journalBak);
    // After a failed move the old lines are still in the file, so their bytes go on counting
    // towards the limit.
    if (!journalThere || moved) {
        m_journalBytes = 0;
        m_journalWhole = true;
    }
    // Without follows, the moved journal may lack the last changes, and a line linking the two
    // generations would hide that gap.
    if (moved && follows) {
        // Should the new index be lost, the backup and its journal are taken
        // on with this journal's changes.
        LibraryIndexJournal::Change line;
        line.kind = LibraryIndexJournal::Change::Kind::follows;
        line.generation = generation;
        line.follows = *follows;
        const QByteArray bytes = LibraryIndexJournal::encode(line);
        try {
            m_files->appendToFile(m_journal, bytes);
            m_journalBytes = bytes.size();
        } catch (const LibraryFileError&) {
            m_journalWhole = false;
        }
    }
}

void LibraryPersistence::replaceKeepingPrevious(const QString& path, const QString& backup, const QByteArray& bytes,
                                                const std::optional<QByteArray>& previous)
{
    // The former file becomes the backup by a second name (the new content
    // then replaces the first name by a rename): one file's worth of writing
    // per save. Only where the file system keeps no second names are its
    // bytes written out.
    if (previous && !m_files->linkItem(path, backup)) {
        try {
            m_files->writeFileAtomically(backup, *previous);
        } catch (const LibraryFileError&) {
            // The backup stays as it was; the save goes on.
        }
    }
    // The replacement has to be a rename. After linkItem both names are one file, and writing into
    // it in place would change the backup too. Until the rename, either name still reads as the
    // former content.
    m_files->writeFileAtomically(path, bytes);
}

namespace {

QByteArray recordDigest(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// Absent and undecodable bytes both give nullopt, so callers need a single check before they use a
// copy.
std::optional<StoredBook> decodedOrNothing(const std::optional<QByteArray>& bytes)
{
    if (!bytes)
        return std::nullopt;
    try {
        return StoredBook::decode(*bytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

void LibraryPersistence::writeRecordLocked(const QUuid& book, const QByteArray& record)
{
    const QString path = bookRecordURL(book);
    const std::optional<QByteArray> previous = readLibraryFile(path);
    const QByteArray written = recordDigest(record);
    // Rewriting identical bytes would also turn the current record into its own backup and lose
    // the older copy.
    if (previous == record) {
        m_soundRecords.insert(book, written);
        return; // a record that reads as it would be written stays as it is
    }
    // A damaged record never takes the place of the good copy kept beside it.
    const auto sound = m_soundRecords.constFind(book);
    // The former record becomes the backup if its digest matches the one noted when it was last
    // read or written here, or else if it decodes. The digest spares decoding the whole record
    // again at every save.
    const bool keep = previous
        && ((sound != m_soundRecords.cend() && *sound == recordDigest(*previous))
            || decodedOrNothing(previous).has_value());
    // Dropped before the write and noted again only after it, so a write that throws leaves no
    // digest behind. keep is computed earlier because the removal makes the iterator sound
    // unusable.
    m_soundRecords.remove(book);
    replaceKeepingPrevious(path, QDir(bookFolder(book)).filePath(kPreviousRecord), record,
                           keep ? previous : std::nullopt);
    m_soundRecords.insert(book, written);
}

// Tries book.json.bak for a record that does not decode. Without a usable copy it returns nullopt
// and changes nothing, and the caller decides what becomes of the damaged file. A reader gets the
// copy's content while the files stay as they are.
std::optional<StoredBook> LibraryPersistence::previousRecordLocked(const QUuid& book, const QString& damage)
{
    const QString backup = QDir(bookFolder(book)).filePath(kPreviousRecord);
    const auto bytes = readLibraryFile(backup);
    auto stored = decodedOrNothing(bytes);
    if (!stored)
        return std::nullopt;
    logLine(QStringLiteral("record of %1 is damaged (%2) \u2014 its previous copy, book.json.bak, was taken back")
                .arg(canonical(book), damage));
    const QDir folder(bookFolder(book));
    // Both times are read before the files are touched; afterwards book.json would carry the time
    // of the restore instead of that of the damaged save.
    const QDateTime damagedAt = QFileInfo(folder.filePath(kBookRecord)).lastModified();
    const QDateTime copyAt = QFileInfo(backup).lastModified();
    QString keptAs = folder.filePath(kBookRecord);
    if (isWriter()) {
        quarantineLocked(book);
        // Checks that the move really took place. If book.json is still there, the notice goes on
        // naming that path, not an older book.json.corrupt.
        if (QFileInfo::exists(folder.filePath(kCorruptRecord)) && !QFileInfo::exists(folder.filePath(kBookRecord)))
            keptAs = folder.filePath(kCorruptRecord);
        try {
            // If this write fails, the decoded copy is still returned and the backup is still in
            // place, so the book opens and a later read can try again.
            m_files->writeFileAtomically(bookRecordURL(book), *bytes);
        } catch (const LibraryFileError& e) {
            logLine(QStringLiteral("previous copy of %1 not put back: %2").arg(canonical(book), e.message()));
        }
    }
    tellRecovered(book, *stored, copyAt, damagedAt, keptAs);
    return stored;
}

void LibraryPersistence::tellRecovered(const QUuid& book, const StoredBook& copy, const QDateTime& copyAt, const QDateTime& damagedAt,
                                       const QString& keptAs)
{
    const QString title = copy.state.metadata.title.value_or(QString()).trimmed();
    const qsizetype chapters = copy.state.bookmarks.size();
    RecoveryNotices::post(
        {bookRecordURL(book),
         [title, chapters, copyAt, damagedAt] {
             // Runs when the notice's text is asked for. It holds copies of the title, the count
             // and the dates, so it uses the language set at that moment and does not depend on
             // this object.
             const QLocale locale(Localization::shared().language());
             return Localization::text(
                        "recovery.book.restored",
                        "The library's record of \u201C%1$@\u201D was damaged. It was restored from its copy of "
                        "%2$@; what was changed after that, up to %3$@, is lost.",
                        "Start alert line: a book's damaged record came back from the copy kept before its last "
                        "save; %1$@ the book's title, %2$@ when the copy was saved, %3$@ when the damaged record was "
                        "saved")
                 .replace(QStringLiteral("%1$@"),
                          title.isEmpty() ? Localization::text("library.sidebar.untitled", "Untitled Book") : title)
                 .replace(QStringLiteral("%2$@"), locale.toString(copyAt, QLocale::ShortFormat))
                 .replace(QStringLiteral("%3$@"), locale.toString(damagedAt, QLocale::ShortFormat))
                 + QLatin1Char(' ')
                 + Localization::plural("recovery.book.restored.chapters", chapters,
                                        "The restored book has %d chapter.", "The restored book has %d chapters.",
                                        "Start alert line after a book came back from its copy: how many chapters "
                                        "it has now")
                       .replace(QStringLiteral("%d"), Localization::number(chapters));
         },
         keptAs});
}

void LibraryPersistence::tellUnreadable(const QUuid& book)
{
    const QString corrupt = QDir(bookFolder(book)).filePath(kCorruptRecord);
    // The last argument names the quarantined file when there is one. A reader moves nothing
    // aside, so there the damaged record may still be book.json.
    RecoveryNotices::post({bookRecordURL(book),
                           [] {
                               return Localization::text("recovery.book.unreadable",
                                                         "The library's record of a book was damaged, and no earlier "
                                                         "copy of it could be read. The book is listed as needing "
                                                         "attention.",
                                                         "Start alert line: a book's record is damaged and has no "
                                                         "usable copy");
                           },
                           QFileInfo::exists(corrupt) ? corrupt : bookRecordURL(book)});
}

std::vector<LibraryBookSummary> LibraryPersistence::rebuildIndex()
{
    // readIndexAndJournal calls this with m_mutex already held, so the mutex has to be one that
    // its own thread can lock again.
    std::lock_guard guard(m_mutex);
    std::vector<LibraryBookSummary> books;
    if (!QFileInfo(m_books).isDir())
        return books;
    for (const QUuid& id : bookFolderIDs())
        if (auto summary = rebuiltEntry(id))
            books.push_back(*summary);
    return books;
}

// Gives a summary from the record or its previous copy, a placeholder for a record that is there
// but cannot be used, and nullopt for a folder holding neither book.json nor book.json.corrupt.
// Callers leave such a folder out of the list.
std::optional<LibraryBookSummary> LibraryPersistence::rebuiltEntry(const QUuid& folderID)
{
    const QDir folder(bookFolder(folderID));
    const auto bytes = readLibraryFile(folder.filePath(kBookRecord));
    if (bytes) {
        try {
            const StoredBook stored = StoredBook::decode(*bytes);
            return LibrarySummaryBuilder::summary(stored.state, stored.assetRefs,
                                                  QFileInfo::exists(QDir(folder.filePath(kAssets)).filePath(kThumb)));
        } catch (const PersistenceError&) {
            // A newer version's record: listed for attention, left in place.
            return placeholderSummary(folderID);
        } catch (const std::exception& e) {
            if (const auto previous = previousRecordLocked(folderID, QString::fromUtf8(e.what())))
                return LibrarySummaryBuilder::summary(previous->state, previous->assetRefs,
                                                      QFileInfo::exists(QDir(folder.filePath(kAssets)).filePath(kThumb)));
            if (isWriter())
                quarantineLocked(folderID);
            tellUnreadable(folderID);
            return placeholderSummary(folderID);
        }
    }
    // Nothing could be read, yet a name is there: either book.json cannot be opened or only the
    // quarantined record is left.
    if (folder.exists(kBookRecord) || folder.exists(kCorruptRecord))
        return placeholderSummary(folderID);
    return std::nullopt;
}

LibraryBookSummary LibraryPersistence::placeholderSummary(const QUuid& book)
{
    // Some file systems record no creation time, which makes birthTime invalid; the current time
    // stands in.
    QDateTime date = QFileInfo(bookFolder(book)).birthTime();
    if (!date.isValid())
        date = LibraryJson::now();
    // Cut to whole seconds, the precision of a stored date, so the summary equals itself after a
    // round trip through the index.
    date = QDateTime::fromSecsSinceEpoch(date.toSecsSinceEpoch(), Qt::UTC);
    LibraryBookSummary s;
    s.id = book;
    s.revision = 0;
    s.builtRevision = 0;
    s.createdAt = date;
    s.editedAt = date;
    s.hasThumb = false;
    s.needsAttention = true;
    return s;
}

std::optional<LibraryPersistence::DerivedSummary> LibraryPersistence::summaryForBook(const QUuid& book)
{
    std::lock_guard guard(m_mutex);
    const auto bytes = readLibraryFile(bookRecordURL(book));
    if (!bytes)
        return std::nullopt;
    try {
        StoredBook stored;
        try {
            stored = StoredBook::decode(*bytes);
        } catch (const PersistenceError&) {
            // Passed on so that the handler below does not treat a newer record as damaged and put
            // an older copy in its place.
            throw;
        } catch (const std::exception& e) {
            // Recovery from the copy works as in a normal read. When there is no usable copy,
            // though, this call gives nullopt and does not quarantine the record.
            auto previous = previousRecordLocked(book, QString::fromUtf8(e.what()));
            if (!previous)
                throw;
            stored = std::move(*previous);
        }
        return DerivedSummary{LibrarySummaryBuilder::sourceFormats(stored.state.bookmarks),
                              LibrarySummaryBuilder::hasArtwork(stored.state.metadata, stored.assetRefs),
                              LibrarySummaryBuilder::missingTags(stored.state.metadata),
                              Bookmark::totalDuration(stored.state.bookmarks)};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// ------------------------------------------------------------------ books

StoredBook LibraryPersistence::readStoredLocked(const QUuid& book)
{
    const auto bytes = readLibraryFile(bookRecordURL(book));
    if (!bytes)
        throw PersistenceError::bookNotFound(book);
    try {
        StoredBook stored = StoredBook::decode(*bytes);
        // Noted so that the next writeRecordLocked can keep these bytes as the backup without
        // decoding them again.
        m_soundRecords.insert(book, recordDigest(*bytes));
        return stored;
    } catch (const PersistenceError&) {
        throw; // newer schema: the file stays
    } catch (const std::exception& e) {
        if (auto previous = previousRecordLocked(book, QString::fromUtf8(e.what())))
            return std::move(*previous);
        logLine(QStringLiteral("record of %1 cannot be decoded: %2").arg(canonical(book), QString::fromUtf8(e.what())));
        // Moved aside before the notice is posted, because tellUnreadable looks for
        // book.json.corrupt to name it. Once the move has succeeded, a further read of this book
        // reports bookNotFound, as book.json is gone.
        quarantineLocked(book);
        tellUnreadable(book);
        throw PersistenceError::quarantined(book);
    }
}

BookStateDTO LibraryPersistence::readBook(const QUuid& book)
{
    std::lock_guard guard(m_mutex);
    // The lock is held until the assets are read too. A save on another thread could otherwise
    // remove files this record still names.
    const StoredBook stored = readStoredLocked(book);
    const QDir assets(assetsURL(book));
    return LibraryAssetStore::restoreAssets(stored.state, stored.assetRefs,
                                            [&](const QString& name) { return readLibraryFile(assets.filePath(name)); });
}

void LibraryPersistence::updateBuildRecord(const QUuid& book, const BuildRecord& record)
{
    std::lock_guard guard(m_mutex);
    requireWriter();
    // Read, changed and written under one lock, so no other save of this object falls in between.
    // The asset references pass through untouched, and no asset file is loaded.
    StoredBook stored = readStoredLocked(book);
    stored.state.lastBuild = record;
    stored.state.builtRevision = record.builtRevision;
    writeRecordLocked(book, stored.encode());
}

// Saves one book and returns whether it has a thumbnail afterwards. It throws on an instance
// without the lock, though the call has been counted by then.
bool LibraryPersistence::writeBook(const BookStateDTO& state)
{
    std::lock_guard guard(m_mutex);
    increment(m_writeBookCalls);
    requireWriter();
    const QUuid book = state.id;
    const QDir assets(assetsURL(book));
    m_files->createFolder(assets.path());

    auto [stripped, files, refs] = LibraryAssetStore::extractAssets(state);
    StoredBook stored{StoredBook::currentSchemaVersion, std::move(stripped), std::move(refs)};
    const QByteArray record = stored.encode(); // an unwritable record fails before anything is written

    // Assets are written before the record that names them, and unused ones are removed only after
    // it. If the save stops anywhere in between, book.json names files that are on disk.
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        const QString path = assets.filePath(it.key());
        if (QFileInfo::exists(path))
            continue; // the name stands for the content
        m_files->writeFileAtomically(path, it.value());
    }
    writeRecordLocked(book, record);

    QSet<QString> keep;
    for (const QString& name : stored.assetRefs)
        keep.insert(name);
    writeAssetsLocked(book, keep);
    const auto coverName = stored.assetRefs.contains(LibraryAssetStore::coverKey())
        ? std::optional<QString>(stored.assetRefs.value(LibraryAssetStore::coverKey()))
        : std::nullopt;
    return writeThumbnailLocked(book, state.metadata.artworkData, coverName);
}

void LibraryPersistence::writeAssets(const QUuid& book, const QSet<QString>& namesToKeep)
{
    std::lock_guard guard(m_mutex);
    writeAssetsLocked(book, namesToKeep);
}

// Writes nothing: it removes what the assets folder holds beyond the given names, the thumbnail
// and its marker. An empty set therefore clears out every other asset.
void LibraryPersistence::writeAssetsLocked(const QUuid& book, const QSet<QString>& namesToKeep)
{
    if (!isWriter())
        return;
    const QDir assets(assetsURL(book));
    if (!assets.exists())
        return;
    // Hidden and system entries are included, so temporaries of interrupted saves are removed here
    // too.
    const QStringList entries = assets.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : entries) {
        if (namesToKeep.contains(name) || name == kThumb || name == kThumbSource)
            continue;
        m_files->removeItem(assets.filePath(name));
    }
}

bool LibraryPersistence::writeThumbnail(const QUuid& book, const std::optional<QByteArray>& cover,
                                        const std::optional<QString>& coverName)
{
    std::lock_guard guard(m_mutex);
    return writeThumbnailLocked(book, cover, coverName);
}

// The result tells whether thumb.jpg exists, not whether it was made by this call. A cover that
// cannot be turned into a JPEG, or a failed write, leaves the earlier thumbnail in use.
bool LibraryPersistence::writeThumbnailLocked(const QUuid& book, const std::optional<QByteArray>& cover,
                                              const std::optional<QString>& coverName)
{
    const QDir assets(assetsURL(book));
    const QString thumb = assets.filePath(kThumb);
    const QString marker = assets.filePath(kThumbSource);
    if (!isWriter())
        return QFileInfo::exists(thumb);
    // A thumbnail needs both the picture and its asset name; without either, the old files go, so
    // that a removed cover is no longer shown.
    if (!cover || !coverName) {
        m_files->removeItem(thumb);
        m_files->removeItem(marker);
        return false;
    }
    // Asset names stand for their content, so a marker with the same name means the same picture
    // and the scaling can be skipped.
    if (const auto recorded = readLibraryFile(marker, 4096);
        recorded && QString::fromUtf8(*recorded) == *coverName && QFileInfo::exists(thumb))
        return true;
    const auto jpeg = LibraryThumbnail::jpegData(*cover);
    if (!jpeg)
        return QFileInfo::exists(thumb);
    try {
        m_files->writeFileAtomically(thumb, *jpeg);
    } catch (const LibraryFileError&) {
        return QFileInfo::exists(thumb);
    }
    try {
        // Written after the thumbnail. If it is missing or out of date, the next call just makes
        // the thumbnail again; in the opposite order a failed thumbnail write would leave an old
        // picture marked as current.
        m_files->writeFileAtomically(marker, coverName->toUtf8());
    } catch (const LibraryFileError&) {
    }
    return true;
}

void LibraryPersistence::quarantineBook(const QUuid& book)
{
    std::lock_guard guard(m_mutex);
    quarantineLocked(book);
}

void LibraryPersistence::quarantineLocked(const QUuid& book)
{
    if (!isWriter())
        return;
    const QDir folder(bookFolder(book));
    // Checked before the removal below, so a second call without a record does not delete the
    // quarantined copy.
    if (!folder.exists(kBookRecord))
        return;
    // One damaged record is kept per book, the latest; the earlier one makes room for the move.
    m_files->removeItem(folder.filePath(kCorruptRecord));
    if (m_files->moveItem(folder.filePath(kBookRecord), folder.filePath(kCorruptRecord)))
        logLine(QStringLiteral("record of %1 moved aside to book.json.corrupt").arg(canonical(book)));
}

void LibraryPersistence::deleteBook(const QUuid& book)
{
    std::lock_guard guard(m_mutex);
    if (!isWriter())
        return;
    const QString folder = bookFolder(book);
    if (!QFileInfo(folder).isDir())
        return;
    // One rename takes the whole book out of sight; the removal that follows
    // may be interrupted without leaving a record whose assets are gone.
    const QString trash = QDir(m_books).filePath(
        kTrashPrefix + canonical(book) + u'-' + QString::number(QRandomGenerator::global()->generate(), 16));
    // If the rename fails, the folder is removed where it stands. A trash folder left by an
    // interruption is not taken for a book, as its name is no plain UUID, and sweepTopLocked
    // removes it later.
    if (m_files->moveItem(folder, trash))
        m_files->removeItem(trash);
    else
        m_files->removeItem(folder);
}

// ------------------------------------------------------------------ sources

void LibraryPersistence::writeSourceBookmarks(const QUuid& book, const QList<QUrl>& urls)
{
    std::lock_guard guard(m_mutex);
    // An empty list is a no-op that keeps the stored bookmarks. It comes before the writer check,
    // so a reader may pass one without an exception.
    if (urls.isEmpty())
        return;
    requireWriter();
    // The book may not have been saved yet. A folder that holds bookmarks but no record gets no
    // entry from rebuiltEntry and stays out of the list.
    m_files->createFolder(bookFolder(book));
    BookmarkVault::Persisted persisted;
    for (const QUrl& url : urls) {
        QString error;
        const auto bookmark = BookmarkVault::makeBookmark(url, &error);
        // One source without a bookmark ends the call before anything is written, so the stored
        // file keeps its former entries instead of a partial set.
        if (!bookmark)
            throw BookmarkVaultError(error.toStdString());
        persisted.entries.append(BookmarkVault::Entry{url.toLocalFile(), *bookmark});
    }
    m_files->writeFileAtomically(vault(book).fileURL(), persisted.encode());
}

void LibraryPersistence::addSourceBookmarks(const QUuid& book, const QList<QUrl>& urls)
{
    std::lock_guard guard(m_mutex);
    if (urls.isEmpty())
        return;
    requireWriter();
    m_files->createFolder(bookFolder(book));
    // Unlike writeSourceBookmarks, this does not build a fresh set of entries here but hands the
    // URLs to the book's vault.
    vault(book).addSources(urls);
}

void LibraryPersistence::stopAccessingSources(const QUuid&, const QList<QUrl>&)
{
    // Nothing to give back: files are reached by path.
}
