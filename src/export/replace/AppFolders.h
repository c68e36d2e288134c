#pragma once

// The application's own folders used by safe replacement and the in-place
// update: the per-user data folder ("Application Support") and the private
// work folder that stands for the temporary directory. Work copies, parked
// restore copies and partial outputs live in the work folder (mode 0700, in
// the user's data area, never the shared /tmp), which the launch sweep cleans.

#include <QString>

class AppFolders {
public:
    // The per-user data folder of the application (created when missing).
    static QString applicationSupport();
    // applicationSupport() + "/Release".
    static QString releaseFolder();
    // The private work folder (created with mode 0700 when missing).
    static QString temporaryDirectory();

    // Tests point both folders somewhere else; an empty text restores the default.
    static void setApplicationSupportOverride(const QString& folder);
    static void setTemporaryDirectoryOverride(const QString& folder);
};
