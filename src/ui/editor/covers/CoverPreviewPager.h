#pragma once

// The enlarged cover preview when the book has chapter covers: a square
// viewer that pages horizontally, page 0 the book cover and then one page per
// distinct chapter cover in chapter order (consecutive chapters sharing a
// cover folded into one page with a range label). Under it, previous and
// next buttons and the name of the cover on screen; page dots over the
// viewer for 2 to 15 pages, a counter ("3 of 20") for 16 or more. Chapter
// pages decode (at most 1000 pixels) off the GUI thread when first shown.
// It only displays; it changes nothing in the book.

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class BookmarksStore;
class QAbstractButton;
class QKeyEvent;
class QLabel;
class QVariantAnimation;
class SpinnerGlyphView;
struct Bookmark;

class CoverPreviewPager : public QWidget {
    Q_OBJECT
public:
    static constexpr int pageSide = 480;
    static constexpr int maxPixelSize = 1000;

    // One chapter page: the label of the control row and the cover's bytes.
    struct ChapterCard {
        QString label;
        QByteArray data;
        bool operator==(const ChapterCard& other) const { return label == other.label && data == other.data; }
    };

    CoverPreviewPager(const QImage& bookCover, const QString& bookTitle, BookmarksStore* bookmarks,
                      QWidget* parent = nullptr);

    // Which chapter covers become pages. Covers are told apart by the digest
    // of all their bytes.
    static QList<ChapterCard> chapterCards(const QList<Bookmark>& chapters);

    const QList<ChapterCard>& cards() const { return m_cards; }
    int total() const { return int(m_cards.size()) + 1; }
    int current() const;
    const std::optional<int>& scrolledPage() const { return m_scrolledPage; }
    // The label of the page on screen.
    QString currentLabel() const;
    bool showsDots() const { return total() >= 2 && total() <= 15; }
    bool showsCounter() const { return total() >= 16; }

    // A click on a dot or an arrow: to `page`, animated unless Reduce Motion is on.
    void scrollTo(int page);
    QAbstractButton* backButton() const { return m_back; }
    QAbstractButton* forwardButton() const { return m_forward; }
    QList<QAbstractButton*> dots() const;
    QLabel* labelView() const { return m_label; }
    QLabel* counterView() const { return m_counter; }
    QWidget* controlRow() const { return m_controls; }
    QWidget* viewer() const { return m_viewer; }
    // A chapter page's decoded image, once it has arrived (page 1 and up).
    std::optional<QImage> pageImage(int page) const;

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void pageChanged(int page);
    void pageImageLoaded(int page);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool pageByKey(const QKeyEvent* event);
    void chaptersChanged();
    void refreshControls();
    void rebuildDots();
    void paintViewer(QWidget* viewer);
    void requestPage(int page);
    void setScrolledPage(int page, bool animate);

    QImage m_bookCover;
    QString m_bookTitle;
    QPointer<BookmarksStore> m_bookmarks;
    QList<ChapterCard> m_cards;
    std::optional<int> m_scrolledPage = 0;
    // Where the viewer stands, in pages (between two pages while it slides).
    double m_position = 0;
    QVariantAnimation* m_slide;
    QHash<int, QImage> m_pageImages;
    QHash<int, bool> m_requested;
    int m_wheel = 0;

    QWidget* m_viewer;
    SpinnerGlyphView* m_spinner;
    QWidget* m_dotBar;
    QWidget* m_controls;
    QAbstractButton* m_back;
    QAbstractButton* m_forward;
    QLabel* m_icon;
    QLabel* m_label;
    QLabel* m_counter;
};
