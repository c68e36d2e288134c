#pragma once

// The user's own TMDB access key for the film and series lookup. It is kept
// in a file of its own in the application's data folder, readable and
// writable by the user alone (mode 0600), never in the preferences. The key
// is never written to a log; callers show only whether one is saved.

#include <QString>
#include <optional>

class TmdbKeyStore {
public:
    static constexpr const char* fileName = "tmdb-access-key";

    // A store in `dataFolder` (empty: the application's data folder).
    explicit TmdbKeyStore(QString dataFolder = {});

    QString filePath() const;

    // The saved key, trimmed; none when no key (or only blanks) is saved or
    // the file cannot be read.
    std::optional<QString> key() const;
    bool hasKey() const { return key().has_value(); }

    // Saves `key` (trimmed) in place of any earlier one; an empty key removes
    // the saved one. The file is written under a temporary name with mode
    // 0600 and renamed over the old one, so a failure keeps the old key.
    // False (with a reason in `error`, which never holds the key) on failure.
    bool save(const QString& key, QString* error = nullptr);
    // True when no key is saved afterwards.
    bool remove(QString* error = nullptr);

    // The form of a key the lookup accepts: 32 lower-case hexadecimal digits.
    static bool isWellFormed(const QString& key);

private:
    QString folder() const;

    QString m_dataFolder;
};
