/*
 * Builds the book header: cover, title, author, year, technical lines and edit button, from three
 * stores that may each be null. The constructor creates the widgets once; later a store, language
 * or motion change goes through scheduleRebuild(), which gathers a run of signals into one queued
 * rebuild(). That first works out the derived fields (selected artwork, its key, loading, library
 * variant), then runs applyLibraryVariant(), buildThumb() and applyTexts(), which read them, so
 * the order matters. Palette changes and resizes skip the stores' path and refresh only what
 * depends on them: texts and colours, or the title's cut and the material's size.
 */
#include "ui/mainwindow/CoverBlock.h"

#include "ui/editor/covers/ChapterArtworkStackBackdrop.h"

#include "book/BookMetadataStore.h"
#include "book/BookmarksStore.h"
#include "book/BookmarksViewModel.h"
#include "model/AppSettingsService.h"
#include "platform/AppearancePrefs.h"
#include "platform/Localization.h"
#include "ui/components/Symbols.h"
#include "ui/mainwindow/ArtworkThumbnail.h"
#include "ui/mainwindow/MainWindowGlyphs.h"
#include "ui/mainwindow/TechnicalInfoStyles.h"
#include "ui/mainwindow/VisualEffectView.h"

#include <QEasingCurve>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace {

QString coverTrimmed(const QString& text)
{
    return text.trimmed(); // white space and line breaks at both ends
}

// `text` laid out at `width`, cut after `maxLines` lines with an ellipsis.
QString elidedToLines(const QString& text, const QFont& font, int width, int maxLines)
{
    // Without a width there is nothing to wrap against, so the text comes back uncut.
    if (width <= 0 || text.isEmpty())
        return text;
    QTextLayout layout(text, font);
    layout.beginLayout();
    int lines = 0;
    int cut = -1;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        if (++lines == maxLines) {
            cut = line.textStart();
            line = layout.createLine();
            if (!line.isValid())
                cut = -1; // everything fits
            break;
        }
    }
    layout.endLayout();
    if (cut < 0)
        return text;
    // The lines before the cut are kept as written, and the label wraps them again itself. All
    // text from the cut on becomes one line: simplified() turns its line breaks into spaces, and
    // the ellipsis is added before measuring so that its width counts in the fit.
    const QString head = text.left(cut);
    const QString last = QFontMetrics(font).elidedText(text.mid(cut).simplified() + QStringLiteral("…"),
                                                       Qt::ElideRight, width);
    return head + (last.endsWith(QStringLiteral("…")) ? last : last + QStringLiteral("…"));
}

// Sets text, colour and the dynamic "placeholder" property together, so they cannot drift apart.
// The property is how showsPlaceholderStyle() and resizeEvent() later tell placeholder wording
// from book data. HexArgb keeps the colour's alpha, which a plain #RRGGBB name would drop.
void setCoverStyled(QLabel* label, const QString& text, bool placeholder, const QColor& color)
{
    label->setText(text);
    label->setProperty("placeholder", placeholder);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(color.name(QColor::HexArgb)));
}


} // namespace

// The stores and the appearance are held in QPointers, which turn null when their object is
// destroyed; the settings in the options are a plain pointer and must outlive this widget. Every
// child that rebuild() touches has to exist before the call at the end.
CoverBlock::CoverBlock(BookMetadataStore* book, BookmarksViewModel* bookmarksVM, BookmarksStore* bookmarks,
                       Options options, QWidget* parent)
    : QWidget(parent), m_book(book), m_vm(bookmarksVM), m_bookmarks(bookmarks), m_options(std::move(options)),
      m_appearance(m_options.appearance ? m_options.appearance : &AppearancePrefs::shared())
{
    setObjectName(QStringLiteral("mainwindow.coverblock"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    m_material = new VisualEffectView(VisualEffectView::Material::UnderWindowBackground,
                                      VisualEffectView::BlendingMode::BehindWindow, false, this);
    m_material->setMaterialOpacity(0.85);
    // The material is in no layout: lower() keeps it behind the other children, and resizeEvent()
    // stretches it over the whole block.
    m_material->lower();

    auto* outer = new QVBoxLayout(this);
    outer->setSpacing(12);
    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    outer->addLayout(row);

    // The column has a fixed size and no layout of its own. buildThumb() places the thumbnails by
    // hand, which lets two of them lie on top of each other during a cross-fade.
    m_artworkColumn = new QWidget(this);
    m_artworkColumn->setFixedSize(rowHeight, rowHeight);
    row->addWidget(m_artworkColumn, 0, Qt::AlignVCenter);
    // The chapters' own covers fan out behind the cover.
    m_backdrop = new ChapterArtworkStackBackdrop(122, m_bookmarks, this);
    m_backdrop->follow(m_artworkColumn);

    auto* info = new QVBoxLayout;
    info->setSpacing(6);
    row->addLayout(info, 1);
    row->addStretch(0);

    auto* titleGroup = new QVBoxLayout;
    titleGroup->setSpacing(6);
    titleGroup->setContentsMargins(0, 15, 0, 0);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("cover.title"));
    m_title->setWordWrap(true);
    m_title->setFont(MainWindowGlyphs::textStyle(font(), MainWindowGlyphs::title2Scale, QFont::DemiBold));
    m_title->setTextInteractionFlags(Qt::NoTextInteraction);
    // Ignoring the width hint makes the label take what the row gives it, so a long title does not
    // push the window wider.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    titleGroup->addWidget(m_title);

    auto* authorRow = new QHBoxLayout;
    authorRow->setSpacing(3);
    const QFont subheadline = MainWindowGlyphs::textStyle(font(), MainWindowGlyphs::subheadlineScale);
    m_author = new QLabel(this);
    m_separator = new QLabel(this);
    m_year = new QLabel(this);
    for (QLabel* label : {m_author, m_separator, m_year}) {
        label->setFont(subheadline);
        authorRow->addWidget(label);
    }
    m_author->setObjectName(QStringLiteral("cover.author"));
    m_year->setObjectName(QStringLiteral("cover.year"));
    m_author->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    authorRow->addStretch(1);
    titleGroup->addLayout(authorRow);
    info->addLayout(titleGroup);
    info->addStretch(1);

    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(8);
    bottom->setContentsMargins(0, 0, 0, 15);
    auto* techColumn = new QVBoxLayout;
    techColumn->setSpacing(4);
    m_primary = new TechInfoLine(this, m_appearance);
    m_secondary = new TechInfoLine(this, m_appearance);
    m_primaryPlaceholder = new ShimmeringPlaceholder(this, m_appearance);
    m_secondaryPlaceholder = new ShimmeringPlaceholder(this, m_appearance);
    // Each technical line sits next to its placeholder in the column; applyTexts() shows one of
    // each pair and hides the other.
    techColumn->addWidget(m_primary);
    techColumn->addWidget(m_primaryPlaceholder);
    techColumn->addWidget(m_secondary);
    techColumn->addWidget(m_secondaryPlaceholder);
    bottom->addLayout(techColumn, 1);
    bottom->addSpacing(8);
    m_edit = new QPushButton(this);
    m_edit->setObjectName(QStringLiteral("cover.edit"));
    m_edit->setAutoDefault(false);
    // Edit Book Info opens the metadata editor the window is given; without one it stays disabled.
    m_edit->setEnabled(bool(m_options.editBookInfo));
    connect(m_edit, &QPushButton::clicked, this, [this] {
        if (m_options.editBookInfo)
            m_options.editBookInfo();
    });
    bottom->addWidget(m_edit, 0, Qt::AlignBottom);
    info->addLayout(bottom);

    // One animation drives both thumbnails with opposite opacities. At an eased value of 0.25 the
    // new cover is at 0.25 and the outgoing one at 0.75.
    m_crossFade = new QVariantAnimation(this);
    m_crossFade->setDuration(200);
    m_crossFade->setEasingCurve(MainWindowGlyphs::easeInOut());
    m_crossFade->setStartValue(0.0);
    m_crossFade->setEndValue(1.0);
    connect(m_crossFade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        const double t = v.toDouble();
        if (m_thumb)
            m_thumb->setFadeOpacity(t);
        if (m_fadingThumb)
            m_fadingThumb->setFadeOpacity(1 - t);
    });
    connect(m_crossFade, &QVariantAnimation::finished, this, [this] {
        if (m_thumb)
            m_thumb->setFadeOpacity(1);
        // The pointer is a QPointer, so deleting the widget also clears it, and a later delete in
        // buildThumb() finds null and does nothing.
        delete m_fadingThumb;
    });

    if (m_book)
        connect(m_book, &BookMetadataStore::changed, this, &CoverBlock::scheduleRebuild);
    if (m_vm)
        connect(m_vm, &BookmarksViewModel::selectionChanged, this, &CoverBlock::scheduleRebuild);
    if (m_bookmarks)
        connect(m_bookmarks, &BookmarksStore::bookmarksChanged, this, &CoverBlock::scheduleRebuild);
    connect(m_appearance, &AppearancePrefs::reduceMotionChanged, this, &CoverBlock::scheduleRebuild);
    connect(&Localization::shared(), &Localization::languageChanged, this, &CoverBlock::scheduleRebuild);
    // The first build runs at once instead of being queued, so the getters and labels hold real
    // values when the constructor returns. There is no earlier thumbnail yet, so nothing fades.
    rebuild();
}

CoverBlock::~CoverBlock() = default;

bool CoverBlock::isCrossFading() const
{
    return m_crossFade->state() == QAbstractAnimation::Running;
}

bool CoverBlock::showsPlaceholderStyle(const QLabel* label)
{
    return label && label->property("placeholder").toBool();
}

bool CoverBlock::dark() const
{
    return AppearancePrefs::isDark(palette());
}

std::optional<QByteArray> CoverBlock::chapterArtwork(const BookmarksViewModel& vm, const BookmarksStore& store)
{
    // No selection and a selection of several chapters are treated alike: the book's cover is
    // shown.
    if (vm.selection().size() != 1)
        return std::nullopt;
    const QUuid id = *vm.selection().cbegin();
    // An id that is still selected but no longer in the list matches nothing and ends in nullopt,
    // the same as no selection.
    for (const Bookmark& chapter : store.bookmarks())
        if (chapter.id == id)
            return chapter.artworkData;
    return std::nullopt;
}

void CoverBlock::scheduleRebuild()
{
    // The stores change in runs (a list and then its summary, a title and
    // its cover): one rebuild once the run is over sees all of it.
    if (m_rebuildScheduled)
        return;
    m_rebuildScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The flag is cleared before rebuild() runs, so a store that signals during the
            // rebuild queues another one instead of being lost. With this widget as the context
            // object, a queued call is dropped if the widget is destroyed first.
            m_rebuildScheduled = false;
            rebuild();
        },
        Qt::QueuedConnection);
}

void CoverBlock::rebuild()
{
    m_selectedArtwork = (m_vm && m_bookmarks) ? chapterArtwork(*m_vm, *m_bookmarks) : std::nullopt;
    const bool chapterShown = m_selectedArtwork.has_value();
    // The key tells whose picture is shown: the hash of the selected id for a chapter, 0 for the
    // book. chapterShown is true only when both stores exist and exactly one id is selected, which
    // is what makes the two dereferences here valid. Moving between chapters that give no artwork
    // keeps the key at 0.
    m_artworkKey = chapterShown ? qHash(*m_vm->selection().cbegin()) : 0;

    const std::optional<ZedudizokSourceInfo> info =
        m_bookmarks ? m_bookmarks->cachedSourceInfo() : std::optional<ZedudizokSourceInfo>();
    // Loading lasts until all files are counted: 3 of 5 is loading, 5 of 5 is done. The second
    // test is for 0 of 0, where the counts agree but no file is known yet. Without source info the
    // flag is false.
    m_techLoading = info && (info->cachedFileCount != info->totalFileCount || info->totalFileCount < 1);

    // Read again at each rebuild; a changed "library.enabled" therefore shows at the next one.
    QSettings& settings = m_options.settings ? *m_options.settings : AppSettingsService::shared().defaults();
    m_library = settings.value(QStringLiteral("library.enabled"), false).toBool();

    // The variant and the thumbnail's corner both depend on m_library, so the setting has to be
    // read before these calls.
    applyLibraryVariant();
    buildThumb(true);
    applyTexts();
}

void CoverBlock::applyLibraryVariant()
{
    m_material->setVisible(!m_library);
    // The same room on the right, so Edit Book Info does not touch the edge.
    const int side = m_library ? 12 : 16;
    layout()->setContentsMargins(side, 12, side, 12);
}

// Updates the thumbnail in place while the artwork key stays the same and replaces the widget when
// the key changes. New picture data for the same book or chapter is thus swapped without a fade,
// while going from the book to a chapter's artwork, or between two such chapters, cross-fades.
void CoverBlock::buildThumb(bool animate)
{
    const bool chapterShown = m_selectedArtwork.has_value();
    ArtworkThumb::Content content;
    content.isChapterArtwork = chapterShown;
    content.corner = m_library ? 6 : 12;
    if (chapterShown) {
        content.data = m_selectedArtwork;
    } else if (m_book) {
        content.data = m_book->fields().artworkData;
        content.legacyImage = m_book->fields().artwork;
    }

    // The key is kept on the widget itself and is written and read as the same type, qulonglong.
    const bool newIdentity = !m_thumb || m_thumb->property("artworkKey").value<qulonglong>() != m_artworkKey;
    if (!newIdentity) {
        m_thumb->setContent(content);
        return;
    }
    // Stopping a fade partway emits no finished(), so its outgoing thumbnail has to be deleted
    // here. Otherwise quick changes of selection would leave old widgets lying in the column.
    m_crossFade->stop();
    delete m_fadingThumb;
    ArtworkThumb* old = m_thumb;
    m_thumb = new ArtworkThumb(content, m_book, m_options.editBookInfo, m_artworkColumn, m_appearance);
    m_thumb->setProperty("artworkKey", qulonglong(m_artworkKey));
    m_thumb->setGeometry(m_artworkColumn->rect());
    m_thumb->show();
    // The first thumbnail and reduced motion skip the fade: the old widget goes at once and the
    // new one is fully opaque.
    const bool fade = animate && old && !(m_appearance && m_appearance->reduceMotion());
    if (!fade) {
        delete old;
        m_thumb->setFadeOpacity(1);
        return;
    }
    m_fadingThumb = old;
    m_thumb->setFadeOpacity(0);
    m_crossFade->start();
}

// Fills the labels from the stores and the current palette. The colours are written into style
// sheets and do not follow the palette by themselves, so a palette change has to come through here
// again.
void CoverBlock::applyTexts()
{
    const QPalette& pal = palette();
    const QColor primary = Symbols::primary(pal);
    const QColor secondary = Symbols::secondary(pal);
    const bool isDark = dark();

    const QString title = m_book ? coverTrimmed(m_book->fields().title) : QString();
    if (title.isEmpty()) {
        setCoverStyled(m_title,
                  Localization::text("cover.title.placeholder", "Zedudizok Title", "Placeholder for missing book title"),
                  true, secondary);
        m_title->setAccessibleName(
            Localization::text("cover.title.empty", "Title not set", "Accessibility label when title is empty"));
    } else {
        // A label without a width is cut for 400 pixels; resizeEvent() cuts the title again for
        // the width it really gets.
        const int width = m_title->width() > 0 ? m_title->width() : 400;
        setCoverStyled(m_title, elidedToLines(title, m_title->font(), width, 2), false, primary);
        // Screen readers get the whole title, not the cut one.
        m_title->setAccessibleName(
            Localization::text("cover.title.label", "Title: %@", "Accessibility label for title")
                .replace(QStringLiteral("%@"), title));
    }
    // The label's own text may already end in an ellipsis, so the full title is kept beside it.
    // resizeEvent() cuts from this copy, which lets words come back when the block grows wider.
    m_title->setProperty("fullText", title);

    const QString author = m_book ? coverTrimmed(m_book->fields().author) : QString();
    if (author.isEmpty())
        setCoverStyled(m_author,
                  Localization::text("cover.author.placeholder", "Author", "Placeholder for missing author"), true,
                  secondary);
    else
        setCoverStyled(m_author, author, false, primary);

    setCoverStyled(m_separator, Localization::text(QStringLiteral("•"), QStringLiteral("•")), false,
              isDark ? Symbols::tertiary(pal) : primary);

    const QString year = m_book ? m_book->fields().year.value_or(QString()) : QString();
    if (year.isEmpty())
        setCoverStyled(m_year, Localization::text("cover.year.placeholder", "Year", "Placeholder for missing year"), true,
                  secondary);
    else
        setCoverStyled(m_year, year, false, primary);

    const std::optional<ZedudizokSourceInfo> info =
        m_bookmarks ? m_bookmarks->cachedSourceInfo() : std::optional<ZedudizokSourceInfo>();
    // With source info the real lines show, even while their counts are incomplete; without it the
    // placeholders take their place.
    m_primary->setVisible(info.has_value());
    m_secondary->setVisible(info.has_value());
    m_primaryPlaceholder->setVisible(!info);
    m_secondaryPlaceholder->setVisible(!info);
    if (info) {
        // Worked out again here, so a language switch reaches them.
        m_primary->setText(info->primaryLine());
        m_secondary->setText(info->secondaryLine());
        m_primary->setLoading(m_techLoading);
        m_secondary->setLoading(m_techLoading);
        m_primaryPlaceholder->setActive(false);
        m_secondaryPlaceholder->setActive(false);
    } else {
        m_primary->setLoading(false);
        m_secondary->setLoading(false);
        m_primaryPlaceholder->setText(Localization::text("cover.tech.primary.placeholder",
                                                         "Duration • Chapters • File Size",
                                                         "Placeholder for primary tech info"));
        m_secondaryPlaceholder->setText(Localization::text("cover.tech.secondary.placeholder",
                                                           "File Type • Bitrate • Channels",
                                                           "Placeholder for secondary tech info"));
        m_primaryPlaceholder->setActive(m_techLoading);
        m_secondaryPlaceholder->setActive(m_techLoading);
    }

    m_edit->setText(Localization::text("cover.edit.button", "Edit Book Info", "Button to open metadata editor"));
    m_edit->setToolTip(Localization::text("cover.edit.tooltip", "Edit book title, author, cover and other metadata",
                                          "Tooltip for edit book info button"));
    // Named by the text it shows, which is what a voice-control user says.
    m_edit->setAccessibleName(m_edit->text());
    m_edit->setAccessibleDescription(Localization::text("cover.edit.a11y.hint", "Opens the metadata editor window",
                                                        "Accessibility hint for edit button"));
}

void CoverBlock::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyTexts();
}

void CoverBlock::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_material->setGeometry(rect());
    // Placeholder wording is never shortened here; only a real title is cut to two lines again.
    if (m_title && !CoverBlock::showsPlaceholderStyle(m_title)) {
        const QString full = m_title->property("fullText").toString();
        if (!full.isEmpty() && m_title->width() > 0)
            m_title->setText(elidedToLines(full, m_title->font(), m_title->width(), 2));
    }
}
