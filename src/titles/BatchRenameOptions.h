#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The cleanup options of the batch-rename window and the engine that applies
// them to a list of chapter titles. Pure value and pure functions.
struct BatchRenameOptions {
    enum class NumberingFormat { digits, twoDigits, threeDigits };
    enum class CapitalizationStyle { unchanged, titleCase, sentenceCase, lowercase, uppercase };

    bool removeRepeatedBeginning = false;
    bool removeRepeatedEnd = false;
    bool removeNumericPrefix = false;
    bool removeTrailingNumbers = false;
    bool removeBracketContents = false;
    bool removeAllBrackets = false;
    bool removeCommonPrefixes = false;
    bool removeFileExtensions = false;
    bool removeDuplicateWords = false;
    bool findReplaceEnabled = false;
    QString findText;
    QString replaceText;
    bool addNumbering = false;
    QString numberingPrefix;
    qint64 numberingStart = 1;
    NumberingFormat numberingFormat = NumberingFormat::twoDigits;
    QString numberingSeparator = QStringLiteral(". ");
    bool changeCaseEnabled = false;
    CapitalizationStyle capitalization = CapitalizationStyle::titleCase;
    bool normalizeWhitespace = false;
    bool normalizeDelimiters = false;
    bool trimWhitespace = true;

    friend bool operator==(const BatchRenameOptions&, const BatchRenameOptions&) = default;

    // Cleans every title by the options; same length and order as `titles`.
    // The case change follows the rules of `caseLanguage` (an ISO 639 code,
    // TitleText::caseLanguage; empty: the Unicode default).
    static QStringList apply(const QStringList& titles, const BatchRenameOptions& options,
                             const QString& caseLanguage = {});

    // Removes the beginning (or ending) that all titles share, after stripping
    // chapter labels ("Chapter 3:", ", Part IV"). Lists of fewer than two
    // titles come back unchanged.
    static QStringList removingRepeatedBeginning(const QStringList& titles);
    static QStringList removingRepeatedEnd(const QStringList& titles);

    // The label of a capitalisation style in the current interface language.
    static QString localizedLabel(CapitalizationStyle style);

    // Raw strings ("1", "01", "001"; "unchanged", "titleCase", ...), which are also the identifiers.
    static QString rawValue(NumberingFormat format);
    static QString rawValue(CapitalizationStyle style);
    static std::optional<NumberingFormat> parseNumberingFormat(const QString& rawValue);
    static std::optional<CapitalizationStyle> parseCapitalizationStyle(const QString& rawValue);
    static const std::vector<NumberingFormat>& allNumberingFormats();
    static const std::vector<CapitalizationStyle>& allCapitalizationStyles();

    // The chapter label words stripped before a shared beginning or ending is looked for.
    static const QStringList& chapterLabelWords();
};
