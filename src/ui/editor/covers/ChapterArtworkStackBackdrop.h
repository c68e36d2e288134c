#pragma once

// Up to two chapter covers drawn as a small fanned stack of tilted cards
// behind a book cover, so their corners show around it. The cards are the
// first two different chapter covers in chapter order, told apart by their
// content digest (as the cover pager does), so two covers of one length are
// two cards and a cover replaced by one of the same length is redrawn.
// Decoded at most 400 pixels off the GUI thread; only the newest load is
// shown; new cards fade in over 0.2 s unless Reduce Motion is on. Takes no
// clicks and is hidden from assistive technology. The widget is larger than
// a card (`sideFor`), so the tilted corners have room; hosts centre it on
// their cover and keep it beneath.

#include <QImage>
#include <QList>
#include <QPointer>
#include <QWidget>

class BookmarksStore;
class QVariantAnimation;
struct Bookmark;

class ChapterArtworkStackBackdrop : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxPixelSize = 400;

    ChapterArtworkStackBackdrop(double cardSize, BookmarksStore* bookmarks, QWidget* parent = nullptr);

    // The content digests of the first two different covers.
    static QList<QByteArray> artworkFingerprint(const QList<Bookmark>& chapters);
    // The covers those digests name, in chapter order.
    static QList<QByteArray> stackCovers(const QList<Bookmark>& chapters);

    // The side of the square widget for a card size: room for the tilt and the shadow.
    static int sideFor(double cardSize);
    // Scale, corner radius and the offset of card `index` (y grows downwards).
    double scale() const { return m_cardSize / 192.0; }
    double cornerRadius() const;
    QPointF cardOffset(int index) const;
    static double cardRotation(int index) { return index == 0 ? 3.5 : -3.0; }

    double cardSize() const { return m_cardSize; }
    const QList<QImage>& cardImages() const { return m_cardImages; }
    const QList<QByteArray>& currentFingerprint() const { return m_fingerprint; }
    double fadeOpacity() const { return m_fade; }
    // Centres the backdrop on `cover` (a sibling) and puts it beneath.
    void placeBehind(QWidget* cover);
    // Keeps it there as `cover` moves or changes size.
    void follow(QWidget* cover);

signals:
    void cardImagesChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void chaptersChanged();
    void loadCardImages();

    double m_cardSize;
    QPointer<BookmarksStore> m_bookmarks;
    QPointer<QWidget> m_cover;
    QList<QByteArray> m_fingerprint;
    QList<QImage> m_cardImages;
    QVariantAnimation* m_fadeIn;
    double m_fade = 1.0;
    quint64 m_generation = 0;
    bool m_loadedOnce = false;
};
