#pragma once

#include <QByteArray>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class AppearancePrefs;
class ArtworkThumb;
class BookMetadataStore;
class BookmarksStore;
class BookmarksViewModel;
class ChapterArtworkStackBackdrop;
class QLabel;
class QPushButton;
class QSettings;
class QVariantAnimation;
class ShimmeringPlaceholder;
class TechInfoLine;
class VisualEffectView;

// What the book header uses besides the three stores.
struct CoverBlockOptions {
    AppearancePrefs* appearance = nullptr; // none: the application's
    QSettings* settings = nullptr;         // none: the application's preferences
    // Opens the metadata editor; none leaves Edit Book Info disabled.
    std::function<void()> editBookInfo;
};

// The book header of the main window: the square cover (a selected chapter's
// own cover while exactly one chapter with artwork is selected, with a
// cross-fade), title, author and year, the two technical summary lines of the
// sources and the Edit Book Info button. It follows the three stores and
// rebuilds when one of them changes; "library.enabled" picks the library
// variant (no material, smaller corners, narrower margin).
class CoverBlock : public QWidget {
    Q_OBJECT
public:
    using Options = CoverBlockOptions;

    static constexpr int rowHeight = 128;

    CoverBlock(BookMetadataStore* book, BookmarksViewModel* bookmarksVM, BookmarksStore* bookmarks,
               Options options = {}, QWidget* parent = nullptr);
    ~CoverBlock() override;

    // Rebuilds from the stores now (it also runs after every change).
    void rebuild();

    // Derived values of the last build.
    const std::optional<QByteArray>& selectedChapterArtwork() const { return m_selectedArtwork; }
    std::size_t artworkKey() const { return m_artworkKey; }
    bool isTechInfoLoading() const { return m_techLoading; }
    bool isLibraryVariant() const { return m_library; }

    ArtworkThumb* thumbnail() const { return m_thumb; }
    bool isCrossFading() const;
    QLabel* titleLabel() const { return m_title; }
    QLabel* authorLabel() const { return m_author; }
    QLabel* separatorLabel() const { return m_separator; }
    QLabel* yearLabel() const { return m_year; }
    TechInfoLine* primaryTechLine() const { return m_primary; }
    TechInfoLine* secondaryTechLine() const { return m_secondary; }
    ShimmeringPlaceholder* primaryPlaceholder() const { return m_primaryPlaceholder; }
    ShimmeringPlaceholder* secondaryPlaceholder() const { return m_secondaryPlaceholder; }
    QPushButton* editButton() const { return m_edit; }
    VisualEffectView* material() const { return m_material; }
    // The chapters' own covers as tilted cards behind the cover.
    ChapterArtworkStackBackdrop* backdrop() const { return m_backdrop; }
    // Whether a label shows a placeholder in the secondary style.
    static bool showsPlaceholderStyle(const QLabel* label);

    // The selected chapter's own artwork: exactly one selected id, found in
    // the list; none otherwise.
    static std::optional<QByteArray> chapterArtwork(const BookmarksViewModel& vm, const BookmarksStore& store);

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void scheduleRebuild();
    void buildThumb(bool animate);
    void applyLibraryVariant();
    void applyTexts();
    bool dark() const;

    QPointer<BookMetadataStore> m_book;
    QPointer<BookmarksViewModel> m_vm;
    QPointer<BookmarksStore> m_bookmarks;
    Options m_options;
    QPointer<AppearancePrefs> m_appearance;

    std::optional<QByteArray> m_selectedArtwork;
    std::size_t m_artworkKey = 0;
    bool m_hasBuiltThumb = false;
    bool m_techLoading = false;
    bool m_library = false;
    bool m_rebuildScheduled = false;

    VisualEffectView* m_material = nullptr;
    QWidget* m_content = nullptr;
    QWidget* m_artworkColumn = nullptr;
    ChapterArtworkStackBackdrop* m_backdrop = nullptr;
    ArtworkThumb* m_thumb = nullptr;
    QPointer<ArtworkThumb> m_fadingThumb;
    QVariantAnimation* m_crossFade = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_author = nullptr;
    QLabel* m_separator = nullptr;
    QLabel* m_year = nullptr;
    TechInfoLine* m_primary = nullptr;
    TechInfoLine* m_secondary = nullptr;
    ShimmeringPlaceholder* m_primaryPlaceholder = nullptr;
    ShimmeringPlaceholder* m_secondaryPlaceholder = nullptr;
    QPushButton* m_edit = nullptr;
};
