#pragma once

// Shared fixtures of the safe-replacement and in-place tests: private folders
// for the application's data and work folders, a running diagnostic-log
// session to read lines from, and a file-operations object that fails chosen
// calls.

#include "export/replace/AppFolders.h"
#include "export/replace/FileOperations.h"
#include "platform/ExportDiagnosticLogger.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace replace_test {

QByteArray readAll(const QString& path);
void writeAll(const QString& path, const QByteArray& bytes);

// Points the data folder, work folder and diagnostic log into one temporary
// folder and records a silent log session for the fixture's lifetime.
class ScopedAppFolders {
public:
    ScopedAppFolders();
    ~ScopedAppFolders();
    QString support() const { return m_dir.path() + QStringLiteral("/support"); }
    QString temp() const { return m_dir.path() + QStringLiteral("/work"); }
    QString recovered() const { return support() + QStringLiteral("/Release/RecoveredOriginals"); }
    QString backupsRoot() const { return support() + QStringLiteral("/Release/InPlaceBackups"); }
    QString scratch() const { return m_dir.path() + QStringLiteral("/scratch"); }
    // The log lines that begin with `prefix`.
    QStringList logLines(const QString& prefix) const;

private:
    QTemporaryDir m_dir;
};

// Fails the listed calls of the named operations ("replaceItem", "copyItem",
// "moveItem", "copyContents", "probeWritable", "createFile", "removeItem",
// "trashItem"); call numbers count from 1, 0 fails every call. A failing
// copyContents first damages its destination (a few bytes written), like a
// write cut off halfway. The failures carry EIO unless another code is set
// (ENOSPC for a full disk).
class FaultyFileOperations : public FileOperations {
public:
    void failCall(const QString& op, int nth = 0) { m_faults[op].insert(nth); }
    void setErrorCode(int code) { m_code = code; }
    int calls(const QString& op) const { return m_calls.value(op); }

    void replaceItem(const QString& destination, const QString& replacement) override;
    void copyItem(const QString& from, const QString& to) override;
    void moveItem(const QString& from, const QString& to) override;
    void linkItem(const QString& existing, const QString& link) override;
    void exchangeItems(const QString& a, const QString& b) override;
    void removeItem(const QString& path) override;
    void createFile(const QString& path, unsigned mode) override;
    void copyContents(const QString& destination, const QString& source, const CancellationToken* token) override;
    void probeWritable(const QString& path) override;
    void trashItem(const QString& path, const QString& originalPath = {}) override;

private:
    void maybeFail(const QString& op);
    QHash<QString, QSet<int>> m_faults;
    QHash<QString, int> m_calls;
    int m_code = 5; // EIO
};

// Where a file holding exactly `bytes` lies among the places that survive a
// crash and that the launch sweep knows: the destination itself, the rescued
// copies, or a parked restore copy in the work folder. Empty when none.
QString findOriginalBytes(const ScopedAppFolders& folders, const QString& destination, const QByteArray& bytes);

} // namespace replace_test
