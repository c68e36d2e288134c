#pragma once
// Where the open book's state is saved outside library mode: the metadata
// snapshot file and the retired chapter session file.

#include "model/BookSnapshot.h"

#include <QString>

class MetadataPersistence {
public:
    virtual ~MetadataPersistence() = default;
    virtual void save(const BookSnapshot& snapshot) = 0;
    virtual void clear() = 0;
};

// "book_metadata_snapshot.json" in the application's data folder, written
// atomically; failures are dropped.
class FileMetadataPersistence : public MetadataPersistence {
public:
    // An empty folder means the application's data folder.
    explicit FileMetadataPersistence(QString folder = {});
    void save(const BookSnapshot& snapshot) override;
    void clear() override;
    QString filePath() const;

private:
    QString m_folder;
};

class SnapshotService {
public:
    virtual ~SnapshotService() = default;
    virtual void saveSnapshot() = 0;
    virtual void clearSnapshot() = 0;
};

// Saving does nothing; clearing removes an older "LastSession.json" from
// "<data folder>/Release/" and ignores every failure.
class DefaultBookmarksPersistence : public SnapshotService {
public:
    explicit DefaultBookmarksPersistence(QString fileName = QStringLiteral("LastSession.json"), QString folder = {});
    void saveSnapshot() override {}
    void clearSnapshot() override;
    QString filePath() const;

private:
    QString m_fileName;
    QString m_folder;
};
