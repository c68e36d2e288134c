#pragma once

// How every build puts a file under its final name. The build writes a
// hidden part file in the destination's own folder (the same file system),
// ".<name>.tolvane-part-<owner mark>-<id>.<ext>"; commit() syncs it, checks
// it and renames it over the final name in one step, then syncs the folder.
// Until that rename the final name holds either nothing or the previous file,
// as it was; a failure, a cancel or a destroyed part removes the part file.
// The part is remembered in the process's work area, so a kill leaves it to
// the next start's sweep.
//
// The name gives up only the file the build was to replace, as it was when
// the user started the build (or, when the caller recorded nothing, when the
// part was made): device, inode, size and modification time. It is looked at
// at the moment of the rename, which trades the two names in one step and
// trades them back when what came out is any other file. A file that came
// under the name since (another build finishing first, another program)
// stays as it is, the part takes the first free numbered name beside it in a
// step that never replaces anything, and the user is told.

#include "platform/FileContentIdentity.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class FileOperations;

class OutputPart {
public:
    // A part for `finalPath` (nothing is created until the build writes it).
    explicit OutputPart(const QString& finalPath);
    // A part for `finalPath` that may replace only `heldAtStart`, what the
    // name held when the user started the build (none: nothing there).
    OutputPart(const QString& finalPath, const std::optional<FileContentIdentity>& heldAtStart);
    ~OutputPart();
    OutputPart(const OutputPart&) = delete;
    OutputPart& operator=(const OutputPart&) = delete;

    const QString& path() const { return m_path; }
    QUrl url() const { return QUrl::fromLocalFile(m_path); }
    // Where the file goes; after a commit, where it went.
    const QString& finalPath() const { return m_finalPath; }
    bool committed() const { return m_committed; }

    // Syncs the part, checks that it is a whole file of its kind (an MP4
    // container must have its movie box) and renames it over the final name
    // (or beside it, see above).
    // Throws FileOperationError (or the check's error) and leaves the final
    // name as it was; the part is removed then.
    void commit();
    // The same for a copy of a file that was checked where it was built: it
    // is synced and put in place, not read again.
    void commitCopy();

    // The file-system calls the part makes (the standard ones unless set).
    void useFiles(FileOperations& files) { m_files = &files; }
    // What becomes of the file the part replaces: removed (the default), or
    // moved to the Trash through `files`, recorded where it was under its
    // own name; a Trash that refuses it leaves it beside the book under the
    // first free numbered name.
    void trashReplaced(FileOperations& files)
    {
        m_files = &files;
        m_trash = true;
    }
    // What became of the file the commit replaced.
    struct Replaced {
        enum class Fate { none, removed, trashed, keptBeside };
        Fate fate = Fate::none;
        QString keptAs; // keptBeside: where it lies
    };
    const Replaced& replaced() const { return m_replaced; }
    // Whether a commit beside the name tells the user itself (the default);
    // a caller with its own alert turns it off.
    void setTellsWhenBeside(bool tells) { m_tellsWhenBeside = tells; }
    // Syncs what the part holds to the disk (throws FileOperationError).
    void sync() const;
    // Removes what the build wrote so far; the part can be written again.
    void discardContent();
    // Removes the part for good (also done by the destructor unless committed).
    void abandon();

    // Whether a file name is a part file's, and whose (the owner mark).
    static bool isPartName(const QString& fileName);
    static QString ownerOf(const QString& fileName);
    // Removes the part files of `finalPath` in its folder whose owners are
    // gone; answers how many went.
    static int removeDeadParts(const QString& finalPath);

    // Puts several parts in place: all are synced and checked first, then
    // renamed one after another, so a failure before the renames leaves every
    // earlier file as it was.
    static void commitAll(const QList<OutputPart*>& parts);

    // Moves `from` under `to` while nothing is there, else under the first
    // free numbered name beside it ("Book 2.m4b"), each in a step that fails
    // rather than replace anything that comes there at the same moment.
    // Answers the path taken; throws FileOperationError (EEXIST when no name
    // is free).
    static QString moveToFreeName(const QString& from, const QString& to, FileOperations& files);

    // The one rule by which a build's file takes a name: `from` goes under
    // `to` in place of `replacing` only, the file the name held when the
    // build began (none: the name was free). Taken at the last moment: the
    // two names trade places in one step and trade back when what came out
    // is any other file (where the file system cannot trade names, what the
    // name holds is set aside into a hidden folder the journal names and
    // looked at there). Anything else under `to` stays as it is and `from`
    // goes under the first free numbered name beside it, in a step that never
    // replaces anything. When a file was replaced it lies under `from` after
    // the call, for the caller to dispose of. Throws FileOperationError.
    struct Placement {
        QString path;          // where `from` went
        bool replaced = false; // `from` now holds the file it replaced
    };
    static Placement place(const QString& from, const QString& to,
                           const std::optional<FileContentIdentity>& replacing, FileOperations& files);

    // A seam for tests that stop a build at a moment of the commit.
    // `partMade`: the part's name is set, nothing is written yet and the
    // final name not looked at.
    enum class Moment { partMade, beforeRename, afterRename };
    static void setMomentObserver(std::function<void(Moment, const QString& finalPath)> observer);

private:
    void setUp();
    void syncAndCheck();
    void syncAndCheck(bool readBack);
    void rename();

    // The part went beside a name that holds another file; tells the user.
    void toldBeside(const QString& wanted, const QString& placed);
    // The replaced file, now under the part's name, goes (see trashReplaced).
    void disposeReplaced(const QString& wanted);
    static Placement placeBySettingAside(const QString& from, const QString& to,
                                         const std::optional<FileContentIdentity>& replacing, FileOperations& files);
    FileOperations& files() const;

    QString m_finalPath;
    QString m_path;
    // What stood under the final name when the part was made.
    std::optional<FileContentIdentity> m_heldAtStart;
    QString m_token;
    FileOperations* m_files = nullptr;
    bool m_trash = false;
    Replaced m_replaced;
    bool m_tellsWhenBeside = true;
    bool m_committed = false;
};
