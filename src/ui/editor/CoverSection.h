#pragma once

// The cover block of the Essentials tab. CoverSectionView is the wrapper the
// editor places: it keeps whether the section treats the book as having a
// cover and a version counter, and owns the choose-image panel.
// CoverPreviewSection holds the 200-point cover well: the decoded cover (or
// the placeholder) over the fanned stack of chapter covers, a magnifier veil
// and the info badge while the pointer is over it; it takes dropped image
// files and image data, lets the cover be dragged out as a file, opens a
// full-size preview on a click (the pager when chapters have covers of
// their own) and carries the cover menu. Under the well: clear, the covers
// button (with the covers popover) and save. Every new cover goes through
// the view model's cover intake.

#include <QByteArray>
#include <QEasingCurve>
#include <QFrame>
#include <QImage>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class BookMetadataEditorViewModel;
class BookmarksStore;
class ChapterArtworkListView;
class ChapterArtworkStackBackdrop;
class CoverInfoBadge;
class QLabel;
class QMenu;
class QMimeData;
class QPushButton;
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

// The empty well: an icon over "Drop cover image here" and the formats
// line. A click plays a short wiggle of the icon (none under Reduce Motion);
// the icon grows to 108 % while a drag is over the well.
class CoverPlaceholderView : public QWidget {
    Q_OBJECT
public:
    explicit CoverPlaceholderView(CoverPreviewSection* section, QWidget* parent = nullptr);
    // Flipped by every click; its changes play the wiggle.
    bool animateFlag() const { return m_animate; }
    int wigglesPlayed() const { return m_wiggles; }
    QVariantAnimation* wiggle() const { return m_wiggle; }
    QLabel* dropText() const { return m_drop; }
    QLabel* formatsText() const { return m_formats; }
    // The icon's current scale (1.08 under a drag) and turn in degrees.
    double iconScale() const;
    double iconTurn() const { return m_turn; }
    // The formats this build decodes, for the formats line.
    static QString formatsLine();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The texts and names in the current language.
    void retranslate();

    CoverPreviewSection* m_section;
    QWidget* m_icon;
    QLabel* m_drop;
    QLabel* m_formats;
    QVariantAnimation* m_wiggle;
    double m_turn = 0;
    bool m_animate = false;
    int m_wiggles = 0;
};

class CoverSectionView : public QWidget {
    Q_OBJECT
public:
    explicit CoverSectionView(BookMetadataEditorViewModel* vm, QWidget* parent = nullptr);

    bool hasCoverPreview() const { return m_hasCoverPreview; }
    int coverVersion() const { return m_coverVersion; }
    CoverPreviewSection* section() const { return m_section; }

    // The choose-image panel's file types: all images first, then each type.
    static QStringList chooserFilters();
    // The choose-image panel; the chosen file's bytes go to the cover intake.
    // `closed` runs once the panel has closed, whatever the answer.
    void pickCover(std::function<void()> closed = {});
    // Reads `url` off the GUI thread and hands the bytes to the intake: a
    // dropped file only when it holds an image (`requireImage`), a picked one
    // as it is. A file that cannot be read does nothing.
    void takeCoverFile(const QUrl& url, bool requireImage);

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
    // The file a drag of the cover carries: "cover.<ext>" in the private work folder.
    static std::optional<QUrl> writeDragFile(const std::optional<QByteArray>& cover);
    void removeCover();
    void refresh();

    // The open book's chapter list (none without one).
    std::shared_ptr<BookmarksStore> chapterStore() const;
    ChapterArtworkStackBackdrop* backdrop() const { return m_backdrop; }
    CoverPlaceholderView* placeholder() const { return m_placeholder; }

    // The cover menu for the current state (the caller owns it).
    QMenu* coverMenu();
    void showInFinder();
    void exportCover(std::function<void()> after = {});
    void copyCover();
    void pasteCover();
    // The base name of an exported or copied cover.
    QString coverFileName() const;

    // The buttons under the well and the covers popover.
    QPushButton* clearButton() const { return m_clear; }
    QPushButton* coversButton() const { return m_covers; }
    QPushButton* saveButton() const { return m_save; }
    QString coversButtonTitle() const;
    QString coversButtonTooltip() const;
    QString coversButtonHint() const;
    void coversButtonClicked();
    bool showCoversPopover() const { return m_showCoversPopover; }
    void setShowCoversPopover(bool show);
    // Shows the covers popover again after the current event, the focus on
    // `focusChapter`'s row where given.
    void reopenCoversPopover(std::optional<QUuid> focusChapter = std::nullopt);
    QFrame* coversPopover() const { return m_coversPopover; }
    ChapterArtworkListView* coversList() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void paintWell(QWidget* well);
    void refreshButtons();
    void buildCoversPopover();
    // Builds the covers list anew and shows the popover under the covers button.
    void showCoversList();
    void fillPreviewPopover();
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
    ChapterArtworkStackBackdrop* m_backdrop;
    CoverPlaceholderView* m_placeholder;
    QPushButton* m_clear;
    QPushButton* m_covers;
    QPushButton* m_save;
    QPointer<QFrame> m_coversPopover;
    QPointer<ChapterArtworkListView> m_coversList;
    bool m_showCoversPopover = false;
    std::optional<QUuid> m_focusChapter;
    QVariantAnimation* m_dragSpring;
    QVariantAnimation* m_veilFade;
    QVariantAnimation* m_badgeFade;
    double m_dragOverProgress = 0;
    double m_veilOpacity = 0;
    std::optional<QImage> m_cachedImage;
    quint64 m_generation = 0;
    // The decoding m_cachedImage comes from, and the one the covers list shows.
    quint64 m_decodedGeneration = 0;
    quint64 m_coversListGeneration = 0;
    bool m_hovering = false;
    bool m_dragOver = false;
    QPoint m_pressPos;
    bool m_pressed = false;
};
