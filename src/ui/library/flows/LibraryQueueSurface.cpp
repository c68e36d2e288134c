/*
 * Shows a single banner row above the editor and keeps it in step with two models, the queue
 * controller and the library store. refresh() fetches both through the services, follow() ties
 * their signals to evaluate(), and evaluate() asks choose() for the banner, enables or pauses the
 * editor and lets showBanner() fill the row. The models are held weakly, so the code checks
 * isWrapping() or the pointers before it uses them. The two buttons act on whichever book is
 * active at the click; they leave the banner alone, which changes once a model reports something
 * new.
 */
#include "ui/library/flows/LibraryQueueSurface.h"

#include "library/LibraryStore.h"
#include "platform/Localization.h"
#include "ui/components/Symbols.h"
#include "ui/import/ImportTexts.h"
#include "ui/library/columns/LibraryGlyphs.h"
#include "ui/queue/MiniProgressRing.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Plus infinity becomes 1, minus infinity and NaN become 0, since a NaN compares false with
// everything. They are sorted out first because std::clamp would pass a NaN through, and rounding
// a NaN to an integer has no defined result.
double clampedFraction(double progress)
{
    if (!std::isfinite(progress))
        return progress > 0 ? 1.0 : 0.0;
    return std::clamp(progress, 0.0, 1.0);
}

// The small control size.
void setSmall(QPushButton* button)
{
    QFont font = button->font();
    font.setPixelSize(11);
    button->setFont(font);
}

} // namespace

// Builds all the pieces of the row once; later only their visibility, texts and colours change.
// The buttons get no text here, because showBanner() sets it whenever a banner is shown.
LibraryQueueSurface::LibraryQueueSurface(QWidget* content, Services services, QWidget* parent)
    : QWidget(parent), m_services(std::move(services)), m_content(content)
{
    setObjectName(QStringLiteral("library.surface"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The banner slot: one row whose pieces are shown as the banner needs.
    m_row = new QFrame(this);
    m_row->setObjectName(QStringLiteral("library.surface.banner"));
    m_row->setAutoFillBackground(true);
    m_row->setBackgroundRole(QPalette::Button);
    auto* rowLayout = new QVBoxLayout(m_row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(0);
    auto* items = new QHBoxLayout;
    // showBanner() finds this layout again by its object name, so the two strings have to stay
    // equal.
    items->setObjectName(QStringLiteral("library.surface.banner.items"));
    rowLayout->addLayout(items);
    auto* divider = new QFrame(m_row);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setFixedHeight(1);
    divider->setForegroundRole(QPalette::Mid);
    rowLayout->addWidget(divider);

    m_ring = new MiniProgressRing(0, m_row);
    m_icon = new QLabel(m_row);
    m_text = new QLabel(m_row);
    m_text->setObjectName(QStringLiteral("library.surface.banner.text"));
    m_text->setWordWrap(true);
    m_cancel = new QPushButton(m_row);
    m_cancel->setObjectName(QStringLiteral("library.surface.cancel"));
    m_locate = new QPushButton(m_row);
    m_locate->setObjectName(QStringLiteral("library.surface.locate"));
    setSmall(m_cancel);
    setSmall(m_locate);
    items->addWidget(m_ring, 0, Qt::AlignVCenter);
    items->addWidget(m_icon, 0, Qt::AlignVCenter);
    // The stretch of 1 gives the text all the spare width and pushes the buttons to the right
    // edge.
    items->addWidget(m_text, 1, Qt::AlignVCenter);
    items->addWidget(m_cancel, 0, Qt::AlignVCenter);
    items->addWidget(m_locate, 0, Qt::AlignVCenter);
    connect(m_cancel, &QPushButton::clicked, this, &LibraryQueueSurface::cancelBuild);
    connect(m_locate, &QPushButton::clicked, this, &LibraryQueueSurface::locate);
    m_row->hide();

    layout->addWidget(m_row);
    if (content) {
        // The surface becomes the editor's parent and deletes it along with itself. If the editor
        // goes earlier, m_content turns null, which is why it is tested before each use.
        content->setParent(this);
        layout->addWidget(content, 1);
    }
    // The texts are fetched when a banner is shown, so a new language needs a fresh evaluation to
    // reach the row.
    connect(&Localization::shared(), &Localization::languageChanged, this, [this] { evaluate(); });
    // Comes last because it ends in evaluate(), which already uses the row and the editor.
    refresh();
}

// ------------------------------------------------------------------ derived values

LibraryQueueSurface::Banner LibraryQueueSurface::choose(const std::optional<QueueController::BookBadge>& badge,
                                                        std::optional<SourceReachability::Status> sources)
{
    // The queue goes before the files: a book that is building while its files are missing gets
    // the building banner, and so its editor stays paused.
    if (badge && badge->status == QueueJobStatus::running)
        return Banner::building;
    if (badge && badge->status == QueueJobStatus::pending)
        return Banner::queued;
    // An empty optional equals no status, so no separate test for "no problem known" is needed.
    // Badges other than running and pending, a failed job for instance, also end up here.
    if (sources == SourceReachability::Status::missing)
        return Banner::missing;
    if (sources == SourceReachability::Status::offline)
        return Banner::offline;
    return Banner::none;
}

int LibraryQueueSurface::shownPercent(double progress)
{
    // A progress of 0.125 gives 12.5 and shows 13, while spokenPercent() says 12. At 0.996 the
    // text already reads 100 and the spoken value is still 99.
    return int(std::lround(clampedFraction(progress) * 100));
}

int LibraryQueueSurface::spokenPercent(double progress)
{
    return int(std::trunc(clampedFraction(progress) * 100));
}

QString LibraryQueueSurface::buildingText(double progress)
{
    return ImportTexts::fill(Localization::text("library.editor.building.format", "Building\u2026 %d%%"),
                             {QString::number(shownPercent(progress))});
}

QString LibraryQueueSurface::buildingAccessibleText(double progress)
{
    return ImportTexts::fill(Localization::text("library.editor.building.a11y.format",
                                                "Building this book, %d percent. The editor is paused \u2014 cancel "
                                                "the build to edit now; changes made elsewhere apply to the next "
                                                "build."),
                             {QString::number(spokenPercent(progress))});
}

// The label keeps its last text while the row is hidden, so m_banner decides whether that text
// still counts.
QString LibraryQueueSurface::bannerText() const
{
    return m_banner == Banner::none ? QString() : m_text->text();
}

QPushButton* LibraryQueueSurface::actionButton() const
{
    // Goes by m_banner and not by the buttons' visibility, which Qt reports as false whenever the
    // surface itself is not on screen.
    if (m_banner == Banner::building)
        return m_cancel;
    if (m_banner == Banner::missing)
        return m_locate;
    return nullptr;
}

// ------------------------------------------------------------------ following the models

void LibraryQueueSurface::refresh()
{
    QueueController* queue = m_services.queue ? m_services.queue() : nullptr;
    LibraryStore* store = m_services.store ? m_services.store() : nullptr;
    // Connects again only if one of the models is a different object than before, or if both are
    // there with nothing connected. Calling refresh() repeatedly therefore does not pile up
    // connections.
    if (queue != m_queue.data() || store != m_store.data() || (m_connections.isEmpty() && queue && store))
        follow(queue, store);
    evaluate();
}

void LibraryQueueSurface::follow(QueueController* queue, LibraryStore* store)
{
    // The old connections go first; otherwise a replaced model that lives on would keep triggering
    // evaluations.
    for (const QMetaObject::Connection& connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_queue = queue;
    m_store = store;
    // With one model missing nothing is connected, so a model that is wired later is noticed only
    // by the next refresh().
    if (!queue || !store)
        return;
    // On destroyed, Qt has already cleared the QPointers, so evaluate() finds isWrapping() false
    // and falls back to the editor alone.
    const auto again = [this] { evaluate(); };
    m_connections << connect(queue, &QueueController::bookStatusChanged, this, again)
                  << connect(queue, &QueueController::jobsChanged, this, again)
                  << connect(queue, &QObject::destroyed, this, again)
                  << connect(store, &LibraryStore::activeBookIDChanged, this, again)
                  << connect(store, &LibraryStore::reachabilityChanged, this, again)
                  << connect(store, &LibraryStore::summariesChanged, this, again)
                  << connect(store, &QObject::destroyed, this, again);
}

void LibraryQueueSurface::evaluate()
{
    if (!isWrapping()) {
        // The editor alone: no banner, never paused.
        m_banner = Banner::none;
        m_row->hide();
        // Needed when a model disappears in the middle of a build: the editor was disabled then,
        // and no later signal would enable it again.
        if (m_content)
            m_content->setEnabled(true);
        return;
    }
    // Both stay empty when no book is active, which leads to no banner.
    std::optional<QueueController::BookBadge> badge;
    std::optional<SourceReachability::Status> sources;
    if (const std::optional<QUuid>& active = m_store->activeBookID()) {
        const auto found = m_queue->bookStatus().constFind(*active);
        if (found != m_queue->bookStatus().constEnd())
            badge = *found;
        const auto reach = m_store->reachability().constFind(*active);
        // Reachable is left out, so choose() is handed problems only; a book without an entry
        // counts as having none.
        if (reach != m_store->reachability().constEnd() && *reach != SourceReachability::Status::reachable)
            sources = *reach;
    }
    const Banner banner = choose(badge, sources);
    // Runs for every banner, so the editor is enabled again by the first evaluation after the
    // build has ended.
    if (m_content)
        m_content->setEnabled(banner != Banner::building);
    showBanner(banner, badge ? badge->progress : 0);
}

void LibraryQueueSurface::showBanner(Banner banner, double progress)
{
    m_banner = banner;
    // Leaves before anything else is touched, so the row keeps the texts of the previous banner
    // while hidden.
    if (banner == Banner::none) {
        m_row->hide();
        return;
    }
    auto* items = m_row->findChild<QHBoxLayout*>(QStringLiteral("library.surface.banner.items"));
    const bool building = banner == Banner::building;
    items->setContentsMargins(12, building ? 6 : 4, 12, building ? 6 : 4);
    items->setSpacing(banner == Banner::queued ? 6 : 8);

    const QColor secondary = Symbols::secondary(palette());
    QPalette textPalette = m_text->palette();
    textPalette.setColor(QPalette::WindowText, building ? Symbols::primary(palette()) : secondary);
    m_text->setPalette(textPalette);
    // Starts from the surface's own font each time, so the medium weight of the building banner
    // does not linger in the next one.
    QFont font = this->font();
    font.setPixelSize(building ? 12 : 11);
    font.setWeight(building ? QFont::Medium : QFont::Normal);
    m_text->setFont(font);

    // Ring and icon share the leading place: exactly one of them is visible in any banner.
    m_ring->setVisible(building);
    m_icon->setVisible(!building);
    m_cancel->setVisible(building);
    m_locate->setVisible(banner == Banner::missing);
    m_cancel->setText(Localization::text("library.editor.building.cancel", "Cancel"));
    m_locate->setText(Localization::text("library.editor.missing.locate", "Locate\u2026"));

    switch (banner) {
    case Banner::building:
        m_ring->setProgress(progress);
        m_text->setText(buildingText(progress));
        // The accessible name carries the longer text with the truncated percentage, which also
        // explains why the editor is paused.
        m_row->setAccessibleName(buildingAccessibleText(progress));
        break;
    case Banner::queued:
        m_icon->setPixmap(LibraryGlyphs::icon(LibraryGlyphs::Glyph::clock, secondary, 13).pixmap(13, 13));
        m_text->setText(Localization::text("library.editor.queued", "Queued \u2014 will build with your latest edits"));
        m_row->setAccessibleName(m_text->text());
        break;
    case Banner::missing:
    case Banner::offline: {
        const bool missing = banner == Banner::missing;
        const auto glyph = missing ? LibraryGlyphs::Glyph::questionFolder : LibraryGlyphs::Glyph::driveOffline;
        m_icon->setPixmap(LibraryGlyphs::icon(glyph, secondary, 14).pixmap(14, 14));
        m_text->setText(missing
                            ? Localization::text("library.editor.missing",
                                                 "Source files not found \u2014 they may have been moved or renamed.")
                            : Localization::text("library.editor.offline",
                                                 "The volume with this book's files is not connected. It reconnects "
                                                 "automatically when the volume mounts."));
        m_row->setAccessibleName(m_text->text());
        break;
    }
    // Handled by the early return above; the case only keeps the switch complete.
    case Banner::none:
        break;
    }
    // Shown last, when texts, icon and buttons already fit the new banner.
    m_row->show();
}

// ------------------------------------------------------------------ actions

void LibraryQueueSurface::cancelBuild()
{
    // Either model may have been destroyed since the banner was drawn.
    if (!m_queue || !m_store)
        return;
    const std::optional<QUuid> active = m_store->activeBookID();
    if (!active)
        return;
    for (const QueueJob& job : m_queue->jobs()) {
        const auto* book = job.origin.bookCase();
        // bookCase() gives null for a job that does not come from a library book. A pending job of
        // the same book is passed over, as only the running one is cancelled.
        if (book && book->id == *active && job.status == QueueJobStatus::running) {
            // The controller publishes the job's new state; nothing waits here.
            if (m_services.cancelJob)
                m_services.cancelJob(*m_queue, job.id);
            else
                m_queue->cancelJob(job.id);
            // Returning at once means the job list is not walked any further after a cancel that
            // may change it.
            return;
        }
    }
}

void LibraryQueueSurface::locate()
{
    if (!m_store || !m_services.locateMissingFiles)
        return;
    const std::optional<QUuid> active = m_store->activeBookID();
    if (!active)
        return;
    // Stays empty if the store has no summary for the book; the flow is started all the same,
    // without a title.
    std::optional<QString> title;
    for (const LibraryBookSummary& summary : m_store->summaries())
        if (summary.id == *active) {
            title = summary.title;
            break;
        }
    m_services.locateMissingFiles(*active, title);
}
