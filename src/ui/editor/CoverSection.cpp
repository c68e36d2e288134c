/*
 * Shows the book cover in a square well and offers the ways to set, view, export and remove it.
 * The view model holds the bytes; CoverSectionView tracks whether there is a cover, and
 * CoverPreviewSection decodes the bytes on a worker thread and paints the result. A change of
 * bytes runs decodeCover(), then refresh(), which brings image, placeholder, badge, buttons and
 * any open covers popover into line. The well has no behaviour of its own here: its painting,
 * pointer, drop and menu events are handled in the section's eventFilter(). The placeholder lies
 * over the well while no decoded image exists.
 */
#include "ui/editor/CoverSection.h"

#include "import/tags/ImageCoding.h"
#include "model/TextHelpers.h"
#include "platform/AppearancePrefs.h"
#include "platform/Localization.h"
#include "ui/ChapterArtworkPicker.h"
#include "ui/components/PopupPlacement.h"
#include "ui/components/CompletionCheckmark.h"
#include "ui/components/Symbols.h"
#include "ui/editor/BookMetadataEditorViewModel.h"
#include "ui/editor/CoverInfoBadge.h"
#include "book/BookmarksStore.h"
#include "book/BookmarksUndoManager.h"
#include "model/AppSettingsService.h"
#include "ui/editor/covers/ChapterArtworkListView.h"
#include "ui/editor/covers/ChapterArtworkStackBackdrop.h"
#include "ui/editor/covers/CoverFiles.h"
#include "ui/editor/covers/CoverGlyphs.h"
#include "ui/editor/covers/CoverPreviewPager.h"
#include "ui/editor/covers/CoversActionMenu.h"
#include "ui/outline/RevealInFileManager.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QImageReader>
#include <QScrollArea>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QDir>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileDialog>
#include <QFutureWatcher>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>
#include <QScreen>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QtConcurrent>

namespace {

constexpr int kWell = 200;
// Room around the well for the tilted chapter cards behind it.
constexpr int kBackdropRoom = 10;
// The drag-over spring: response 0.28 s, damping 0.75; it has come to rest
// (within a thousandth) after 0.45 s.
constexpr double kSpringResponse = 0.28;
constexpr double kSpringDamping = 0.75;
constexpr int kSpringMs = 450;
// Veil and badge fade in and out over 0.18 s.
constexpr int kHoverFadeMs = 180;
// The empty well's glyph grows to 108 % while a drag is over it.
constexpr double kDragOverScale = 1.08;

// Maps the animation's linear progress to the spring's position at that moment: progress 0.5 is
// 0.225 s into the 450 ms. The position may pass the target before it settles, so users of the
// value clamp it where that matters. The end is pinned to exactly 1, since the spring itself is
// still a fraction away from rest there.
qreal dragOverSpringEasing(qreal progress)
{
    if (progress >= 1.0)
        return 1.0;
    return CheckmarkGeometry::dampedSpring(progress * kSpringMs / 1000.0, kSpringResponse, kSpringDamping);
}
// The order is a preference: handleDrop() takes the first of these types the drag offers and looks
// at no other.
const char* const kImageTypes[] = {"image/png", "image/tiff", "image/jpeg"};

// Reads a whole file off the GUI thread (and, when asked, checks that it
// holds an image); `then` runs on the GUI thread with the bytes, while
// `context` lives, and not at all when the read or the check fails.
void readCoverFile(QObject* context, const QUrl& url, bool requireImage, std::function<void(const QByteArray&)> then)
{
    // The watcher is a child of the context, so it goes with the context if that is destroyed
    // during the read. It is connected before setFuture() so that even a read that ends at once is
    // reported.
    auto* watcher = new QFutureWatcher<std::optional<QByteArray>>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, then = std::move(then)] {
        const std::optional<QByteArray> bytes = watcher->result();
        watcher->deleteLater();
        if (bytes)
            then(*bytes);
    });
    // The path is taken out of the URL here, on the GUI thread, and copied into the worker. A URL
    // that is not a local file gives an empty path, the open fails and `then` is not called. The
    // image check runs on the worker as well, so it must not touch widgets.
    watcher->setFuture(QtConcurrent::run([path = url.toLocalFile(), requireImage]() -> std::optional<QByteArray> {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        QByteArray bytes = file.readAll();
        if (requireImage && !BookMetadataEditorViewModel::holdsImage(bytes))
            return std::nullopt;
        return bytes;
    }));
}

// The cover scaled to fit `area` whole, centred in it.
QRectF fittedCover(const QSize& image, const QRectF& area)
{
    // The size may grow as well as shrink, so a small cover fills the well too. A 1400 × 1000
    // image in a 200 × 200 area becomes 200 × 142.9 and starts 28.6 below the top.
    const QSizeF fitted = QSizeF(image).scaled(area.size(), Qt::KeepAspectRatio);
    return {area.center().x() - fitted.width() / 2, area.center().y() - fitted.height() / 2, fitted.width(),
            fitted.height()};
}

// The well's role follows whether it offers the preview; its press toggles it.
class CoverWellAccessible : public QAccessibleWidget {
public:
    explicit CoverWellAccessible(CoverWell* well) : QAccessibleWidget(well, QAccessible::Client) { }

    // Read from the well on each query, so the role changes as soon as refresh() calls
    // setOffersPreview().
    QAccessible::Role role() const override
    {
        return well()->offersPreview() ? QAccessible::Button : QAccessible::Client;
    }
    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        if (well()->offersPreview())
            names.prepend(pressAction());
        return names;
    }
    // The press is only announced; the section connects accessiblePress to togglePreview(), so
    // assistive technology takes the same way as a click. Without a cover the action is passed to
    // the base class, matching actionNames(), which does not add the press then.
    void doAction(const QString& name) override
    {
        if (name == pressAction() && well()->offersPreview())
            emit well()->accessiblePress();
        else
            QAccessibleWidget::doAction(name);
    }

private:
    CoverWell* well() const { return static_cast<CoverWell*>(widget()); }
};

// Qt hands each installed factory a class name and an object and takes the first interface
// returned. Null for anything but a CoverWell leaves other widgets to their usual interfaces, and
// the name check is what makes the cast valid.
QAccessibleInterface* coverWellAccessibleFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("CoverWell") && object && object->isWidgetType())
        return new CoverWellAccessible(static_cast<CoverWell*>(object));
    return nullptr;
}

} // namespace

// ------------------------------------------------------------------ wrapper

CoverSectionView::CoverSectionView(BookMetadataEditorViewModel* vm, QWidget* parent) : QWidget(parent), m_vm(vm)
{
    setObjectName(QStringLiteral("editor.cover"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    m_section = new CoverPreviewSection(vm, this, this);
    column->addWidget(m_section, 0, Qt::AlignHCenter | Qt::AlignTop);
    column->addStretch(1);
    syncHasCoverPreview();
    // The section connected its decodeCover() to this same signal in its constructor, so it runs
    // first. By the time the flag is read again here, a removed cover's image is already gone and
    // a new cover's decoding has begun.
    connect(vm, &BookMetadataEditorViewModel::coverImageDataChanged, this, &CoverSectionView::syncHasCoverPreview);
}

// The flag says that the view model has cover bytes, not that they could be decoded. The section
// keeps the decoded image separately and combines the two in refresh().
void CoverSectionView::syncHasCoverPreview()
{
    m_hasCoverPreview = m_vm->coverImageData().has_value();
    m_section->refresh();
}

// Called after the view model has taken a new cover. The flag is set without asking the view
// model, and the version counts up even when one cover replaces another and the flag was true
// before.
void CoverSectionView::coverSet()
{
    m_hasCoverPreview = true;
    ++m_coverVersion;
    m_section->refresh();
}

void CoverSectionView::coverCleared()
{
    m_hasCoverPreview = false;
    ++m_coverVersion;
    m_section->refresh();
}

QStringList CoverSectionView::chooserFilters()
{
    return imageChooserFilters();
}

// Returns at once; the choice arrives through the dialog's signals. `closed` hangs on finished,
// which fires for a cancelled panel as well as an accepted one, so a popover that was put away for
// the panel comes back either way.
void CoverSectionView::pickCover(std::function<void()> closed)
{
    // Parented to the editor window, which outlives the popover or menu the
    // panel was opened from (that one closes as the panel opens).
    auto* dialog = new QFileDialog(window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilters(chooserFilters());
    // The answer is read from the panel once accepted: Qt's own panel
    // announces its choice by path only, a desktop portal's by URL only.
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        const QList<QUrl> urls = dialog->selectedUrls();
        if (!urls.isEmpty())
            takeCoverFile(urls.first(), false);
    });
    if (closed)
        connect(dialog, &QDialog::finished, this, [closed](int) { closed(); });
    dialog->open();
}

// The view model and the flag change only once the bytes have been read, so a failed read leaves
// the present cover alone. Files from the chooser come with requireImage false, dropped ones with
// true. The URL goes along to the view model as the source of the bytes.
void CoverSectionView::takeCoverFile(const QUrl& url, bool requireImage)
{
    readCoverFile(this, url, requireImage, [this, url](const QByteArray& bytes) {
        m_vm->setCoverImage(bytes, url);
        coverSet();
    });
}

// ------------------------------------------------------------------ section

CoverPreviewSection::CoverPreviewSection(BookMetadataEditorViewModel* vm, CoverSectionView* owner, QWidget* parent)
    : QWidget(parent), m_vm(vm), m_owner(owner)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kBackdropRoom, kBackdropRoom, kBackdropRoom, 0);
    column->setSpacing(8);
    // A static local runs its initialiser once per process, so opening the editor again does not
    // install the factory a second time.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(coverWellAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    m_well = new CoverWell(this);
    m_well->setObjectName(QStringLiteral("editor.cover.dropzone"));
    connect(m_well, &CoverWell::accessiblePress, this, &CoverPreviewSection::togglePreview);
    m_well->setFixedSize(kWell, kWell);
    m_well->setAcceptDrops(true);
    m_well->setAttribute(Qt::WA_Hover);
    m_well->setMouseTracking(true);
    // All painting and input of the well goes through this filter; without it the well would stay
    // blank and take no drops.
    m_well->installEventFilter(this);
    column->addWidget(m_well);
    // The chapter covers' fanned stack lies behind the well.
    m_backdrop = new ChapterArtworkStackBackdrop(192, chapterStore().get(), this);
    m_backdrop->follow(m_well);
    // The placeholder covers the whole well and takes left clicks for itself. It does not accept
    // drops or handle context menus, so those travel up to the well and work with or without a
    // cover.
    m_placeholder = new CoverPlaceholderView(this, m_well);
    m_placeholder->setGeometry(0, 0, kWell, kWell);

    // The row under the well: clear, the covers button, save.
    auto* buttons = new QWidget(this);
    buttons->setObjectName(QStringLiteral("editor.cover.buttons"));
    buttons->setFixedWidth(kWell);
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    m_clear = new QPushButton(buttons);
    m_clear->setObjectName(QStringLiteral("editor.cover.button.clear"));
    m_clear->setIcon(CoverGlyphs::icon(CoverGlyphs::Glyph::XmarkCircle, Symbols::primary(palette()), 14));
    m_covers = new QPushButton(buttons);
    m_covers->setObjectName(QStringLiteral("editor.cover.button.change"));
    m_save = new QPushButton(buttons);
    m_save->setObjectName(QStringLiteral("editor.cover.button.save"));
    m_save->setIcon(CoverGlyphs::icon(CoverGlyphs::Glyph::SaveDown, Symbols::primary(palette()), 14));
    for (QPushButton* button : {m_clear, m_covers, m_save}) {
        QFont small = button->font();
        small.setPointSizeF(std::max(small.pointSizeF() - 1, 7.0));
        button->setFont(small);
        button->setAutoDefault(false);
    }
    row->addWidget(m_clear);
    row->addStretch(1);
    row->addWidget(m_covers);
    row->addStretch(1);
    row->addWidget(m_save);
    column->addWidget(buttons);
    connect(m_clear, &QPushButton::clicked, this, &CoverPreviewSection::removeCover);
    connect(m_covers, &QPushButton::clicked, this, &CoverPreviewSection::coversButtonClicked);
    connect(m_save, &QPushButton::clicked, this, [this] { exportCover(); });
    // The covers button's wording depends on the chapters and their artwork, so a change in the
    // store has to reach it even when the book cover stays the same.
    if (const std::shared_ptr<BookmarksStore> store = chapterStore())
        connect(store.get(), &BookmarksStore::bookmarksChanged, this, &CoverPreviewSection::refreshButtons);
    // Names the drawn cover for assistive technology; the pointer and drops
    // pass through it to the well.
    m_imageLayer = new QWidget(m_well);
    m_imageLayer->setObjectName(QStringLiteral("editor.cover.image"));
    m_imageLayer->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_imageLayer->hide();
    m_badge = new CoverInfoBadge(m_well);
    // The badge starts both hidden and at opacity 0. applyValue() keeps the two together from then
    // on, and followHover() reads the present opacity from this effect.
    auto* effect = new QGraphicsOpacityEffect(m_badge);
    effect->setOpacity(0);
    m_badge->setGraphicsEffect(effect);
    m_badge->hide();

    m_dragSpring = new QVariantAnimation(this);
    m_dragSpring->setDuration(kSpringMs);
    m_dragSpring->setEasingCurve(dragOverSpring());
    m_veilFade = new QVariantAnimation(this);
    m_badgeFade = new QVariantAnimation(this);
    for (QVariantAnimation* fade : {m_veilFade, m_badgeFade}) {
        fade->setDuration(kHoverFadeMs);
        fade->setEasingCurve(QEasingCurve::InOutQuad);
    }
    // Both signals lead to applyValue(), the one place where an animated value reaches the
    // widgets. Running values arrive unsettled and the last one settled, which is what allows the
    // badge to be hidden at the end of a fade out.
    for (QVariantAnimation* animation : {m_dragSpring, m_veilFade, m_badgeFade}) {
        connect(animation, &QVariantAnimation::valueChanged, this,
                [this, animation](const QVariant& value) { applyValue(animation, value.toDouble(), false); });
        connect(animation, &QVariantAnimation::finished, this,
                [this, animation] { applyValue(animation, animation->endValue().toDouble(), true); });
    }

    // Reduce Motion turned on mid-way: what runs jumps to its end.
    connect(&AppearancePrefs::shared(), &AppearancePrefs::reduceMotionChanged, this, [this](bool reduce) {
        if (!reduce)
            return;
        for (QVariantAnimation* animation : {m_dragSpring, m_veilFade, m_badgeFade}) {
            if (animation->state() == QAbstractAnimation::Running) {
                // stop() does not emit finished, so the end value is applied by hand; otherwise
                // the veil or the badge would stay half faded.
                animation->stop();
                applyValue(animation, animation->endValue().toDouble(), true);
            }
        }
    });
    connect(vm, &BookMetadataEditorViewModel::coverImageDataChanged, this, &CoverPreviewSection::decodeCover);
    // The buttons' texts and the well's names in a new language.
    connect(&Localization::shared(), &Localization::languageChanged, this, &CoverPreviewSection::refresh);
    decodeCover();
}

QEasingCurve CoverPreviewSection::dragOverSpring()
{
    QEasingCurve spring;
    spring.setCustomType(dragOverSpringEasing);
    return spring;
}

int CoverPreviewSection::dragOverSpringMs()
{
    return kSpringMs;
}

// Decodes the current bytes on a worker thread and refreshes when the result is in. Until then the
// earlier image stays on show, which avoids a flash of the placeholder between two covers. Having
// no bytes needs no worker, so the image is dropped and the refresh happens at once.
void CoverPreviewSection::decodeCover()
{
    // A newer change makes every earlier decoding stale.
    const quint64 generation = ++m_generation;
    const std::optional<QByteArray> bytes = m_vm->coverImageData();
    if (!bytes) {
        m_cachedImage.reset();
        m_decodedGeneration = generation;
        refresh();
        return;
    }
    auto* watcher = new QFutureWatcher<std::optional<QImage>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
        const std::optional<QImage> image = watcher->result();
        watcher->deleteLater();
        // With two quick changes numbered 5 and 6, the result for 5 finds m_generation at 6 and is
        // dropped, whichever decoding ends first.
        if (generation != m_generation)
            return;
        // A failed decoding stores no image, so the placeholder shows although the view model has
        // bytes. The generation is recorded for failures too, because an open covers list has to
        // be rebuilt for them as well.
        m_cachedImage = image;
        m_decodedGeneration = generation;
        refresh();
    });
    watcher->setFuture(QtConcurrent::run([data = *bytes]() -> std::optional<QImage> {
        if (data.isEmpty())
            return std::nullopt;
        return ImageCoding::decode(data);
    }));
}

// Brings the widgets into line with two separate facts. hasCoverPreview() means there are bytes
// and steers the cursor, the hints and the buttons; m_cachedImage means they were decoded and
// chooses between image and placeholder. The badge needs both. It is safe to call repeatedly, and
// a language change uses it to set all texts again.
void CoverPreviewSection::refresh()
{
    const bool preview = m_owner->hasCoverPreview();
    m_well->setAccessibleName(
        Localization::text("metadata.cover.dropzone", "Cover Drop Zone", "Cover drop zone accessibility label"));
    m_well->setAccessibleDescription(
        preview ? Localization::text("metadata.cover.dropzone.hint.preview", "Click to view full-size cover",
                                     "Drop zone hint with cover")
                : Localization::text("metadata.cover.dropzone.hint.empty", "Drag an image here to add a cover",
                                     "Drop zone hint without cover"));
    m_well->setCursor(preview ? Qt::PointingHandCursor : Qt::ArrowCursor);
    m_well->setOffersPreview(preview);
    m_imageLayer->setAccessibleName(
        Localization::text("metadata.cover.image", "Cover image", "Cover image accessibility label"));
    // Grown outwards to whole pixels: a 1400 × 1000 cover spans 28.6 to 171.4 from the top and
    // gets a layer from 28 to 172.
    if (m_cachedImage)
        m_imageLayer->setGeometry(fittedCover(m_cachedImage->size(), QRectF(0, 0, kWell, kWell)).toAlignedRect());
    m_imageLayer->setVisible(m_cachedImage.has_value());
    m_placeholder->setVisible(!m_cachedImage.has_value());
    refreshButtons();
    if (preview && m_cachedImage) {
        // setValues() resizes the badge, so it has to come before the move, which centres by the
        // new width and keeps the lower edge 10 above the bottom of the well.
        m_badge->setValues(m_vm->coverImageData(), m_cachedImage->size(), AppearancePrefs::isDark(palette()), false);
        m_badge->move((kWell - m_badge->width()) / 2, kWell - 10 - m_badge->height());
    }
    // Only the pointer's own coming and going is animated; a cover that
    // appears or goes while the pointer rests on the well shows at once.
    followHover(false);
    m_well->update();
    // An open covers popover shows the book cover of now: a cover chosen
    // from it is read and decoded after the popover has opened again.
    if (m_coversPopover && m_coversPopover->isVisible() && m_coversListGeneration != m_decodedGeneration)
        showCoversList();
}

void CoverPreviewSection::setHoveringCover(bool hovering)
{
    // Enter and HoverEnter can both report the same arrival, and Leave and HoverLeave the same
    // departure. The second of a pair stops here and does not disturb the fade.
    if (hovering == m_hovering)
        return;
    m_hovering = hovering;
    followHover(true);
}

void CoverPreviewSection::setDragOver(bool over)
{
    if (over == m_dragOver)
        return;
    m_dragOver = over;
    // Starts from the present progress, so a drag that leaves in the middle of the spring turns
    // back from where the ring and the glyph are.
    moveTo(m_dragSpring, m_dragOverProgress, over ? 1.0 : 0.0, true);
}

// The veil needs only cover bytes and a resting pointer, the badge a decoded image as well. For
// bytes that could not be decoded the veil value still rises, but paintWell() draws it only over
// an image, so nothing shows.
void CoverPreviewSection::followHover(bool animate)
{
    const bool preview = m_owner->hasCoverPreview();
    moveTo(m_veilFade, m_veilOpacity, m_hovering && preview ? 1.0 : 0.0, animate);
    const auto* effect = static_cast<QGraphicsOpacityEffect*>(m_badge->graphicsEffect());
    // A hidden badge counts as 0 whatever its effect still holds, so a fade in begins from
    // nothing.
    const double badgeOpacity = m_badge->isVisibleTo(m_well) ? effect->opacity() : 0.0;
    moveTo(m_badgeFade, badgeOpacity, m_hovering && preview && m_cachedImage ? 1.0 : 0.0, animate);
}

// Sends one animated value towards a target, by animation or at once. It jumps when the caller
// asks for it, under Reduce Motion, while the section is not visible, or when the value is already
// there. The jump still goes through applyValue() as settled, so the final state is the same on
// both ways.
void CoverPreviewSection::moveTo(QVariantAnimation* animation, double current, double target, bool animate)
{
    const bool running = animation->state() == QAbstractAnimation::Running;
    // Already on the way to this target: a restart would begin the full duration again and make
    // the movement stutter.
    if (running && animation->endValue().toDouble() == target)
        return;
    animation->stop();
    if (!animate || AppearancePrefs::shared().reduceMotion() || !isVisible() || current == target) {
        applyValue(animation, target, true);
        return;
    }
    // Shown before the first step, because a hidden widget would not be painted during the fade
    // in. At the end of a fade out applyValue() hides it again.
    if (animation == m_badgeFade)
        m_badge->show();
    animation->setStartValue(current);
    animation->setEndValue(target);
    animation->start();
}

// Tells the values apart by the animation they come from. `settled` matters to the badge alone: at
// an end value of 0 it is hidden, while a 0 at the start of a fade in must leave it visible.
void CoverPreviewSection::applyValue(QVariantAnimation* animation, double value, bool settled)
{
    if (animation == m_dragSpring) {
        m_dragOverProgress = value;
        m_placeholder->update();
    } else if (animation == m_veilFade) {
        m_veilOpacity = value;
    } else if (animation == m_badgeFade) {
        static_cast<QGraphicsOpacityEffect*>(m_badge->graphicsEffect())->setOpacity(std::clamp(value, 0.0, 1.0));
        if (settled)
            m_badge->setVisible(value > 0.0);
    }
    // The veil and the drag ring are painted by the well itself, so it has to repaint for each
    // step.
    m_well->update();
}

// Paints from back to front: ground, cover, veil with its magnifying glass, outline, drag ring.
// The outline and the ring come after the cover so that its edge cannot cover them. The painter
// works on the well, while the state and the palette are the section's.
void CoverPreviewSection::paintWell(QWidget* well)
{
    QPainter p(well);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const bool dark = AppearancePrefs::isDark(palette());
    // The half-pixel inset puts a one-pixel line on whole pixels instead of spreading it over two.
    const QRectF area(0.5, 0.5, kWell - 1, kWell - 1);
    QPainterPath outer;
    outer.addRoundedRect(area, 12, 12);
    p.fillPath(outer, palette().color(QPalette::Window));
    p.fillPath(outer, QColor(0, 0, 0, int(std::lround((dark ? 0.13 : 0.10) * 255))));
    QPainterPath inner;
    inner.addRoundedRect(area, 10, 10);
    if (m_cachedImage) {
        const QRectF target = fittedCover(m_cachedImage->size(), area);
        // Saved so that the rounded clip and the veil's opacity end with the cover. Left in place,
        // they would cut the outline to its inner half and fade it with the veil.
        p.save();
        p.setClipPath(inner);
        p.drawImage(target, *m_cachedImage);
        if (m_veilOpacity > 0.0) {
            // Black at 25 % with a white magnifying glass, faded as a whole.
            p.setOpacity(std::clamp(m_veilOpacity, 0.0, 1.0));
            p.fillPath(inner, QColor(0, 0, 0, 64));
            p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
            p.setBrush(Qt::NoBrush);
            const QPointF c = area.center() - QPointF(3, 3);
            p.drawEllipse(c, 10, 10);
            p.drawLine(c + QPointF(7.5, 7.5), c + QPointF(15, 15));
        }
        p.restore();
    }
    const QColor outline = Symbols::withOpacity(Symbols::secondary(palette()), dark ? 0.22 : 0.28);
    p.setPen(QPen(outline, 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(inner);
    // The ring's strength is the spring's progress: half way it is half opaque. Beyond 1 it is
    // clamped, since the spring can overshoot, and below 0 the ring is not drawn at all.
    if (m_dragOverProgress > 0.0) {
        p.setPen(QPen(
            Symbols::withOpacity(palette().color(QPalette::Highlight), std::clamp(m_dragOverProgress, 0.0, 1.0)), 2));
        p.drawPath(inner);
    }
}

// Reached from a left click on the well and from the accessible press. The frame is made on first
// use and kept, while its content is made again for each opening. It is filled before
// adjustSize(), because its size comes from that content.
void CoverPreviewSection::togglePreview()
{
    if (!m_owner->hasCoverPreview())
        return;
    if (m_popover && m_popover->isVisible()) {
        m_popover->hide();
        return;
    }
    if (!m_popover) {
        m_popover = new QFrame(m_well, Qt::Popup);
        m_popover->setObjectName(QStringLiteral("editor.cover.preview"));
        m_popover->setAttribute(Qt::WA_DeleteOnClose, false);
        m_popover->setFrameShape(QFrame::StyledPanel);
        m_popover->setPalette(Symbols::windowPalette(palette()));
        auto* layout = new QVBoxLayout(m_popover);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    fillPreviewPopover();
    m_popover->adjustSize();
    // To the trailing side of the well.
    PopupPlacement::keepAt(m_popover, m_well, {PopupPlacement::Side::right, PopupPlacement::Align::centre, 4});
    m_popover->show();
    // The pager takes the keys at once: Left and Right page.
    if (auto* pager = m_popover->findChild<CoverPreviewPager*>())
        pager->setFocus(Qt::PopupFocusReason);
}

// Chooses between two contents. As soon as one chapter has artwork of its own, a pager over the
// book and chapter covers is used; otherwise a single label shows the book cover.
void CoverPreviewSection::fillPreviewPopover()
{
    // Built anew for every opening: the pager follows the chapters of now.
    QLayout* layout = m_popover->layout();
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* old = item->widget())
            old->deleteLater();
        delete item;
    }
    if (!m_cachedImage)
        return; // an undecodable cover: the popover has no content
    const std::shared_ptr<BookmarksStore> store = chapterStore();
    bool chapterCovers = false;
    if (store)
        for (const Bookmark& chapter : store->bookmarks())
            if (chapter.artworkData) {
                chapterCovers = true;
                break;
            }
    if (chapterCovers) {
        layout->addWidget(new CoverPreviewPager(*m_cachedImage, m_vm->draft().title, store.get(), m_popover));
        return;
    }
    auto* label = new QLabel(m_popover);
    label->setObjectName(QStringLiteral("editor.cover.preview.image"));
    label->setContentsMargins(12, 12, 12, 12);
    const qreal dpr = devicePixelRatioF();
    // The cover is shown at its own size up to 500 × 500 and reduced beyond that, never enlarged:
    // 300 × 300 stays as it is, 1000 × 800 becomes 500 × 400.
    const QSize shown = m_cachedImage->width() <= 500 && m_cachedImage->height() <= 500
                            ? m_cachedImage->size()
                            : m_cachedImage->size().scaled(QSize(500, 500), Qt::KeepAspectRatio);
    QPixmap pixmap =
        QPixmap::fromImage(m_cachedImage->scaled(shown * dpr, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    // The pixmap was scaled to device pixels. At a ratio of 2 the 500 × 400 cover has 1000 × 800
    // pixels, and this keeps the label at 500 × 400 while the image stays sharp.
    pixmap.setDevicePixelRatio(dpr);
    label->setPixmap(pixmap);
    layout->addWidget(label);
}

// Decides during the drag from what is offered, without opening a file. Any local file is welcome
// here; whether it holds an image is found out by takeCoverFile() after the drop.
bool CoverPreviewSection::acceptsDrop(const QMimeData* mime)
{
    if (!mime)
        return false;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile())
            return true;
    if (mime->hasImage())
        return true;
    for (const char* type : kImageTypes)
        if (mime->hasFormat(QString::fromLatin1(type)))
            return true;
    return false;
}

// Tries a local file first, then raw image data. For a file the answer is true as soon as reading
// has begun, so the drop counts as taken even if the file later turns out to hold no image.
// Further files in the same drop are ignored.
bool CoverPreviewSection::handleDrop(const QMimeData* mime)
{
    if (!mime)
        return false;
    // First pass: the first file URL.
    for (const QUrl& url : mime->urls()) {
        if (!url.isLocalFile())
            continue;
        // A file that cannot be read or holds no image does nothing.
        m_owner->takeCoverFile(url, true);
        return true;
    }
    // Second pass: image data, handed to the intake unchecked.
    QByteArray data;
    for (const char* type : kImageTypes) {
        if (mime->hasFormat(QString::fromLatin1(type))) {
            data = mime->data(QString::fromLatin1(type));
            break;
        }
    }
    if (data.isEmpty())
        data = BookMetadataEditorViewModel::imageObjectAsPng(mime).value_or(QByteArray());
    if (data.isEmpty())
        return acceptsDrop(mime);
    // Raw data has no file behind it, hence no source URL. The view model takes the bytes before
    // coverSet() refreshes, so the refresh sees the new cover.
    m_vm->setCoverImage(data, std::nullopt);
    m_owner->coverSet();
    return true;
}

std::optional<QUrl> CoverPreviewSection::writeDragFile(const std::optional<QByteArray>& cover)
{
    // Only a file that was written is offered.
    if (const std::optional<QString> path = CoverFiles::writeDragFile(cover))
        return QUrl::fromLocalFile(*path);
    return std::nullopt;
}

// Needs a decoded image, as the picture under the pointer is made from it: a 1400 × 1000 cover
// gives a 150 × 107 thumbnail. The dragged file is written from the view model's original bytes,
// not from the scaled or decoded image.
void CoverPreviewSection::startCoverDrag()
{
    if (!m_cachedImage)
        return;
    auto* mime = new QMimeData;
    if (const std::optional<QUrl> url = writeDragFile(m_vm->coverImageData()))
        mime->setUrls({*url});
    auto* drag = new QDrag(m_well);
    drag->setMimeData(mime);
    const QSize thumb = m_cachedImage->size().scaled(QSize(150, 150), Qt::KeepAspectRatio);
    drag->setPixmap(QPixmap::fromImage(m_cachedImage->scaled(thumb, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    // Runs its own event loop and returns when the drag is over. Only a copy is offered, so a drop
    // elsewhere does not ask for the cover to be taken away here.
    drag->exec(Qt::CopyAction);
}

// The bytes go first and the flag second, so the refresh inside coverCleared() no longer finds a
// cover in the view model.
void CoverPreviewSection::removeCover()
{
    m_vm->removeCoverImage();
    m_owner->coverCleared();
}

// One filter serves two objects, the well and the covers popover. Returning true ends an event
// here, before the watched widget sees it; the hover events are noted and passed on.
bool CoverPreviewSection::eventFilter(QObject* watched, QEvent* event)
{
    // A popup closed by a click outside reports nothing but this Hide. Without clearing the flag,
    // the next press of the covers button would be taken as a request to close.
    if (watched == m_coversPopover && event->type() == QEvent::Hide)
        m_showCoversPopover = false;
    // Escape closes the innermost: the lightbox takes its own, then the popover.
    if (watched == m_coversPopover && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // Goes through the setter so that the flag and the popup change together.
        setShowCoversPopover(false);
        return true;
    }
    if (watched != m_well)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Paint:
        paintWell(m_well);
        // The well's own paint handler is skipped, which would otherwise draw over what was just
        // painted.
        return true;
    case QEvent::Enter:
    case QEvent::HoverEnter:
        setHoveringCover(true);
        break;
    case QEvent::Leave:
    case QEvent::HoverLeave:
        setHoveringCover(false);
        break;
    case QEvent::DragEnter: {
        auto* e = static_cast<QDragEnterEvent*>(event);
        // A drag that is not accepted on entry brings no drop later, so this test decides which
        // drags can reach handleDrop().
        if (acceptsDrop(e->mimeData())) {
            e->acceptProposedAction();
            setDragOver(true);
        }
        return true;
    }
    case QEvent::DragLeave:
        setDragOver(false);
        return true;
    case QEvent::Drop: {
        auto* e = static_cast<QDropEvent*>(event);
        // A drop ends the drag without a DragLeave, so the ring and the enlarged glyph are sent
        // back here, before the data is handled.
        setDragOver(false);
        if (handleDrop(e->mimeData()))
            e->acceptProposedAction();
        else
            e->ignore();
        return true;
    }
    case QEvent::ContextMenu: {
        auto* e = static_cast<QContextMenuEvent*>(event);
        // popup() does not wait for a choice, so the menu cannot be deleted here; it deletes
        // itself on closing.
        QMenu* menu = coverMenu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(e->globalPos());
        return true;
    }
    // A left press only arms the gesture. It becomes a drag once the pointer has moved far enough,
    // or a click when the button is released before that.
    case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() == Qt::LeftButton) {
            m_pressed = true;
            m_pressPos = e->position().toPoint();
        }
        return true;
    }
    case QEvent::MouseMove: {
        // The distance is the sum of both directions: with a start distance of 10, a move of 6
        // across and 4 down begins the drag.
        auto* e = static_cast<QMouseEvent*>(event);
        if (m_pressed
            && (e->position().toPoint() - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
            // Disarmed before the drag, which runs its own event loop; a release that arrives
            // during or after it must not open the preview.
            m_pressed = false;
            startCoverDrag();
        }
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (m_pressed && e->button() == Qt::LeftButton)
            togglePreview();
        m_pressed = false;
        return true;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

// The store may be null, and the helpers and callers below treat that as a book without chapters.
// It is fetched from the view model on each call instead of being kept.
std::shared_ptr<BookmarksStore> CoverPreviewSection::chapterStore() const
{
    return m_vm->chapters().store;
}


// ------------------------------------------------------------------ cover menu

QString CoverPreviewSection::coverFileName() const
{
    return CoverFiles::bookCoverFileName(m_vm->draft());
}

// Builds a new menu for the state of this moment and leaves its lifetime to the caller. Without a
// cover it holds only adding and pasting; with one it offers showing, exporting, copying, pasting,
// changing and removing.
QMenu* CoverPreviewSection::coverMenu()
{
    auto* menu = new QMenu(m_well);
    menu->setObjectName(QStringLiteral("editor.cover.menu"));
    const QColor ink = Symbols::primary(palette());
    // Makes one entry with its icon and object name. The section is the context of the connection,
    // so an action cannot run after the section is gone.
    const auto item = [&](const QString& text, CoverGlyphs::Glyph glyph, const char* name, auto&& action) {
        QAction* a = menu->addAction(CoverGlyphs::icon(glyph, ink), text);
        a->setObjectName(QLatin1String(name));
        connect(a, &QAction::triggered, this, action);
        return a;
    };
    const QString paste = Localization::text("metadata.cover.menu.paste", "Paste",
                                             "Paste an image from the clipboard as the cover");
    if (!m_owner->hasCoverPreview()) {
        QAction* add = item(Localization::text("metadata.cover.menu.add", "Add Cover\u2026",
                                               "Add a cover (opens file picker)"),
                            CoverGlyphs::Glyph::PhotoStack, "editor.cover.menu.add", [this] { m_owner->pickCover(); });
        add->setToolTip(Localization::text("metadata.cover.menu.add.hint", "Opens a file picker to add a cover image",
                                           "Hint for the Add Cover menu item"));
        item(paste, CoverGlyphs::Glyph::Photo, "editor.cover.button.paste", [this] { pasteCover(); });
        return menu;
    }
    item(Localization::text("metadata.cover.menu.finder", "Show in File Manager", "Show in Finder menu item"),
         CoverGlyphs::Glyph::Photo, "editor.cover.menu.finder", [this] { showInFinder(); });
    item(Localization::text("metadata.cover.menu.save", "Export\u2026",
                            "Export the cover image to a file (opens save panel)"),
         CoverGlyphs::Glyph::SaveDown, "editor.cover.button.save", [this] { exportCover(); });
    menu->addSeparator();
    item(Localization::text("metadata.cover.menu.copy", "Copy", "Copy the cover image to the clipboard"),
         CoverGlyphs::Glyph::Photo, "editor.cover.button.copy", [this] { copyCover(); });
    item(paste, CoverGlyphs::Glyph::Photo, "editor.cover.button.paste", [this] { pasteCover(); });
    menu->addSeparator();
    QAction* change = item(Localization::text("metadata.cover.menu.change", "Change Cover\u2026",
                                              "Change the cover (opens file picker)"),
                           CoverGlyphs::Glyph::PhotoStack, "editor.cover.menu.change", [this] { m_owner->pickCover(); });
    change->setToolTip(Localization::text("metadata.cover.menu.change.hint",
                                          "Opens a file picker to select a new cover image",
                                          "Hint for the Change Cover menu item"));
    QAction* remove = item(Localization::text("metadata.cover.menu.remove", "Remove Cover", "Remove cover menu item"),
                           CoverGlyphs::Glyph::XmarkCircle, "editor.cover.menu.remove", [this] { removeCover(); });
    remove->setToolTip(Localization::text("metadata.cover.menu.remove.hint", "Removes the cover image from this book",
                                          "Hint for the destructive Remove Cover menu item"));
    menu->setToolTipsVisible(true);
    return menu;
}

// Prefers the file the cover came from, provided it is local and still exists. Otherwise the bytes
// are written to a copy and that is shown, and a failed write ends in a beep.
void CoverPreviewSection::showInFinder()
{
    const std::optional<QByteArray> bytes = m_vm->coverImageData();
    if (!bytes || bytes->isEmpty())
        return;
    if (const std::optional<QUrl> source = m_vm->draft().coverSourceURL;
        source && source->isLocalFile() && QFileInfo::exists(source->toLocalFile())) {
        revealInFileManager({*source}, window());
        return;
    }
    const std::optional<QString> copy = CoverFiles::writeRevealCopy(*bytes);
    if (!copy) {
        CoverFiles::beep();
        return;
    }
    revealInFileManager({QUrl::fromLocalFile(*copy)}, window());
}

// `after` has to be run on the way out with nothing to save too, because the covers popover waits
// for it to be shown again. In the other case it is handed on to saveToChosenFile().
void CoverPreviewSection::exportCover(std::function<void()> after)
{
    // The bytes of this moment are saved, whatever happens to the cover meanwhile.
    const std::optional<QByteArray> bytes = m_vm->coverImageData();
    if (!bytes || bytes->isEmpty()) {
        if (after)
            after();
        return;
    }
    // The extension is worked out from the bytes and not from the source file's name; "img" is
    // handed over as the fallback.
    const QString name = coverFileName() + QLatin1Char('.') + CoverFiles::extensionOf(*bytes, QStringLiteral("img"));
    QString folder;
    if (const std::optional<QUrl> location = AppSettingsService::shared().resolveExportSaveLocation())
        folder = location->toLocalFile();
    CoverFiles::saveToChosenFile(this, *bytes, name, folder, std::move(after));
}

// The original bytes are the basis, not the decoded image in m_cachedImage, so a copy made while a
// decoding is still running takes the new cover. Bytes that QImage cannot read are not written to
// a file.
void CoverPreviewSection::copyCover()
{
    const std::optional<QByteArray> bytes = m_vm->coverImageData();
    if (!bytes || bytes->isEmpty()) {
        CoverFiles::beep();
        return;
    }
    // The clipboard gets the image, and the file's address only when the file was written.
    const std::optional<QString> file =
        QImage::fromData(*bytes).isNull() ? std::nullopt : CoverFiles::writeCopyFile(*bytes, coverFileName());
    QMimeData* mime = CoverFiles::clipboardData(*bytes, file);
    if (!mime) {
        CoverFiles::beep();
        return;
    }
    // The clipboard takes ownership of the data, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(mime);
}

// The view model reads the clipboard and reports whether it took a cover from it. The menu entry
// is not disabled for an unsuitable clipboard; the beep is the answer then.
void CoverPreviewSection::pasteCover()
{
    if (m_vm->pasteCoverImage())
        m_owner->coverSet();
    else
        CoverFiles::beep();
}

// ------------------------------------------------------------------ buttons and covers popover

namespace {

// A null store counts as no covers. The search ends at the first chapter with artwork, the same
// condition that makes fillPreviewPopover() choose the pager.
bool anyChapterCover(const std::shared_ptr<BookmarksStore>& store)
{
    if (store)
        for (const Bookmark& chapter : store->bookmarks())
            if (chapter.artworkData)
                return true;
    return false;
}

bool hasChapters(const std::shared_ptr<BookmarksStore>& store)
{
    return store && !store->bookmarks().isEmpty();
}

} // namespace

// The plural wording appears once the book has chapters, the same test by which
// coversButtonClicked() opens the popover instead of the file chooser. A book without a cover of
// its own but with artwork on one of 12 chapters reads "Change Covers…"; if no chapter had any, it
// would read "Add Covers…".
QString CoverPreviewSection::coversButtonTitle() const
{
    const bool cover = m_owner->hasCoverPreview();
    if (!hasChapters(chapterStore()))
        return cover ? Localization::text("metadata.cover.button.change", "Change Cover", "Change cover button")
                     : Localization::text("metadata.cover.button.add", "Add Cover", "Add cover button");
    if (cover || anyChapterCover(chapterStore()))
        return Localization::text("metadata.cover.button.covers.change", "Change Covers\u2026",
                                  "Button under the book cover opening the covers popover (book cover + chapter "
                                  "artwork) when at least one cover exists");
    return Localization::text("metadata.cover.button.covers.add", "Add Covers\u2026",
                              "Button under the book cover opening the covers popover when the book has no cover "
                              "and no chapter artwork yet");
}

QString CoverPreviewSection::coversButtonTooltip() const
{
    if (hasChapters(chapterStore()))
        return Localization::text("metadata.cover.button.covers.tooltip",
                                  "Change the book cover or give chapters their own covers", "Covers button tooltip");
    return m_owner->hasCoverPreview()
               ? Localization::text("metadata.cover.button.change.tooltip", "Select a different cover image",
                                    "Change cover button tooltip")
               : Localization::text("metadata.cover.button.add.tooltip", "Add a cover image to the zedudizok",
                                    "Add cover button tooltip");
}

QString CoverPreviewSection::coversButtonHint() const
{
    if (hasChapters(chapterStore()))
        return Localization::text("metadata.cover.button.covers.hint",
                                  "Opens a list with the book cover and every chapter\u2019s cover",
                                  "Covers button accessibility hint");
    return Localization::text("metadata.cover.button.add.hint", "Opens file picker to add a cover image",
                              "Add cover button hint");
}

// Clearing and saving concern the book cover alone, so chapter artwork does not enable them. The
// texts are set on each call, which also carries a new language to the buttons, and the title
// doubles as the accessible name.
void CoverPreviewSection::refreshButtons()
{
    const bool cover = m_owner->hasCoverPreview();
    m_clear->setEnabled(cover);
    m_save->setEnabled(cover);
    m_clear->setToolTip(Localization::text("metadata.cover.button.clear.tooltip", "Remove the cover image",
                                           "Clear cover button tooltip"));
    m_clear->setAccessibleName(
        Localization::text("metadata.cover.button.clear", "Clear cover image", "Clear cover button accessibility label"));
    m_clear->setAccessibleDescription(Localization::text("metadata.cover.button.clear.hint",
                                                         "Removes the current cover image", "Clear cover button hint"));
    m_save->setToolTip(Localization::text("metadata.cover.button.save.tooltip", "Save cover image to file",
                                          "Save cover button tooltip"));
    m_save->setAccessibleName(
        Localization::text("metadata.cover.button.save", "Save cover", "Save cover button accessibility label"));
    m_save->setAccessibleDescription(Localization::text("metadata.cover.button.save.hint",
                                                        "Saves the current cover image to a file",
                                                        "Save cover button accessibility hint"));
    m_covers->setText(coversButtonTitle());
    m_covers->setAccessibleName(coversButtonTitle());
    m_covers->setToolTip(coversButtonTooltip());
    m_covers->setAccessibleDescription(coversButtonHint());
}

// Without chapters there is nothing to list, so the button goes straight to the file chooser.
// Otherwise it toggles by the flag, which the event filter clears whenever the popover is hidden.
void CoverPreviewSection::coversButtonClicked()
{
    if (!hasChapters(chapterStore())) {
        m_owner->pickCover();
        return;
    }
    setShowCoversPopover(!m_showCoversPopover);
}

// The popover is shown from the event loop, not from inside the caller, so that the panel or
// callback asking for it can finish first. The chapter is kept until then and used by
// showCoversList() to place the keyboard focus.
void CoverPreviewSection::reopenCoversPopover(std::optional<QUuid> focusChapter)
{
    m_focusChapter = focusChapter;
    QPointer<CoverPreviewSection> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->setShowCoversPopover(true);
    });
}

// The single way to open and close the popover. Hiding it sends a Hide event through the filter,
// which clears the flag again to no effect. Opening builds a fresh list, even if the popover is
// already on show.
void CoverPreviewSection::setShowCoversPopover(bool show)
{
    m_showCoversPopover = show;
    if (!show) {
        if (m_coversPopover && m_coversPopover->isVisible())
            m_coversPopover->hide();
        return;
    }
    showCoversList();
}

// Also called by refresh() while the popover is open, when a newly decoded cover has made its list
// out of date. The order matters: the list is built and the popover sized before it is placed, and
// the focus is set once it is visible.
void CoverPreviewSection::showCoversList()
{
    buildCoversPopover();
    // The new list has only just joined the layout; laying it out now gives adjustSize() and the
    // placement the final size.
    m_coversPopover->layout()->activate();
    m_coversPopover->adjustSize();
    // Below the covers button, centred on it, or above it where the screen
    // has no room below: placed again as its new list takes its size.
    PopupPlacement::keepAt(m_coversPopover, m_covers, {PopupPlacement::Side::below, PopupPlacement::Align::centre, 4});
    m_coversPopover->show();
    // The keyboard starts on the book cover's actions, or, back from a
    // chapter's panel, on that chapter's.
    if (m_coversList) {
        // If the chapter has no row in the new list, the focus falls back to the book cover's
        // card.
        ChapterArtworkRow* row = m_focusChapter ? m_coversList->rowFor(*m_focusChapter) : nullptr;
        if (row)
            m_coversList->chapterList()->ensureWidgetVisible(row);
        (row ? row->actionMenu() : m_coversList->card()->actionMenu())->setFocus(Qt::PopupFocusReason);
    }
    // Used up by this showing; the next ordinary opening starts on the book cover again.
    m_focusChapter.reset();
}

void CoverPreviewSection::buildCoversPopover()
{
    if (!m_coversPopover) {
        m_coversPopover = new QFrame(m_covers, Qt::Popup);
        m_coversPopover->setObjectName(QStringLiteral("editor.cover.covers"));
        m_coversPopover->setFrameShape(QFrame::StyledPanel);
        m_coversPopover->setPalette(Symbols::windowPalette(palette()));
        auto* layout = new QVBoxLayout(m_coversPopover);
        layout->setContentsMargins(0, 0, 0, 0);
        // Holds the popover to the size its list asks for, so it grows and shrinks with each new
        // list.
        layout->setSizeConstraint(QLayout::SetFixedSize);
        // Dismissed by the user (a click outside, Escape): the flag follows.
        m_coversPopover->installEventFilter(this);
    }
    // A fresh list for every showing, with no preview open.
    if (m_coversList) {
        // Hidden at once, because deletion waits for the event loop and a visible old list would
        // still take room in the layout. It is not deleted directly since a rebuild can start
        // inside one of its own callbacks, such as the removal of the book cover.
        m_coversList->hide();
        m_coversList->deleteLater();
    }
    // The callbacks below are kept by the list and by panels that may close later than this
    // section, so each one checks that the section still exists.
    QPointer<CoverPreviewSection> self(this);
    // A panel closes the popover; it is shown again once the panel has closed.
    const auto panelOpening = [self] {
        if (self)
            self->setShowCoversPopover(false);
    };
    const auto reopen = [self] {
        if (self)
            self->reopenCoversPopover();
    };
    ChapterArtworkListView::Options options;
    options.bookCover = m_cachedImage;
    // Recorded together with the image the list gets. If the list was built at generation 3 and a
    // new cover is decoded as 4, refresh() sees the difference and rebuilds the open list.
    m_coversListGeneration = m_decodedGeneration;
    options.bookCoverData = m_vm->coverImageData();
    options.onPickBookCover = [self, panelOpening, reopen] {
        if (!self)
            return;
        // The popover is put away before the chooser opens, and pickCover() runs `reopen` when the
        // chooser closes, also after a cancel.
        panelOpening();
        self->m_owner->pickCover(reopen);
    };
    // No panel is involved here, so the popover stays open; the change of generation brings it a
    // new list without the cover.
    options.onRemoveBookCover = [self] {
        if (self)
            self->removeCover();
    };
    options.onSaveBookCover = [self, panelOpening, reopen] {
        if (!self)
            return;
        panelOpening();
        self->exportCover(reopen);
    };
    // Back on the row of the chapter the picture was chosen for.
    options.onDidPick = [self](const QUuid& chapter) {
        if (self)
            self->reopenCoversPopover(chapter);
    };
    const BookMetadataEditorViewModel::Chapters chapters = m_vm->chapters();
    // The chapter rows work on the same store and undo manager as the rest of the editor. The
    // small function holds a shared pointer, which keeps the undo manager alive as long as the
    // context can ask for it.
    ChapterCoverContext context {chapters.store, [undo = chapters.undoManager] { return undo; }, panelOpening,
                                 reopen};
    m_coversList = new ChapterArtworkListView(options, context, m_coversPopover);
    m_coversPopover->layout()->addWidget(m_coversList);
}

// ------------------------------------------------------------------ placeholder

CoverPlaceholderView::CoverPlaceholderView(CoverPreviewSection* section, QWidget* parent)
    : QWidget(parent), m_section(section), m_wiggle(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("editor.cover.placeholder"));
    auto* column = new QVBoxLayout(this);
    // Moved up by 15 points within the well.
    column->setContentsMargins(0, 0, 0, 30);
    column->setSpacing(10);
    // With equal stretches above and below, the content sits in the middle of what the margins
    // leave. The 30 taken from the bottom therefore moves it up by half of that.
    column->addStretch(1);
    m_icon = new QWidget(this);
    m_icon->setFixedSize(64, 64);
    // The icon is a plain widget painted by the event filter. Like the labels it lets the pointer
    // through, so a click anywhere lands on the placeholder itself.
    m_icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_icon->installEventFilter(this);
    column->addWidget(m_icon, 0, Qt::AlignHCenter);
    const QColor secondary = Symbols::secondary(palette());
    m_drop = new QLabel(this);
    m_drop->setObjectName(QStringLiteral("editor.cover.placeholder.drop"));
    m_drop->setAlignment(Qt::AlignCenter);
    m_drop->setWordWrap(true);
    m_drop->setContentsMargins(8, 0, 8, 0);
    QFont semibold = m_drop->font();
    semibold.setWeight(QFont::DemiBold);
    m_drop->setFont(semibold);
    m_formats = new QLabel(this);
    m_formats->setObjectName(QStringLiteral("editor.cover.placeholder.formats"));
    m_formats->setAlignment(Qt::AlignCenter);
    m_formats->setContentsMargins(8, 0, 8, 0);
    // Needs both labels to exist, so it comes after they are made; later calls follow a change of
    // language.
    retranslate();
    connect(&Localization::shared(), &Localization::languageChanged, this, &CoverPlaceholderView::retranslate);
    QFont footnote = m_formats->font();
    footnote.setPointSizeF(std::max(footnote.pointSizeF() - 2, 7.0));
    m_formats->setFont(footnote);
    for (QLabel* label : {m_drop, m_formats}) {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, secondary);
        label->setPalette(p);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    column->addWidget(m_drop);
    column->addWidget(m_formats);
    column->addStretch(1);

    // A one-shot wiggle: a few quick turns that die away.
    m_wiggle->setDuration(450);
    m_wiggle->setStartValue(0.0);
    m_wiggle->setEndValue(1.0);
    connect(m_wiggle, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const double t = value.toDouble();
        // Three full swings of up to 12 degrees, shrinking in a straight line to nothing. At a
        // twelfth of the way the sine is at its peak and the turn is 12 × 11/12 = 11 degrees; at
        // three quarters the peak is down to 3.
        m_turn = 12.0 * std::sin(t * 3 * 2 * M_PI) * (1.0 - t);
        m_icon->update();
    });
    connect(m_wiggle, &QVariantAnimation::finished, this, [this] {
        // Leaves the icon exactly upright, whatever the last step computed.
        m_turn = 0;
        m_icon->update();
    });
}

void CoverPlaceholderView::retranslate()
{
    setAccessibleName(
        Localization::text("metadata.cover.placeholder.label", "Add cover", "Add cover placeholder accessibility label"));
    setAccessibleDescription(Localization::text("metadata.cover.placeholder.hint",
                                                "Click to animate. Drop an image here to set the cover.",
                                                "Add cover placeholder accessibility hint"));
    m_drop->setText(
        Localization::text("metadata.cover.placeholder.drop", "Drop cover image here", "Cover placeholder drop text"));
    m_formats->setText(formatsLine());
    m_formats->setAccessibleName(Localization::text("metadata.cover.placeholder.formats.hint",
                                                    "Supported formats: PNG, JPEG, TIFF, WebP",
                                                    "Supported formats accessibility hint"));
}

QString CoverPlaceholderView::formatsLine()
{
    return Localization::text("metadata.cover.placeholder.formats", "PNG, JPEG, TIFF, WebP", "Supported image formats");
}

double CoverPlaceholderView::iconScale() const
{
    // The progress is 0 at rest and 1 under a drag, giving a scale of 1.08. The spring's overshoot
    // is let through up to 1.2, so the glyph can swell to 1.096 at most; below 0 it is held at its
    // normal size.
    return 1.0 + (kDragOverScale - 1.0) * std::clamp(m_section->dragOverProgress(), 0.0, 1.2);
}

void CoverPlaceholderView::mousePressEvent(QMouseEvent* event)
{
    // Accepting the press brings the release here too and keeps the press from the well, where it
    // would arm a preview or a drag of a cover that is not shown.
    event->accept();
}

void CoverPlaceholderView::mouseReleaseEvent(QMouseEvent* event)
{
    // A release outside the placeholder calls the click off, as with a button.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
        return;
    m_animate = !m_animate;
    ++m_wiggles;
    // The click is counted above even when Reduce Motion suppresses the movement.
    if (AppearancePrefs::shared().reduceMotion())
        return;
    // start() does nothing on a running animation, so it is stopped first and a second click
    // begins the wiggle afresh.
    m_wiggle->stop();
    m_wiggle->start();
}

bool CoverPlaceholderView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_icon && event->type() == QEvent::Paint) {
        QPainter p(m_icon);
        p.setRenderHint(QPainter::Antialiasing);
        const QPointF centre(m_icon->width() / 2.0, m_icon->height() / 2.0);
        // Moving the origin to the centre and back makes the glyph grow and turn about its own
        // middle. The 52-wide box reaches 26 from the centre, or 28.5 at the largest scale, inside
        // the widget's 32.
        p.translate(centre);
        p.scale(iconScale(), iconScale());
        p.rotate(m_turn);
        p.translate(-centre);
        const bool dark = AppearancePrefs::isDark(palette());
        const QRectF box(6, 6, 52, 52);
        // A hard 1-point shadow under the symbol.
        CoverGlyphs::paint(p, CoverGlyphs::Glyph::SaveDown, box.translated(0, 1),
                           QColor(0, 0, 0, int(255 * (dark ? 0.22 : 0.14))), 3);
        CoverGlyphs::paint(p, CoverGlyphs::Glyph::SaveDown, box, QColor(128, 128, 128), 3);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Null until the popover has been opened once. Afterwards it gives the latest list, also while the
// popover is hidden, because a list is replaced only at the next showing.
ChapterArtworkListView* CoverPreviewSection::coversList() const
{
    return m_coversList.data();
}
