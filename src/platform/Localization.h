#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// Localised text: every user-visible string is looked up by a dotted key with
// an English default and a note for translators. English is built in (the
// defaults); other languages are string tables, "<lang>.json" files shipped
// beside the executable (read on first use) or registered at run time. A
// change of the active language is announced with languageChanged().
//
// A table is a JSON object of key -> text. A text with a count is an object
// of its plural forms under the language's plural categories ("one", "few",
// "many", "other"), chosen by ICU's plural rules for the count.
class Localization : public QObject {
    Q_OBJECT
public:
    static Localization& shared();

    // The text for `key` in the active language, or `englishDefault`.
    static QString text(const char* key, const char* englishDefault, const char* translatorNote = nullptr);
    static QString text(const QString& key, const QString& englishDefault, const QString& translatorNote = {});

    // The form of a count text for `count` in the active language, or the
    // English form ("one" for 1, else "other"). Placeholders stay in the text.
    static QString plural(const char* key, qint64 count, const char* englishOne, const char* englishOther,
                          const char* translatorNote = nullptr);

    // A number written as the active language writes it ("1,234", "1.234", "1 234");
    // English follows the system's regional format.
    static QString number(qint64 value);
    // A number with `decimals` digits after the separator, the same way but
    // without grouping ("12.1", "12,1", "1000").
    static QString decimal(double value, int decimals);
    // `text` between the active language's quotation marks: “…” in English,
    // «…» in Russian, „…“ in German, 「…」 in Japanese.
    static QString quoted(const QString& text);

    // While one lives, lookups on its thread give the English texts (a
    // Japanese menu takes the letters of the English items' mnemonics).
    class EnglishScope {
    public:
        EnglishScope();
        ~EnglishScope();
        EnglishScope(const EnglishScope&) = delete;
        EnglishScope& operator=(const EnglishScope&) = delete;

    private:
        bool m_before;
    };

    QString lookup(const QString& key, const QString& englishDefault) const;
    QString lookupPlural(const QString& key, qint64 count, const QString& englishOne,
                         const QString& englishOther) const;

    // The plural category ("zero", "one", "two", "few", "many" or "other") of
    // `count` in `languageCode`, and every category the language has.
    static QString pluralCategory(const QString& languageCode, qint64 count);
    static QStringList pluralCategories(const QString& languageCode);

    // Language code of the active table ("en" when none was chosen).
    QString language() const;
    void setLanguage(const QString& languageCode);

    // Adds or replaces a string table (key -> text) for a language. A count
    // text's forms are stored under "<key>#<category>".
    void registerTable(const QString& languageCode, const QHash<QString, QString>& table);
    // Reads the active language's table now if it was not read yet.
    void preload() const;
    // Loads every "<lang>.json" in `folder`; returns the languages loaded.
    QStringList loadTables(const QString& folder);
    // Reads one table file; false (and no table) when it is missing or not a JSON object.
    static bool readTable(const QString& path, QHash<QString, QString>& table, QString* error = nullptr);
    QStringList availableLanguages() const;

    // Where the shipped tables are: "translations" beside the executable, one
    // folder above it (the tests), or share/tolvane/translations when installed.
    static QString shippedTableFolder();
    // Changes where tables are read from on first use (tests); forgets tables read from files.
    void setTableFolder(const QString& folder);
    // Forgets every table, registered or read, and reads the shipped tables
    // again on first use (tests: what one test registered never reaches the next).
    void forgetTables();

signals:
    void languageChanged(const QString& languageCode);

private:
    Localization() = default;
    static void installToolkitTexts(const QString& languageCode);
    // The active language's table, read from the table folder on first use; caller holds the lock.
    const QHash<QString, QString>* activeTable() const;

    QString m_language = QStringLiteral("en");
    mutable QHash<QString, QHash<QString, QString>> m_tables;
    mutable QSet<QString> m_fromFiles;
    mutable std::optional<QString> m_folder;
    // The table files of the folder, listed once per language choice: a
    // language without a table of its own looks among them for its written
    // form at every lookup, and a folder listing per lookup would be costly.
    mutable std::optional<QStringList> m_folderTables;
};

// Shorthand used across the code base.
inline QString tr_text(const char* key, const char* englishDefault, const char* note = nullptr)
{
    return Localization::text(key, englishDefault, note);
}
