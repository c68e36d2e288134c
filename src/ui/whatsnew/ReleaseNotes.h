#pragma once

// The release notes the What's New window shows: a document of releases,
// each made of titled sections of items; an item has a headline, an optional
// description (both in several languages) and optionally one screenshot or
// demo video. Plain values, copied freely, readable on any thread.

#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

// A text in several languages: language code -> text, in the order given.
struct LocalizedString {
    std::vector<std::pair<QString, QString>> translations;

    LocalizedString() = default;
    explicit LocalizedString(std::vector<std::pair<QString, QString>> entries) : translations(std::move(entries)) { }
    static LocalizedString english(const QString& text) { return LocalizedString({{QStringLiteral("en"), text}}); }

    // The text for the active interface language, then English, then the
    // first entry, then the empty text. Codes are compared whole.
    QString localized() const;
    QString localized(const QString& languageCode) const;
    // The text under `code`, if any.
    std::optional<QString> value(const QString& code) const;

    bool operator==(const LocalizedString&) const = default;
};

struct ReleaseMedia {
    enum class Kind { image, video };
    QUrl url;
    Kind kind = Kind::image;

    // The media file `name` of release `version` on the release-notes media
    // endpoint: "/whatsnew/<version>/<name>.png" (or ".mp4"), each part kept
    // to "A-Z a-z 0-9 . _ -"; "/whatsnew/missing" when that is no address.
    static ReleaseMedia make(const QString& version, const QString& name, Kind kind);
    // The endpoint's address ("https://<host>"); empty when the build names no host.
    static QString mediaBase();
    // Tests name a host of their own; an empty text restores the build's.
    static void setMediaHostForTests(const QString& host);

    bool operator==(const ReleaseMedia&) const = default;
};

struct ReleaseItem {
    QUuid id = QUuid::createUuid(); // new for every item made or read; never written
    LocalizedString titleValue;
    std::optional<LocalizedString> descriptionValue;
    std::optional<ReleaseMedia> media;
};

struct ReleaseSection {
    QString title; // "New", "Improvements", "Fixes" ...
    QList<ReleaseItem> items;

    // The symbol beside the heading, by the lower-cased title.
    QString symbolName() const;
};

struct Release {
    QString version;
    QString build;
    QString date; // "2026-08-17"
    QString title;
    std::optional<QString> subtitle;
    QList<ReleaseSection> sections;
};

struct WhatsNewData {
    QString appName;
    QList<Release> releases; // newest first
};

// The records' JSON form. Reading throws nlohmann::json::exception on a
// missing key, a wrong type or an unknown media kind, and builds nothing
// partly.
namespace ReleaseNotesJson {
nlohmann::json toJson(const LocalizedString& value);
LocalizedString localizedFromJson(const nlohmann::json& json);
nlohmann::json toJson(const ReleaseMedia& value);
ReleaseMedia mediaFromJson(const nlohmann::json& json);
nlohmann::json toJson(const ReleaseItem& value);
ReleaseItem itemFromJson(const nlohmann::json& json);
nlohmann::json toJson(const ReleaseSection& value);
ReleaseSection sectionFromJson(const nlohmann::json& json);
nlohmann::json toJson(const Release& value);
Release releaseFromJson(const nlohmann::json& json);
nlohmann::json toJson(const WhatsNewData& value);
WhatsNewData dataFromJson(const nlohmann::json& json);
} // namespace ReleaseNotesJson
