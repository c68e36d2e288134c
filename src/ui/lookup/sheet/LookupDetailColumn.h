#pragma once

// The content of the lookup sheet's detail column for the selected result:
// the cover and the result's details side by side, then (while the result
// has a chapter list) the chapters section, then the description section
// for the catalogues whose details do not show the description themselves.
// A plain column of its own: the cover picture, the detail lines and the
// chapter list; the richer pieces (banner, cover actions, previews) take
// these places.

#include "lookup/LookupRecords.h"

#include <QImage>
#include <QWidget>

#include <optional>

class QLabel;
class QListWidget;
class QVBoxLayout;

class LookupDetailColumn : public QWidget {
    Q_OBJECT
public:
    explicit LookupDetailColumn(QWidget* parent = nullptr);

    struct Content {
        LookupRelease release;
        MetadataSource source = MetadataSource::audible;
        std::optional<QImage> cover;
        bool loadingCover = false;
        QList<LookupTrack> tracks;
    };
    void setContent(const Content& content);

    // Whether the description section (below the chapters) shows for `source`.
    static bool showsDescriptionSection(MetadataSource source, const LookupRelease& release);
    // The detail lines shown: label and value, leaving out empty values.
    static QList<std::pair<QString, QString>> detailLines(const LookupRelease& release);

    QLabel* coverLabel() const { return m_cover; }
    QWidget* chaptersSection() const { return m_chapters; }
    QListWidget* chapterList() const { return m_chapterList; }
    QWidget* descriptionSection() const { return m_descriptionSection; }
    QLabel* titleLabel() const { return m_title; }

private:
    QLabel* m_cover = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_lines = nullptr;
    QLabel* m_inlineDescription = nullptr;
    QWidget* m_chapters = nullptr;
    QLabel* m_chaptersHeader = nullptr;
    QListWidget* m_chapterList = nullptr;
    QWidget* m_descriptionSection = nullptr;
    QLabel* m_descriptionHeader = nullptr;
    QLabel* m_description = nullptr;
};
