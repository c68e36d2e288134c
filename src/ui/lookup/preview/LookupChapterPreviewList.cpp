/*
 * Lists looked-up chapters in rows that start and stop an audio preview when clicked, and offers a
 * button that saves the chapters as text. The model holds the tracks together with the playing,
 * hovered and can-preview state and hands them out by role; the delegate draws from those roles
 * alone. A click goes to the attached playback object, and the row is marked as playing only when
 * that object's change signal comes back and reaches the model. Hover starts in viewportEvent and
 * passes through setHovered, which keeps the model and the mouse cursor in step. Showing and
 * hiding the list starts and stops the keyboard monitor, and hiding also ends the preview.
 */
#include "ui/lookup/preview/LookupChapterPreviewList.h"

#include "platform/Localization.h"
#include "ui/components/Symbols.h"
#include "ui/lookup/MetadataLookupViewModel.h"
#include "ui/lookup/preview/ChapterPlaybackKeyboardMonitor.h"
#include "ui/lookup/preview/ChapterPreviewPlayback.h"

#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace {

constexpr int rowPaddingX = 8;
constexpr int rowPaddingY = 3;
constexpr int trailingGap = 12;

enum class RowSymbol { play, stop, speaker };

// Draws into the largest square that fits the middle of the box. Every measure is a fraction of
// that square's side, so the shapes keep their proportions at any font size.
void paintSymbol(QPainter& p, RowSymbol symbol, const QRectF& box, const QColor& colour)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    const double s = std::min(box.width(), box.height());
    const QRectF r(box.center().x() - s / 2, box.center().y() - s / 2, s, s);
    switch (symbol) {
    case RowSymbol::play: {
        const QPointF pts[3] = {{r.left() + s * 0.15, r.top()}, {r.right(), r.center().y()},
                                {r.left() + s * 0.15, r.bottom()}};
        p.drawPolygon(pts, 3);
        break;
    }
    case RowSymbol::stop:
        p.drawRoundedRect(r.adjusted(s * 0.1, s * 0.1, -s * 0.1, -s * 0.1), s * 0.1, s * 0.1);
        break;
    case RowSymbol::speaker: {
        const QPointF pts[6] = {{r.left(), r.top() + s * 0.33},    {r.left() + s * 0.22, r.top() + s * 0.33},
                                {r.left() + s * 0.5, r.top()},     {r.left() + s * 0.5, r.bottom()},
                                {r.left() + s * 0.22, r.bottom() - s * 0.33}, {r.left(), r.bottom() - s * 0.33}};
        p.drawPolygon(pts, 6);
        // The body is filled without an outline, but the waves are strokes, so brush and pen swap
        // roles here.
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(colour, std::max(1.0, s * 0.09), Qt::SolidLine, Qt::RoundCap));
        const QPointF c(r.left() + s * 0.45, r.center().y());
        // With a side of 10 the waves are centred 4.5 from the left with radii 3 and 5.2, so the
        // outer one reaches 9.7 and stays within the square but for half the pen's width.
        for (const double radius : {s * 0.3, s * 0.52}) {
            const QRectF arc(c.x() - radius, c.y() - radius, 2 * radius, 2 * radius);
            // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock:
            // from -45 degrees over 90 degrees gives a wave that opens to the right.
            p.drawArc(arc, -45 * 16, 90 * 16);
        }
        break;
    }
    }
    p.restore();
}

} // namespace

// ---- the model ----

namespace {

// A chapter's title as Apply writes it, made only for the rows drawn.
QString shownTitle(const LookupTrack& track)
{
    return MetadataLookupViewModel::shownText(track.title, MetadataSanitizer::FieldKind::chapterTitle);
}

} // namespace

int ChapterPreviewListModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: rows have no children, so a valid parent has none to report.
    return parent.isValid() ? 0 : static_cast<int>(m_tracks.size());
}

QString ChapterPreviewListModel::lengthText(std::int64_t durationMs)
{
    // Negative lengths count as 0. Minutes are not split into hours and part seconds are cut off:
    // 3,725,000 ms gives "62:05" and 59,999 ms gives "0:59".
    const std::int64_t ms = std::max<std::int64_t>(durationMs, 0);
    return QStringLiteral("%1:%2").arg(ms / 60000).arg((ms / 1000) % 60, 2, 10, QLatin1Char('0'));
}

QVariant ChapterPreviewListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_tracks.size())
        return {};
    const int row = index.row();
    const LookupTrack& track = m_tracks[row];
    // An empty optional equals no row, so nothing is marked while no chapter plays.
    const bool playing = m_playing == row;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        // The number shown is the track's own position, not the row. The title is filled in last,
        // so a "%1" inside a title is not taken for a place marker.
        return QStringLiteral("%1. %2").arg(track.position).arg(shownTitle(track));
    case Qt::AccessibleDescriptionRole:
        // Rows that cannot be previewed give no hint, as a click on them does nothing.
        if (!m_canPreview)
            return QString();
        return playing ? Localization::text("metadata.lookup.chapter.row.hint.stop", "Click to stop playback",
                                            "Chapter row hint when playing")
                       : Localization::text("metadata.lookup.chapter.row.hint.play", "Click to preview this chapter",
                                            "Chapter row hint when idle");
    case PositionTextRole:
        return QStringLiteral("%1.").arg(track.position);
    case TitleRole:
        return shownTitle(track);
    case DurationTextRole:
        // A track without a length gives an empty text, for which the delegate reserves no room.
        return track.durationMs ? lengthText(*track.durationMs) : QString();
    case IsPlayingRole:
        return playing;
    case IsHoveredRole:
        return m_hovered == row;
    case CanPreviewRole:
        return m_canPreview;
    case IdentifierRole:
        // Built from the row, which counts from 0, while RowIdentityRole below uses the track's
        // position.
        return QStringLiteral("lookup.chapter.row.%1").arg(row);
    case RowIdentityRole:
        return QString::number(track.position);
    default:
        return {};
    }
}

void ChapterPreviewListModel::setTracks(const QList<LookupTrack>& tracks)
{
    beginResetModel();
    m_tracks = tracks;
    // The row under the mouse may now hold another chapter, so the hover is dropped. The playing
    // row is kept as long as it still exists: going from 12 tracks to 5 forgets row 7 but keeps
    // row 3.
    m_hovered.reset();
    if (m_playing && *m_playing >= m_tracks.size())
        m_playing.reset();
    endResetModel();
}

void ChapterPreviewListModel::rowChanged(std::optional<int> row)
{
    // Accepts none and rows outside the list, so the setters can pass old and new values
    // unchecked.
    if (row && *row >= 0 && *row < m_tracks.size())
        emit dataChanged(index(*row), index(*row));
}

void ChapterPreviewListModel::setPlayingIndex(std::optional<int> index)
{
    if (m_playing == index)
        return;
    const std::optional<int> old = m_playing;
    // The member changes before the signals go out, because views answer them by calling data(),
    // which reads it. Both rows are announced: one loses its mark, the other gains it.
    m_playing = index;
    rowChanged(old);
    rowChanged(index);
}

void ChapterPreviewListModel::setHoveredIndex(std::optional<int> index)
{
    if (m_hovered == index)
        return;
    const std::optional<int> old = m_hovered;
    m_hovered = index;
    rowChanged(old);
    rowChanged(index);
}

void ChapterPreviewListModel::setCanPreview(bool canPreview)
{
    if (m_canPreview == canPreview)
        return;
    m_canPreview = canPreview;
    // No signal of its own is needed for the row that loses its hover, since the one below covers
    // the whole list.
    if (!canPreview)
        m_hovered.reset();
    // An empty list has no first or last index to name, hence the check.
    if (!m_tracks.isEmpty())
        emit dataChanged(index(0), index(static_cast<int>(m_tracks.size()) - 1));
}

void ChapterPreviewListModel::retranslate()
{
    // Only the hint comes from Localization here, so the other roles need not be read again.
    if (!m_tracks.isEmpty())
        emit dataChanged(index(0), index(static_cast<int>(m_tracks.size()) - 1), {Qt::AccessibleDescriptionRole});
}

// ---- the row ----

QFont ChapterPreviewRowDelegate::rowFont(const QFont& base)
{
    QFont f = base;
    // A font set in pixels reports a point size of -1 and is left as it is. Otherwise 13 pt
    // becomes 11.05 pt, while 8 pt would become 6.8 and is held at 7.
    if (f.pointSizeF() > 0)
        f.setPointSizeF(std::max(7.0, f.pointSizeF() * 0.85));
    return f;
}

QSize ChapterPreviewRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    // The height depends on the font alone, not on the row. The list's uniform item sizes and
    // rowsHeight both rely on this. A font 14 pixels high gives a row of 20.
    const QFontMetrics fm(rowFont(option.font));
    return {option.rect.width(), fm.height() + 2 * rowPaddingY};
}

void ChapterPreviewRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) const
{
    const bool playing = index.data(ChapterPreviewListModel::IsPlayingRole).toBool();
    const bool hovered = index.data(ChapterPreviewListModel::IsHoveredRole).toBool();
    const bool canPreview = index.data(ChapterPreviewListModel::CanPreviewRole).toBool();
    const QPalette& pal = option.palette;

    painter->save();
    const QRect r = option.rect;
    if (playing) {
        painter->fillRect(r, pal.color(QPalette::Active, QPalette::Highlight));
    } else if (hovered && canPreview) {
        QColor quiet = pal.color(QPalette::Inactive, QPalette::Highlight);
        // Where the palette has the same highlight for active and inactive windows, a hovered row
        // would look like the playing one, so the colour is thinned.
        if (quiet == pal.color(QPalette::Active, QPalette::Highlight))
            quiet = Symbols::withOpacity(quiet, 0.35);
        painter->fillRect(r, quiet);
    }

    const QFont font = rowFont(option.font);
    painter->setFont(font);
    const QFontMetrics fm(font);
    const QColor text = playing ? pal.color(QPalette::Active, QPalette::HighlightedText) : pal.color(QPalette::Text);
    const QColor secondary = playing ? text : Symbols::secondary(pal);
    const QRect content = r.adjusted(rowPaddingX, rowPaddingY, -rowPaddingX, -rowPaddingY);

    // The trailing element first, so the title knows how much room is left.
    int trailingWidth = 0;
    const QString length = index.data(ChapterPreviewListModel::DurationTextRole).toString();
    std::optional<RowSymbol> symbol;
    // The order matters: a row that both plays and is hovered must offer stop before the plain
    // speaker case catches it. Hover needs no check against canPreview here, as the model clears
    // it when previews are not allowed.
    if (playing && hovered)
        symbol = RowSymbol::stop;
    else if (playing)
        symbol = RowSymbol::speaker;
    else if (hovered && canPreview)
        symbol = RowSymbol::play;
    const int symbolSize = std::max(6, fm.ascent() - 2);
    if (symbol) {
        trailingWidth = symbolSize;
        // QRect::right() is the last pixel inside, one less than the true edge, so 1 is added for
        // the floating-point box. A symbol takes the place of the length text.
        const QRectF box(content.right() - symbolSize + 1, content.center().y() - symbolSize / 2.0 + 0.5, symbolSize,
                         symbolSize);
        paintSymbol(*painter, *symbol, box, playing ? text : secondary);
    } else if (!length.isEmpty()) {
        trailingWidth = fm.horizontalAdvance(length);
        painter->setPen(secondary);
        painter->drawText(content, Qt::AlignRight | Qt::AlignVCenter, length);
    }

    const QString number = index.data(ChapterPreviewListModel::PositionTextRole).toString();
    const int numberWidth = fm.horizontalAdvance(number);
    painter->setPen(secondary);
    painter->drawText(content, Qt::AlignLeft | Qt::AlignVCenter, number);

    const int titleLeft = content.left() + numberWidth;
    // The gap is kept only when something stands at the right. With the content ending at 291 and
    // a length 30 wide, the title must end by 249.
    const int titleRight = content.right() - trailingWidth - (trailingWidth > 0 ? trailingGap : 0);
    if (titleRight > titleLeft) {
        // simplified() turns line breaks into blanks, which keeps the title on one line. The blank
        // that parts it from the number is added afterwards, or it would be trimmed away.
        const QString title =
            QLatin1Char(' ') + index.data(ChapterPreviewListModel::TitleRole).toString().simplified();
        const QString shown = fm.elidedText(title, Qt::ElideRight, titleRight - titleLeft);
        painter->setPen(text);
        painter->drawText(QRect(titleLeft, content.top(), titleRight - titleLeft, content.height()),
                          Qt::AlignLeft | Qt::AlignVCenter, shown);
    }
    painter->restore();
}

// ---- the export button ----

SaveChaptersButton::SaveChaptersButton(QWidget* parent) : QPushButton(parent)
{
    setObjectName(QStringLiteral("lookup.chapters.button.export"));
    setFlat(true);
    QFont f = font();
    f.setPixelSize(12);
    setFont(f);
    retranslate();
    applyColour();
    connect(this, &QPushButton::clicked, this, &SaveChaptersButton::exportChapters);
    // Passing this as the context ends the connection when the button is destroyed.
    connect(&Localization::shared(), &Localization::languageChanged, this, [this] { retranslate(); });
}

void SaveChaptersButton::setContentProvider(std::function<std::optional<ChapterListText>()> provider)
{
    m_provider = std::move(provider);
}

void SaveChaptersButton::retranslate()
{
    setText(Localization::text("metadata.lookup.chapters.export.button", "Save Chapters", "Save chapters button label"));
    setToolTip(Localization::text("metadata.lookup.chapters.export.help", "Export chapters to text file",
                                  "Tooltip for export chapters button"));
    setAccessibleName(Localization::text("metadata.lookup.chapters.export.help", "Export chapters to text file",
                                         "Export chapters button accessibility label"));
}

void SaveChaptersButton::exportChapters()
{
    // The provider is asked at each click, so the text is current. Without a provider, or when it
    // returns none, nothing is saved.
    const std::optional<ChapterListText> content = m_provider ? m_provider() : std::nullopt;
    if (content)
        ChapterListExport::save(window(), *content);
}

void SaveChaptersButton::applyColour()
{
    QPalette pal = palette();
    const QColor colour = m_hovered ? Symbols::primary(pal) : Symbols::secondary(pal);
    // setPalette sends a change event and may repaint, so it is called only when the colour really
    // differs.
    if (pal.color(QPalette::ButtonText) == colour)
        return;
    pal.setColor(QPalette::ButtonText, colour);
    setPalette(pal);
}

void SaveChaptersButton::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    applyColour();
    QPushButton::enterEvent(event);
}

void SaveChaptersButton::leaveEvent(QEvent* event)
{
    m_hovered = false;
    applyColour();
    QPushButton::leaveEvent(event);
}

void SaveChaptersButton::changeEvent(QEvent* event)
{
    QPushButton::changeEvent(event);
    // A new palette from the parent (a dark one, say) gets the text colour again.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::StyleChange)
        applyColour();
}

// ---- the list ----

LookupChapterPreviewList::LookupChapterPreviewList(QWidget* parent)
    : QListView(parent), m_model(new ChapterPreviewListModel(this))
{
    setObjectName(QStringLiteral("lookup.chapters.list"));
    setModel(m_model);
    setItemDelegate(new ChapterPreviewRowDelegate(this));
    // The delegate marks the playing row itself, so Qt's selection would only add a second
    // highlight. The list takes no focus either; preview keys are left to the keyboard monitor.
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    setUniformItemSizes(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without tracking, mouse moves arrive only while a button is held and rows would not react to
    // hovering.
    setMouseTracking(true);
    // The card behind the list shows through.
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    // The size hint is the upper limit, so a layout may shrink the list but not stretch it past
    // its last row.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    connect(this, &QListView::clicked, this, &LookupChapterPreviewList::onClicked);
    connect(&Localization::shared(), &Localization::languageChanged, this, [this] { m_model->retranslate(); });
}

LookupChapterPreviewList::~LookupChapterPreviewList()
{
    if (m_cursorPushed)
        viewport()->unsetCursor();
}

int LookupChapterPreviewList::rowsHeight(int rows) const
{
    // The rows are all as tall as the first: a long list is never measured row by row.
    const qint64 row = rows > 0 ? std::max(sizeHintForRow(0), 0) : 0;
    // sizeHintForRow gives -1 when there is no row, which counts as 0 above. The product is made
    // in 64 bits and capped at Qt's largest widget size, so a huge list cannot overflow int.
    return int(std::min<qint64>(row * rows + 2 * frameWidth(), QWIDGETSIZE_MAX));
}

QSize LookupChapterPreviewList::sizeHint() const
{
    // As tall as all rows: the pane around the card decides about scrolling.
    return {QListView::sizeHint().width(), rowsHeight(m_model->rowCount())};
}

QSize LookupChapterPreviewList::minimumSizeHint() const
{
    // Asks for three rows at least, or fewer if the list is shorter: with rows of 20 pixels and no
    // frame, two chapters need 40 and ten need 60.
    return {QListView::minimumSizeHint().width(), rowsHeight(std::min(m_model->rowCount(), 3))};
}

QRect LookupChapterPreviewList::rowRect(int index) const
{
    return visualRect(m_model->index(index));
}

void LookupChapterPreviewList::setTracks(const QList<LookupTrack>& tracks)
{
    // The model clears its own hover on new tracks, but only setHovered also gives back the
    // pointing-hand cursor.
    setHovered(std::nullopt);
    m_model->setTracks(tracks);
    // Whether a preview is possible depends on the tracks, so it is asked again. The playback
    // object reads them through its own functions, not from this model, so those must already
    // return the new ones.
    refresh();
    updateGeometry();
}

void LookupChapterPreviewList::setCanPreview(bool canPreview)
{
    if (!canPreview)
        setHovered(std::nullopt);
    m_model->setCanPreview(canPreview);
}

void LookupChapterPreviewList::setPlayingChapterIndex(std::optional<int> index)
{
    m_model->setPlayingIndex(index);
}

void LookupChapterPreviewList::attachPreview(ChapterPreviewPlayback* preview)
{
    // Drops the link to the preview attached before, so that only one drives the playing mark.
    disconnect(m_previewConnection);
    m_preview = preview;
    if (preview) {
        m_previewConnection = connect(preview, &ChapterPreviewPlayback::playingChapterIndexChanged, this,
                                      [this](std::optional<int> index) { setPlayingChapterIndex(index); });
        // The signal reports changes only, so a chapter that already plays has to be picked up
        // here.
        setPlayingChapterIndex(preview->playingChapterIndex());
    }
    refresh();
}

void LookupChapterPreviewList::setKeyboardMonitor(ChapterPlaybackKeyboardMonitor* monitor)
{
    m_monitor = monitor;
    // If the list is already on screen its showEvent has passed, so the monitor starts now;
    // otherwise showEvent starts it.
    if (m_monitor && m_preview && isVisible())
        m_monitor->start(m_preview);
}

void LookupChapterPreviewList::refresh()
{
    // Without a preview the value last given to setCanPreview stands.
    if (m_preview)
        setCanPreview(m_preview->canPreviewChapters());
}

void LookupChapterPreviewList::setHovered(std::optional<int> index)
{
    m_model->setHoveredIndex(index);
    const bool pointing = index.has_value();
    // The flag makes the cursor change only on entering or leaving the rows; moving from row 2 to
    // row 3 updates the model alone.
    if (pointing && !m_cursorPushed) {
        viewport()->setCursor(Qt::PointingHandCursor);
        m_cursorPushed = true;
    } else if (!pointing && m_cursorPushed) {
        viewport()->unsetCursor();
        m_cursorPushed = false;
    }
}

bool LookupChapterPreviewList::viewportEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseMove: {
        const auto* move = static_cast<QMouseEvent*>(event);
        // The viewport receives the mouse events, so the position is already in the coordinates
        // indexAt expects. Empty space below the rows gives an invalid index and clears the hover.
        const QModelIndex at = indexAt(move->position().toPoint());
        setHovered(m_model->canPreview() && at.isValid() ? std::optional<int>(at.row()) : std::nullopt);
        break;
    }
    case QEvent::Leave:
        setHovered(std::nullopt);
        break;
    default:
        break;
    }
    // The event still goes to the base class, which needs it for clicks and scrolling.
    return QListView::viewportEvent(event);
}

void LookupChapterPreviewList::onClicked(const QModelIndex& index)
{
    if (!index.isValid() || !m_model->canPreview())
        return;
    // Listeners hear of the click before the preview starts or stops, so the playing state they
    // see is still the one from before the click.
    emit chapterClicked(index.row());
    if (m_preview)
        m_preview->toggleChapterPreview(index.row());
}

void LookupChapterPreviewList::showEvent(QShowEvent* event)
{
    QListView::showEvent(event);
    // Spontaneous events come from the window system, such as a minimised window being restored.
    // hideEvent ignores their counterpart, so the monitor was not stopped and needs no new start.
    if (!event->spontaneous() && m_monitor && m_preview)
        m_monitor->start(m_preview);
}

void LookupChapterPreviewList::hideEvent(QHideEvent* event)
{
    QListView::hideEvent(event);
    // Minimising the window lets the preview play on; only hiding the list within the program ends
    // it.
    if (event->spontaneous())
        return;
    if (m_monitor)
        m_monitor->stop();
    if (m_preview)
        m_preview->stopChapterPreview();
}
