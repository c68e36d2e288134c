#pragma once

// The thirteen texts the editor's fields show and edit, and the values they
// are read as: spaces-and-tabs trimming, whole numbers.

#include <QString>

#include <cstdint>
#include <optional>

// The editor's text fields, in the order of the window's drafts.
enum class EditorField {
    title,
    author,
    narrator,
    language,
    year,
    genre,
    seriesName,
    seriesPart,
    description,
    summary,
    comments,
    copyright,
    encodedBy,
};

// The texts the fields show and edit; the empty text stands for "no value".
struct EditorDrafts {
    QString title;
    QString author;
    QString narrator;
    QString language;
    QString year;
    QString genre;
    QString seriesName;
    QString seriesPart;
    QString description;
    QString summary;
    QString comments;
    QString copyright;
    QString encodedBy;

    QString& operator[](EditorField field);
    const QString& operator[](EditorField field) const;
};

// An optional sign, then ASCII digits only, within 64 bits; none otherwise.
std::optional<std::int64_t> parseWholeNumber(const QString& text);
