#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// The suggestion lists of the metadata editor's Genre and Language boxes, in
// the interface language (English for an unknown or unset one).
QStringList localizedGenreList();
QStringList localizedLanguageList();

// Language names and codes: any interface language's name of a language to
// its ISO 639-2 code, and a stored language value to a display name in the
// interface language. Language names come from ICU's locale data. Tables are
// built once on first use and read-only afterwards; every operation may run
// on any thread.
class LanguageCodeMapper {
public:
    LanguageCodeMapper() = delete;

    struct Entry {
        QString iso1;          // ISO 639-1
        QString iso2;          // ISO 639-2, terminology form
        QSet<QString> names;   // the language's names in the interface languages
    };

    // Interface-language ids, in order: en de es fr it ja ko pt ru tr uk zh-Hans.
    static const QStringList& interfaceLanguages();
    // The 50 languages of the built-in table.
    static const QList<Entry>& table();
    // ISO 639-1 codes outside the table with their ISO 639-2 codes.
    static const QList<QPair<QString, QString>>& extraCodePairs();

    // ISO 639-2 code of a language name the platform knows (in any interface language).
    static std::optional<QString> iso6392Code(const QString& name);
    // The table's names first, then the platform's names.
    static std::optional<QString> resolveISO6392(const QString& name);
    // The name of a language code in the interface language.
    static std::optional<QString> localizedName(const QString& code);
    // A display name for a stored value (a code or a name); the value itself when nothing resolves it.
    static QString displayName(const QString& value);
    // The language of a stored value (a code of either ISO 639 form, or a
    // name in any interface language) as its ISO 639-1 code, or its ISO
    // 639-2 code when it has none; nothing when nothing resolves it.
    static std::optional<QString> languageCode(const QString& value);

    // Builds the platform-name index now (the application does this at launch, off the main thread).
    static void warmUp();

    // The name of a language code in the locale `localeId` ("de", "zh-Hans"); nothing when unknown.
    static std::optional<QString> platformLanguageName(const QString& code, const QString& localeId);
};
