#pragma once

#include "platform/JsonCoding.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <vector>

struct Bookmark;

// How the chapter-number and chapter-count variables write their number.
struct NumberingConfig {
    enum class Style { decimal, letter };
    enum class Padding { none, two, three };

    Style style = Style::decimal;
    Padding padding = Padding::none;
    qint64 startNumber = 1; // the number of the first chapter (index 0)

    friend bool operator==(const NumberingConfig&, const NumberingConfig&) = default;
    size_t hashValue() const;

    // n written by style and padding: letters A-Z for 1...26 (plain decimal
    // otherwise), decimal zero-filled like "%02d"/"%03d" (the minus sign counts).
    QString format(qint64 n) const;

    static QString rawValue(Style style);
    static QString rawValue(Padding padding);
    static const std::vector<Style>& allStyles();
    static const std::vector<Padding>& allPaddings();
    // How the number one looks under a padding ("1", "01", "001").
    static QString localizedLabel(Padding padding);

    Json toJson() const;
    static NumberingConfig fromJson(const Json& j);
};

// A variable of a chapter-title template.
struct FormatVariable {
    enum class Kind { chapterNumber, chapterCount, chapterName, bookTitle };

    Kind kind = Kind::chapterName;
    NumberingConfig config; // chapterNumber and chapterCount only

    static FormatVariable chapterNumber(const NumberingConfig& config = {}) { return {Kind::chapterNumber, config}; }
    static FormatVariable chapterCount(const NumberingConfig& config = {}) { return {Kind::chapterCount, config}; }
    static FormatVariable chapterName() { return {Kind::chapterName, {}}; }
    static FormatVariable bookTitle() { return {Kind::bookTitle, {}}; }

    bool hasConfig() const { return kind == Kind::chapterNumber || kind == Kind::chapterCount; }
    // "chapterNumber", "chapterCount", "chapterName", "bookTitle".
    QString caseName() const;
    QString localizedName() const;

    friend bool operator==(const FormatVariable& a, const FormatVariable& b)
    {
        return a.kind == b.kind && (!a.hasConfig() || a.config == b.config);
    }

    Json toJson() const;
    static FormatVariable fromJson(const Json& j);

    // Drag and drop, copy and paste of one variable: its stored form as UTF-8 JSON.
    static constexpr const char* pasteboardType = "com.tolvane.formatvariable";
    QByteArray pasteboardData() const;
    static FormatVariable fromPasteboardData(const QByteArray& data); // throws JsonDecodingError
};

// Literal text or a variable.
struct FormatToken {
    enum class Kind { text, variable };

    Kind kind = Kind::text;
    QString text;
    FormatVariable variable;

    static FormatToken makeText(const QString& text) { return {Kind::text, text, {}}; }
    static FormatToken makeVariable(const FormatVariable& variable) { return {Kind::variable, {}, variable}; }

    // "text_<text>_<fresh UUID>" (different on every call) or "var_<case name>".
    QString id() const;

    // Texts compare under canonical equivalence (composed and decomposed forms are equal).
    friend bool operator==(const FormatToken& a, const FormatToken& b);

    Json toJson() const;
    static FormatToken fromJson(const Json& j);
};

// A chapter-title template: literal text and variables in order.
struct ChapterFormatTemplate {
    QList<FormatToken> tokens;

    friend bool operator==(const ChapterFormatTemplate&, const ChapterFormatTemplate&) = default;

    // The title of the chapter at `index` (0-based) of `chapterCount` chapters.
    // A replacement name held under the chapter's id in `nameOverrides` is used
    // even when empty. The result is cleaned as a chapter title; it may be empty.
    QString render(const Bookmark& chapter, qint64 index, qint64 chapterCount, const QString& bookTitle,
                   const QHash<QUuid, QString>& nameOverrides = {}) const;
    QString render(const QUuid& chapterId, const QString& chapterTitle, qint64 index, qint64 chapterCount,
                   const QString& bookTitle, const QHash<QUuid, QString>& nameOverrides = {}) const;

    Json toJson() const;
    static ChapterFormatTemplate fromJson(const Json& j);
};

// A named built-in template.
struct FormatPreset {
    QString id;
    QString name;
    ChapterFormatTemplate formatTemplate;

    friend bool operator==(const FormatPreset&, const FormatPreset&) = default;

    // "standard", "numbered_only", "with_total", "full_format", "custom"; the
    // first is the default. Built once; names are in the language of that moment.
    static const QList<FormatPreset>& builtIn();
};

size_t qHash(const NumberingConfig& value, size_t seed = 0);
size_t qHash(const FormatVariable& value, size_t seed = 0);
size_t qHash(const FormatToken& value, size_t seed = 0);
size_t qHash(const ChapterFormatTemplate& value, size_t seed = 0);
size_t qHash(const FormatPreset& value, size_t seed = 0);
