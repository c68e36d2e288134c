#pragma once

// One chapter mark that a single source file declares inside itself.

#include "model/CodingOptions.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <optional>

class ChapterMarker {
public:
    ChapterMarker(QUuid id, QString title, double time, std::optional<QByteArray> artworkData = std::nullopt)
        : m_id(id), m_title(std::move(title)), m_time(time), m_artworkData(std::move(artworkData))
    {
    }

    const QUuid& id() const { return m_id; }
    const QString& title() const { return m_title; }
    // Start of the chapter in seconds, measured from the start of its own file.
    double time() const { return m_time; }
    const std::optional<QByteArray>& artworkData() const { return m_artworkData; }
    // The artwork is the one part of a mark that can change after construction.
    void setArtworkData(std::optional<QByteArray> data) { m_artworkData = std::move(data); }

    bool operator==(const ChapterMarker& other) const = default;

    // Keys "id", "title", "time" (always) and "artworkData" (when present).
    Json toJson(const CodingOptions& options = {}) const;
    static ChapterMarker fromJson(const Json& j, const CodingOptions& options = {});

private:
    QUuid m_id;
    QString m_title;
    double m_time = 0;
    std::optional<QByteArray> m_artworkData;
};
