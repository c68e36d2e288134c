#pragma once

// The cover block of the Essentials tab. CoverSectionView is the wrapper the
// editor places: it keeps whether the section treats the book as having a
// cover and a version counter, and owns the choose-image panel.
// CoverPreviewSection holds the 200-point cover well: the decoded cover (or
// an empty placeholder), a magnifier veil and the info badge while the
// pointer is over it; it takes dropped image files and image data, lets the
// cover be dragged out as a file and opens a full-size preview on a click.
// Every new cover goes through the view model's cover intake.

#include <QByteArray>
#include <QFrame>
#include <QImage>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <optional>

class BookMetadataEditorViewModel;
class CoverInfoBadge;
class QLabel;
class QMimeData;
class QPropertyAnimation;

class CoverPreviewSection;

class CoverSectionView : public QWidget {
    Q_OBJECT
public:
    explicit CoverSectionView(BookMetadataEditorViewModel* vm, QWidget* parent = nullptr);

    bool hasCoverPreview() const { return m_hasCoverPreview; }
    int coverVersion() const { return m_coverVersion; }
    CoverPreviewSection* section() const { return m_section; }

    // The choose-image panel; the chosen file's bytes go to the cover intake.
    void pickCover();
    // Reads `url` off the GUI thread and hands the bytes to the intake.
    void takePickedFile(const QUrl& url);

    void syncHasCoverPreview();
    void coverSet();
    void coverCleared();

private:
    BookMetadataEditorViewModel* m_vm;
    CoverPreviewSection* m_section;
    bool m_hasCoverPreview = false;
    int m_coverVersion = 0;
};

class CoverPreviewSection : public QWidget {
    Q_OBJECT
public:
    CoverPreviewSection(BookMetadataEditorViewModel* vm, CoverSectionView* owner, QWidget* parent = nullptr);

    QWidget* well() const { return m_well; }
    CoverInfoBadge* badge() const { return m_badge; }
    // The cover decoded from the view model's bytes; none while decoding or undecodable.
    const std::optional<QImage>& cachedImage() const { return m_cachedImage; }
    bool isHoveringCover() const { return m_hovering; }
    bool isDragOver() const { return m_dragOver; }
    QFrame* previewPopover() const { return m_popover; }

    void decodeCover();
    void togglePreview();
    // Whether the drop carries something the well takes, and the drop itself.
    static bool acceptsDrop(const QMimeData* mime);
    bool handleDrop(const QMimeData* mime);
    // The file a drag of the cover carries: "cover.<ext>" in the temporary folder.
    static std::optional<QUrl> writeDragFile(const std::optional<QByteArray>& cover);
    void removeCover();
    void refresh();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void paintWell(QWidget* well);
    void startCoverDrag();
    void fadeBadge(bool show);

    BookMetadataEditorViewModel* m_vm;
    CoverSectionView* m_owner;
    QWidget* m_well;
    CoverInfoBadge* m_badge;
    QPointer<QFrame> m_popover;
    QPointer<QPropertyAnimation> m_badgeFade;
    std::optional<QImage> m_cachedImage;
    quint64 m_generation = 0;
    bool m_hovering = false;
    bool m_dragOver = false;
    QPoint m_pressPos;
    bool m_pressed = false;
};
