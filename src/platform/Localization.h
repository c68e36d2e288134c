#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

// Localised text: every user-visible string is looked up by a dotted key with
// an English default and a note for translators. English is built in (the
// defaults); other languages are string tables registered at run time or
// loaded from "<lang>.json" files. A change of the active language is
// announced with languageChanged().
class Localization : public QObject {
    Q_OBJECT
public:
    static Localization& shared();

    // The text for `key` in the active language, or `englishDefault`.
    static QString text(const char* key, const char* englishDefault, const char* translatorNote = nullptr);
    static QString text(const QString& key, const QString& englishDefault, const QString& translatorNote = {});

    QString lookup(const QString& key, const QString& englishDefault) const;

    // Language code of the active table ("en" when none was chosen).
    QString language() const;
    void setLanguage(const QString& languageCode);

    // Adds or replaces a string table (key -> text) for a language.
    void registerTable(const QString& languageCode, const QHash<QString, QString>& table);
    // Loads every "<lang>.json" (an object of key -> text) in `folder`; returns the languages loaded.
    QStringList loadTables(const QString& folder);
    QStringList availableLanguages() const;

signals:
    void languageChanged(const QString& languageCode);

private:
    Localization() = default;
    QString m_language = QStringLiteral("en");
    QHash<QString, QHash<QString, QString>> m_tables;
};

// Shorthand used across the code base.
inline QString tr_text(const char* key, const char* englishDefault, const char* note = nullptr)
{
    return Localization::text(key, englishDefault, note);
}
