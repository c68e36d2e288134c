#pragma once

// What an edit of a file takes away, kept in a file of its own so that the
// edited file can be put back as it was, byte for byte. Before each write,
// truncation or extension of the file, the bytes it replaces (and the length
// it changes) are added to the record; a rewrite of the whole file into a
// copy records how the old file is made again from the new one. Putting back
// undoes the steps newest first, so it passes back through every state the
// edit passed through, each of them a whole file. The record costs what the
// edit overwrites (a moov and the room it was written into), not the file.

#include "mp4/Mp4FileHandle.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>

class Mp4ChangeRecord {
public:
    // A failure to keep the record itself (its own file cannot be made or
    // written: a full disk where backups are kept, say): the book is left
    // as it was by the write that needed it.
    class Error : public Mp4FileError {
    public:
        using Mp4FileError::Mp4FileError;
    };

    // One piece of the old file as a rewrite leaves it: `length` bytes found
    // at `from` in the new file, or (with `from` below 0) the bytes themselves.
    struct Piece {
        qint64 length = 0;
        qint64 from = -1;
        QByteArray bytes;
    };

    // Starts the record of an edit of `book` in a new file at `recordPath`
    // (made exclusively, readable by its owner only), or in the empty file
    // taken for it there. Throws Mp4FileError.
    Mp4ChangeRecord(const QString& recordPath, const QString& book);
    Mp4ChangeRecord(const Mp4ChangeRecord&) = delete;
    Mp4ChangeRecord& operator=(const Mp4ChangeRecord&) = delete;

    const QString& path() const { return m_path; }
    const QString& book() const { return m_book; }

    // Before `length` bytes at `offset` of `file` (the book, open) are written.
    void beforeWrite(const Mp4FileHandle& file, qint64 offset, qint64 length);
    // Before `file` is cut (or grown) to `length` bytes.
    void beforeTruncate(const Mp4FileHandle& file, qint64 length);
    // Before the book is replaced by a rewritten copy: the book as it is now,
    // piece by piece, in terms of the copy.
    void beforeRewrite(const QList<Piece>& oldFile);
    // Makes what is recorded so far durable (before a write readers see).
    void sync();
    // The edit is over: the book as it is now is what putting back undoes.
    void finish();
    // Whether anything of the book was changed.
    bool isEmpty() const { return m_steps == 0; }

    // Whether the file at `path` is such a record.
    static bool isRecord(const QString& path);
    // Puts the book back as it was before the recorded edit, with its
    // modification time. Does nothing when it already is; throws
    // Mp4FileError when the record is damaged or unfinished, or when the
    // book was changed after the edit.
    static void restore(const QString& recordPath, const QString& book);

private:
    void append(const QByteArray& bytes);

    QString m_path;
    QString m_book;
    Mp4FileHandle m_file;
    qint64 m_recordSize = 0;
    qint64 m_bookSize = 0;   // the book's length as the recorded steps leave it
    int m_steps = 0;
};
