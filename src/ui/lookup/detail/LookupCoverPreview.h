#pragma once

// The found cover in a 120 px square beside the detail rows. A placeholder
// stands while details load and when there is no (decodable) cover; a click
// on it makes its symbol wiggle. The cover reacts to the pointer (a dark veil
// with a magnifying glass and a badge with the pixel size), opens a popover
// with the cover at up to 500 px on a click, hands a file over when dragged
// out, and offers Copy and Export… in its context menu.

#include <QByteArray>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <optional>

class CoverInfoBadge;
class LookupPopover;
class QMenu;
class QVariantAnimation;

class LookupCoverPreview : public QWidget {
    Q_OBJECT
public:
    static constexpr int side = 120;

    explicit LookupCoverPreview(QWidget* parent = nullptr);

    void setLoadingDetails(bool loading);
    // New cover bytes (as downloaded); decoded off the main thread.
    void setCoverData(const std::optional<QByteArray>& data);

    bool isLoadingDetails() const { return m_loading; }
    const std::optional<QByteArray>& coverData() const { return m_coverData; }
    const std::optional<QImage>& cachedCoverImage() const { return m_cachedImage; }
    // The cover face shows (else the placeholder).
    bool showsCover() const { return !m_loading && m_coverData && m_cachedImage; }
    bool isHoveringCover() const { return m_hovering; }
    bool isPopoverShown() const;
    LookupPopover* popover() const;
    // Flips on every click on the placeholder.
    bool coverWiggleTrigger() const { return m_wiggleTrigger; }
    CoverInfoBadge* badge() const { return m_badge; }
    // How far veil and badge have faded in (0 to 1).
    double hoverProgress() const { return m_hoverProgress; }
    // The context menu of the cover face; none while the placeholder shows.
    QMenu* makeContextMenu();

    void togglePopover();

    QSize sizeHint() const override { return {side, side}; }

signals:
    void coverImageChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void loadCachedCoverImage();
    void refresh();
    void setHovering(bool hovering);
    void wiggle();
    void startDrag();
    QRectF imageRect() const;

    bool m_loading = false;
    std::optional<QByteArray> m_coverData;
    std::optional<QImage> m_cachedImage;
    quint64 m_generation = 0;
    bool m_hovering = false;
    double m_hoverProgress = 0;
    bool m_wiggleTrigger = false;
    double m_wiggleAngle = 0;
    bool m_pressed = false;
    QPoint m_pressPos;
    CoverInfoBadge* m_badge;
    QVariantAnimation* m_hoverFade;
    QVariantAnimation* m_wiggle;
    QPointer<LookupPopover> m_popover;
};
