#pragma once

#include <QList>
#include <QString>

#include <cstdint>

// Cleans one text value before it becomes a tag, a metadata field or a chapter
// title, and checks the few values with a fixed form (year, series index,
// required fields). Stateless: every instance behaves the same and both
// operations may run on any thread at once. A value that begins with a hyphen
// is kept as written: the tools that carry values take them where no option
// is read (as the argument of their option, or from a file).
class MetadataSanitizer {
public:
    // The field a value is meant for; the order is the index into the limits.
    enum class FieldKind {
        title,
        author,
        narrator,
        seriesName,
        publisher,
        comment,
        description,
        summary,
        copyright,
        year,
        seriesIndex,
        genre,
        language,
        chapterTitle,
    };

    struct SanitizationResult {
        struct Modification {
            enum class Kind {
                lengthTruncated,
                invalidUTF8Replaced,
                controlCharsRemoved,
                zeroWidthRemoved,
                bidiMarksRemoved,
                whitespaceTrimmed,
                newlinesRemoved,
            };
            Kind kind = Kind::whitespaceTrimmed;
            // Only for lengthTruncated: the character count of the value as passed in.
            std::int64_t originalLength = 0;

            static Modification lengthTruncated(std::int64_t originalLength) { return {Kind::lengthTruncated, originalLength}; }
            static Modification of(Kind kind) { return {kind, 0}; }
            bool operator==(const Modification&) const = default;
            QString description() const;
        };

        QString sanitized;
        bool wasModified = false;
        QList<Modification> modifications;

        bool has(Modification::Kind kind) const;
    };

    struct ValidationResult {
        struct ValidationError {
            enum class Kind { invalidYear, invalidSeriesIndex, emptyAfterSanitization };
            Kind kind = Kind::emptyAfterSanitization;
            // The failing text as passed in (invalidYear, invalidSeriesIndex).
            QString value;

            bool operator==(const ValidationError&) const = default;
            QString description() const;
        };

        bool isValid = true;
        QList<ValidationError> errors;
    };

    using Modification = SanitizationResult::Modification;
    using ValidationError = ValidationResult::ValidationError;

    SanitizationResult sanitize(const QString& value, FieldKind kind) const;
    ValidationResult validate(const QString& value, FieldKind kind) const;

    // Shorthand for sanitize(value, kind).sanitized.
    QString clean(const QString& value, FieldKind kind) const { return sanitize(value, kind).sanitized; }

    // Maximum length of a kind in user-perceived characters.
    static int maximumLength(FieldKind kind);
    // Whether line breaks stay in values of this kind (comment, description, summary).
    static bool keepsLineBreaks(FieldKind kind);

    // The character sets the cleaning works with (code points).
    static bool isZeroWidth(char32_t c);
    // Directional overrides, embeddings and isolates; the marks LRM, RLM and
    // ALM are not among them: they are part of how a text is written.
    static bool isBidiControl(char32_t c);
    static bool isTrimmable(char32_t c);
    static bool isLineBreak(char32_t c);
    // Removes characters of the trim set from both ends.
    static QString trimmed(const QString& text);

    // Removes the zero-width characters, except a joiner or non-joiner that
    // joins two letters (the ZWNJ of Persian "می‌خواهم") or two emoji (the
    // family 👩‍👩‍👧); one at either end of the text joins nothing and goes.
    static QString withoutZeroWidth(const QString& text);
    // Removes the directional overrides, embeddings and isolates.
    static QString withoutBidiControls(const QString& text);
};
