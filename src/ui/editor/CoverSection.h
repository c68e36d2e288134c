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
#include <QEasingCurve>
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
class QVariantAnimation;

class CoverPreviewSection;

// The 200-point well. Assistive technology hears it as a button, whose press
// opens the preview, only while it offers the preview.
class CoverWell : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    bool offersPreview() const { return m_offersPreview; }
    void setOffersPreview(bool on) { m_offersPreview = on; }

signals:
    // Pressed through assistive technology.
    void accessiblePress();

private:
    bool m_offersPreview = false;
};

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

    CoverWell* well() const { return m_well; }
    CoverInfoBadge* badge() const { return m_badge; }
    // Stands over the drawn cover while there is one, for assistive technology.
    QWidget* imageLayer() const { return m_imageLayer; }
    // The cover decoded from the view model's bytes; none while decoding or undecodable.
    const std::optional<QImage>& cachedImage() const { return m_cachedImage; }
    bool isHoveringCover() const { return m_hovering; }
    bool isDragOver() const { return m_dragOver; }
    QFrame* previewPopover() const { return m_popover; }

    // The pointer entering (true) or leaving the well, and a drag that the
    // well takes coming over it (true) or going away.
    void setHoveringCover(bool hovering);
    void setDragOver(bool over);
    // Where the drag-over cue stands: 0 without a drag, 1 with one; the
    // spring carries it a little past 1 on the way in.
    double dragOverProgress() const { return m_dragOverProgress; }
    // Opacity of the magnifier veil over the cover (0 to 1).
    double veilOpacity() const { return m_veilOpacity; }
    QVariantAnimation* dragOverAnimation() const { return m_dragSpring; }
    QVariantAnimation* veilAnimation() const { return m_veilFade; }
    QVariantAnimation* badgeAnimation() const { return m_badgeFade; }
    // The drag-over spring (response 0.28 s, damping 0.75) over its run time.
    static QEasingCurve dragOverSpring();
    static int dragOverSpringMs();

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
    // Veil and badge follow the pointer; `animate` only when the pointer moved.
    void followHover(bool animate);
    // Brings `animation`'s value from `current` to `target`, at once when
    // `animate` is false, under Reduce Motion or while the well is not shown.
    void moveTo(QVariantAnimation* animation, double current, double target, bool animate);
    // Shows one step of `animation`; `settled` when the value is final.
    void applyValue(QVariantAnimation* animation, double value, bool settled);

    BookMetadataEditorViewModel* m_vm;
    CoverSectionView* m_owner;
    CoverWell* m_well;
    CoverInfoBadge* m_badge;
    QWidget* m_imageLayer;
    QPointer<QFrame> m_popover;
    QVariantAnimation* m_dragSpring;
    QVariantAnimation* m_veilFade;
    QVariantAnimation* m_badgeFade;
    double m_dragOverProgress = 0;
    double m_veilOpacity = 0;
    std::optional<QImage> m_cachedImage;
    quint64 m_generation = 0;
    bool m_hovering = false;
    bool m_dragOver = false;
    QPoint m_pressPos;
    bool m_pressed = false;
};
