#pragma once

#include <QByteArray>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AppearancePrefs;
class BookMetadataStore;
class QMenu;
class QPainter;
class QPalette;
class QVariantAnimation;

// The placeholder photo symbol of a missing cover, `size` pixels high, in the
// two-colour palette of the light or dark appearance; no shadow, no wiggle.
QPixmap coverPlaceholderGlyph(double size, bool dark, const QPalette& palette, qreal devicePixelRatio = 1.0);
// Draws the same symbol into `target`.
void paintCoverPlaceholderGlyph(QPainter& painter, const QRectF& target, bool dark, const QPalette& palette);

// The square cover of the book header: a cover image fitted into a rounded
// square with a hairline rim, or a frosted placeholder tile with a photo
// symbol that wiggles when clicked. A secondary click offers "Edit Book
// Info…", available once `editBookInfo` is given. It takes the size its
// container gives it.
class ArtworkThumb : public QWidget {
    Q_OBJECT
public:
    struct Content {
        std::optional<QByteArray> data;     // encoded image (chapter artwork or the book's cover data)
        std::optional<QImage> legacyImage;  // an already decoded cover
        bool isChapterArtwork = false;
        double corner = 12;
    };

    ArtworkThumb(Content content, BookMetadataStore* book, std::function<void()> editBookInfo = {},
                 QWidget* parent = nullptr, AppearancePrefs* appearance = nullptr);

    const Content& content() const { return m_content; }
    // New content for the same square (its wiggle state is kept).
    void setContent(Content content);
    // The decoded data, else the legacy image; none shows the placeholder.
    const std::optional<QImage>& image() const { return m_image; }
    bool hasImage() const { return m_image.has_value(); }
    BookMetadataStore* book() const { return m_book; }

    bool wiggleTrigger() const { return m_wiggleTrigger; }
    bool isWiggleAnimating() const;
    // Opacity of the whole square (the book header's cross-fade).
    double fadeOpacity() const { return m_fade; }
    void setFadeOpacity(double opacity);

    // The context menu of a secondary click (its one item disabled without
    // an editor).
    std::unique_ptr<QMenu> makeContextMenu();

    QSize sizeHint() const override { return {128, 128}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void retranslate();
    bool dark() const;

    Content m_content;
    std::optional<QImage> m_image;
    BookMetadataStore* m_book = nullptr; // not owned, outlives the header
    std::function<void()> m_editBookInfo;
    QPointer<AppearancePrefs> m_appearance;
    bool m_wiggleTrigger = false;
    double m_fade = 1.0;
    double m_wiggleAngle = 0;
    QVariantAnimation* m_wiggle = nullptr;
};
