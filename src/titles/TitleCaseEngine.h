#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// One piece of a tokenised title. Joining the texts of a title's tokens in
// order gives the title back exactly.
struct TitleCaseToken {
    enum Kind {
        word,           // no apostrophe, not split at a hyphen character
        hyphenatedWord, // split at every occurrence of one hyphen character
        apostropheWord, // holds an apostrophe character, not split at a hyphen
        whitespace,     // a run of white space
        punctuation,    // a run of punctuation
    };

    Kind kind = word;
    QString text;         // every kind but hyphenatedWord
    QStringList parts;    // hyphenatedWord: the pieces, empty ones kept
    QString separator;    // hyphenatedWord: the hyphen character split at

    static TitleCaseToken make(Kind kind, const QString& text) { return TitleCaseToken{kind, text, {}, {}}; }
    static TitleCaseToken hyphenated(const QStringList& parts, const QString& separator)
    {
        return TitleCaseToken{hyphenatedWord, {}, parts, separator};
    }

    // The token's text as it stands in the title.
    QString joined() const { return kind == hyphenatedWord ? parts.join(separator) : text; }

    friend bool operator==(const TitleCaseToken&, const TitleCaseToken&) = default;
};

// Title case and sentence case of one chapter title, with built-in tables of
// small words, acronyms and proper names. Pure functions; safe on any thread.
namespace TitleCaseEngine {

// `language`: the ISO 639 code whose case rules and small words apply ("tr":
// i becomes İ; "de": "von" stays small); empty: the Unicode default
// (TitleText) and the built-in small words.
// A title written wholly in capitals (two words or more, or one where
// `listInCapitals` says its list is so written) has no acronyms by its
// capitals alone: its words are cased as if they were in small letters.
QString titleCase(const QString& title, const QString& language = {}, bool listInCapitals = false);
QString sentenceCase(const QString& title, const QString& language = {}, bool listInCapitals = false);
// Whether every cased letter of `title` is a capital (and it has one).
bool isWrittenInCapitals(const QString& title);
QList<TitleCaseToken> tokenize(const QString& text);

// The character tables.
const QStringList& hyphenCharacters();
const QStringList& apostropheCharacters();

} // namespace TitleCaseEngine
