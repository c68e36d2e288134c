#include "ui/library/window/LibraryThreePaneController.h"

#include "library/LibraryBus.h"
#include "library/LibraryPreferences.h"
#include "platform/AppearancePrefs.h"
#include "ui/components/FocusChain.h"
#include "ui/components/ScreenFit.h"
#include "ui/library/window/LibraryColumnScrollClamp.h"
#include "ui/library/window/LibraryPaneGeometry.h"
#include "ui/library/window/LibraryToolbarHead.h"
#include "ui/outline/LibraryFocusNotices.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QSplitterHandle>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {

// A divider drawn as a line in the palette's mid colour.
class DividerHandle : public QSplitterHandle {
public:
    using QSplitterHandle::QSplitterHandle;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), palette().color(QPalette::Mid));
    }
};

class DividerSplitter : public QSplitter {
public:
    using QSplitter::QSplitter;

protected:
    QSplitterHandle* createHandle() override { return new DividerHandle(orientation(), this); }
};

void markSubtreeForRepaint(QWidget* root)
{
    root->update();
    for (QWidget* child : root->findChildren<QWidget*>())
        child->update();
}

} // namespace

LibraryThreePaneController::LibraryThreePaneController(QWidget* sources, QWidget* books, QWidget* editor,
                                                       LibraryThreePaneEnvironment env, QWidget* parent)
    : QWidget(parent), m_env(std::move(env)), m_sources(sources), m_books(books), m_editor(editor)
{
    setObjectName(QStringLiteral("library.threePane"));
    if (!m_env.reduceMotion)
        m_env.reduceMotion = [] { return AppearancePrefs::shared().reduceMotion(); };
    if (!m_env.screenArea)
        m_env.screenArea = [](const QWidget* window) -> std::optional<QRect> {
            if (!window || !window->screen())
                return std::nullopt;
            // The points whole inside the screen's pixels, as every window keeps to.
            return ScreenFit::area(window);
        };
    if (!m_env.beep)
        m_env.beep = [] { QApplication::beep(); };
    if (!m_env.hasActiveBook)
        m_env.hasActiveBook = [] { return false; };
    if (!m_env.toolbar)
        m_env.toolbar = [](QWidget* window) -> QToolBar* {
            auto* main = qobject_cast<QMainWindow*>(window);
            if (!main)
                return nullptr;
            const QList<QToolBar*> bars = main->findChildren<QToolBar*>(Qt::FindDirectChildrenOnly);
            for (QToolBar* bar : bars)
                if (!bar->isHidden() && main->toolBarArea(bar) != Qt::NoToolBarArea)
                    return bar;
            return bars.isEmpty() ? nullptr : bars.first();
        };

    m_lastSourcesWidth = storedSourcesWidth();
    m_lastBooksWidth = storedBooksWidth();

    using namespace LibraryPaneGeometry;
    updateSourcesWidthRange();
    m_books->setMinimumWidth(booksMinWidth);
    m_books->setMaximumWidth(booksMaxWidth);
    m_editor->setMinimumWidth(editorMinWidth);

    m_splitter = new DividerSplitter(Qt::Horizontal, this);
    m_splitter->setObjectName(QStringLiteral("library.split"));
    m_splitter->setChildrenCollapsible(false);
    m_splitter->setHandleWidth(dividerThickness);
    m_splitter->addWidget(m_sources);
    m_splitter->addWidget(m_books);
    m_splitter->addWidget(m_editor);
    for (int i = 0; i < 3; ++i)
        m_splitter->setCollapsible(i, false);
    // When the window is resized the editor gives way first.
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 0);
    m_splitter->setStretchFactor(2, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_splitter);
    m_splitter->setSizes({storedSourcesWidth(), storedBooksWidth(), editorMinWidth});

    const bool classic = m_env.settings && LibraryPreferences::panelsState(*m_env.settings) == LibraryPanelsState::classic;
    setColumnsShown(!classic);

    m_head = new LibraryToolbarHead(m_env.settings, this);
    m_head->setToggleHandler([this] { toggleColumns(); });
    m_head->setDividerTracker([this]() -> std::optional<std::pair<int, int>> {
        if (!columnsVisible() || !window())
            return std::nullopt;
        // In the editor's place the columns come and go with the toggle under
        // the pointer: it stays where it was, at the toolbar's start.
        if (m_columnsInsteadOfEditor)
            return std::make_pair(-1, -1);
        const int first = m_sources->mapTo(window(), QPoint(m_sources->width(), 0)).x();
        const int second = m_books->mapTo(window(), QPoint(m_books->width(), 0)).x();
        return std::make_pair(first, second);
    });
    connect(m_head, &LibraryToolbarHead::reinstallRequested, this, &LibraryThreePaneController::installToolbarProxy);

    m_clamp = new LibraryColumnScrollClamp([this] { return columnScrollAreas(); }, [this] { return columnsVisible(); },
                                           this);
    m_clamp->observeLibraryBus();

    connect(&LibraryBus::shared(), &LibraryBus::toggleSidebar, this,
            &LibraryThreePaneController::handleToggleNotification);
    connect(&LibraryFocusNotices::shared(), &LibraryFocusNotices::focusSidebar, this,
            &LibraryThreePaneController::focusBooksColumn);
    // Right from the books column goes to the chapters: where the columns
    // stand in the editor's place, the editor comes back for that.
    connect(&LibraryFocusNotices::shared(), &LibraryFocusNotices::focusChapters, this, [this] {
        if (m_columnsInsteadOfEditor)
            showEditorInsteadOfColumns(true);
    });
    connect(m_splitter, &QSplitter::splitterMoved, this, [this] {
        persistColumnWidths();
        scheduleTracking();
    });
    m_sources->installEventFilter(this);
    m_books->installEventFilter(this);
    m_editor->installEventFilter(this);
}

void LibraryThreePaneController::watchBooksList()
{
    // The books column may come into its pane after the controller.
    QAbstractItemView* list = firstDescendant<QAbstractItemView>(m_books);
    if (list == m_booksList)
        return;
    if (m_booksList)
        m_booksList->viewport()->removeEventFilter(this);
    m_booksList = list;
    if (m_booksList)
        m_booksList->viewport()->installEventFilter(this);
}

LibraryThreePaneController::~LibraryThreePaneController()
{
    if (m_animation)
        m_animation->stop();
}

bool LibraryThreePaneController::columnsVisible() const
{
    return !m_sources->isHidden() || !m_books->isHidden();
}

QString LibraryThreePaneController::currentSearchQuery() const
{
    return m_head->currentSearchQuery();
}

bool LibraryThreePaneController::hasWindow() const
{
    return window() && window()->isVisible();
}

bool LibraryThreePaneController::windowIsResized() const
{
    QWidget* w = window();
    return w && !w->isFullScreen() && !w->isMaximized();
}

std::optional<QRect> LibraryThreePaneController::screenArea() const
{
    return m_env.screenArea(window());
}

int LibraryThreePaneController::storedSourcesWidth() const
{
    return m_env.settings ? int(std::lround(LibraryPreferences::sourcesColumnWidth(*m_env.settings)))
                          : LibraryPaneGeometry::sourcesMinWidth;
}

int LibraryThreePaneController::storedBooksWidth() const
{
    return m_env.settings ? int(std::lround(LibraryPreferences::booksColumnWidth(*m_env.settings)))
                          : LibraryPaneGeometry::booksMinWidth;
}

void LibraryThreePaneController::setColumnsShown(bool show)
{
    m_sources->setVisible(show);
    m_books->setVisible(show);
}

QList<QAbstractScrollArea*> LibraryThreePaneController::columnScrollAreas() const
{
    QList<QAbstractScrollArea*> areas;
    for (QWidget* pane : {m_sources, m_books})
        if (auto* area = firstDescendant<QAbstractScrollArea>(pane))
            areas.append(area);
    return areas;
}

void LibraryThreePaneController::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_suppressPersist = true;
    fitWindowForPanels();
    updateWindowMinimumWidth();
    if (columnsVisible())
        applyStoredColumnWidths();
    QTimer::singleShot(0, this, [this] {
        if (columnsVisible()) {
            // The window's layout has followed a new frame by now.
            applyStoredColumnWidths();
            settleColumns();
        }
        m_suppressPersist = false;
        installToolbarProxy();
    });
}

int LibraryThreePaneController::editorExtraWidth() const
{
    // The editor's content may need more than the pane's width where its
    // texts run longer (some languages).
    return std::max(0, m_editor->minimumSizeHint().width() - LibraryPaneGeometry::editorMinWidth);
}

bool LibraryThreePaneController::threePanesFit() const
{
    const int d = m_splitter->handleWidth();
    const std::optional<QRect> area = screenArea();
    if (!windowIsResized())
        return LibraryPaneGeometry::canFitPanels(d, false, area, window() ? window()->width() - editorExtraWidth() : 0);
    if (!area)
        return true;
    return LibraryPaneGeometry::canFitPanels(d, true, area->adjusted(0, 0, -editorExtraWidth(), 0), 0);
}

void LibraryThreePaneController::showColumnsInsteadOfEditor(bool focusBooks)
{
    m_restoreColumns = false;
    watchBooksList();
    QWidget* focus = window() ? window()->focusWidget() : nullptr;
    const bool focusInEditor = focus && m_editor->isAncestorOf(focus);
    m_columnsInsteadOfEditor = true;
    if (m_env.settings)
        LibraryPreferences::setPanelsState(*m_env.settings, LibraryPanelsState::booksAndSources);
    m_editor->hide();
    // The books column takes the room the editor leaves.
    m_books->setMaximumWidth(QWIDGETSIZE_MAX);
    setColumnsShown(true);
    m_head->install(true, false);
    updateWindowMinimumWidth();
    const int sources = std::max(m_sources->minimumWidth(), std::min(storedSourcesWidth(), m_sources->maximumWidth()));
    m_splitter->setSizes({sources, std::max(0, m_splitter->width() - sources - m_splitter->handleWidth()), 0});
    settleColumns();
    scheduleTracking();
    if (focusBooks)
        focusBooksColumn();
    else if (auto* list = firstDescendant<QAbstractItemView>(m_books); list && focusInEditor)
        list->setFocus(Qt::OtherFocusReason);
    emit panelToggleFinished(true);
}

void LibraryThreePaneController::showEditorInsteadOfColumns(bool focusChapters)
{
    m_columnsInsteadOfEditor = false;
    if (m_env.settings)
        LibraryPreferences::setPanelsState(*m_env.settings, LibraryPanelsState::classic);
    setColumnsShown(false);
    m_books->setMaximumWidth(LibraryPaneGeometry::booksMaxWidth);
    m_editor->show();
    m_head->install(false, false);
    updateWindowMinimumWidth();
    scheduleTracking();
    emit panelToggleFinished(false);
    if (focusChapters)
        QTimer::singleShot(0, this, [this] { focusEditor(); });
}

void LibraryThreePaneController::keepPanesOnTheScreen()
{
    if (!columnsVisible() || m_columnsInsteadOfEditor || m_toggling || !hasWindow() || window() == this
        || threePanesFit())
        return;
    // Nothing of the book changes: no book is chosen for the user.
    showColumnsInsteadOfEditor(false);
    // A window that grew for the wider panes comes back inside the screen.
    QWidget* w = window();
    const std::optional<QRect> area = screenArea();
    if (area && windowIsResized())
        w->setGeometry(LibraryPaneGeometry::keepFrameOnArea(w->geometry(), LibraryPaneGeometry::frameMargins(w), *area));
}

void LibraryThreePaneController::fitWindowForPanels()
{
    QWidget* w = window();
    if (!columnsVisible() || m_columnsInsteadOfEditor || !w || w == this)
        return;
    const int d = m_splitter->handleWidth();
    const std::optional<QRect> area = screenArea();
    if (!threePanesFit()) {
        if (m_env.settings)
            LibraryPreferences::setPanelsState(*m_env.settings, LibraryPanelsState::classic);
        setColumnsShown(false);
        // The editor may need less once its book shows (a start shows the
        // empty book first): the columns come back then, if they fit.
        m_restoreColumns = true;
        return;
    }
    if (!windowIsResized())
        return;
    if (const auto frame =
            LibraryPaneGeometry::fittedFrame(w->geometry(), d, storedSourcesWidth(), storedBooksWidth(), area))
        w->setGeometry(area ? LibraryPaneGeometry::keepFrameOnArea(*frame, LibraryPaneGeometry::frameMargins(w), *area)
                            : *frame);
}

void LibraryThreePaneController::applyStoredColumnWidths()
{
    if (m_columnsInsteadOfEditor)
        return;
    const int d = m_splitter->handleWidth();
    const int width = m_splitter->width();
    const auto places = LibraryPaneGeometry::dividerPositions(width, d, storedSourcesWidth(), storedBooksWidth());
    m_splitter->setSizes({places.sources, places.books, std::max(0, width - places.sources - places.books - 2 * d)});
    scheduleTracking();
}

void LibraryThreePaneController::settleColumns()
{
    for (QWidget* pane : {m_sources, m_books}) {
        if (pane->layout()) {
            pane->layout()->invalidate();
            pane->layout()->activate();
        }
        markSubtreeForRepaint(pane);
    }
    m_clamp->clampNow();
}

void LibraryThreePaneController::toggleColumns()
{
    m_restoreColumns = false;
    setPanelsVisible(!columnsVisible(), true);
}

void LibraryThreePaneController::restoreColumnsThatFit()
{
    if (!m_restoreColumns || columnsVisible() || m_toggling || !hasWindow() || window() == this || !threePanesFit())
        return;
    m_restoreColumns = false;
    setPanelsVisible(true, false);
}

void LibraryThreePaneController::handleToggleNotification()
{
    QWidget* w = window();
    if (!w || !w->isVisible() || w->isMinimized())
        return;
    toggleColumns();
}

void LibraryThreePaneController::setPanelsVisible(bool show, bool animated)
{
    if (columnsVisible() == show || m_toggling)
        return;
    // One pane at a time where the screen has no room for three: the columns
    // come in the editor's place, and go again to give it back (with the
    // focus on its chapters when it was in a column).
    if (m_columnsInsteadOfEditor) {
        const QWidget* focus = window() ? window()->focusWidget() : nullptr;
        showEditorInsteadOfColumns(focus && (m_sources->isAncestorOf(focus) || m_books->isAncestorOf(focus)));
        return;
    }
    const auto state = show ? LibraryPanelsState::booksAndSources : LibraryPanelsState::classic;
    if (!hasWindow() || window() == this) {
        if (m_env.settings)
            LibraryPreferences::setPanelsState(*m_env.settings, state);
        setColumnsShown(show);
        return;
    }
    QWidget* w = window();
    const bool resize = windowIsResized();
    const std::optional<QRect> area = screenArea();
    if (show && !threePanesFit()) {
        showColumnsInsteadOfEditor();
        return;
    }
    if (m_env.settings)
        LibraryPreferences::setPanelsState(*m_env.settings, state);
    m_toggling = true;
    m_suppressPersist = true;
    m_head->install(show, false);

    QRect target = show ? LibraryPaneGeometry::showTargetFrame(w->geometry(), storedSourcesWidth(),
                                                               storedBooksWidth(), area)
                        : LibraryPaneGeometry::hideTargetFrame(w->geometry(), m_editor->width());
    // The window takes its least width with the columns once they show (the
    // dividers, a wider editor): placed at that width, it does not grow past
    // the screen's edge afterwards.
    if (show)
        target.setWidth(std::max(target.width(), leastWindowWidth(true)));
    // The title bar stays on the screen too.
    if (area)
        target = LibraryPaneGeometry::keepFrameOnArea(target, LibraryPaneGeometry::frameMargins(w), *area);
    const bool animate = animated && !m_env.reduceMotion();
    // The focus in a column that goes goes to the book's chapters, not to
    // whatever control Qt's focus chain holds next (a toolbar button).
    const QWidget* focus = w->focusWidget();
    const bool focusInColumns = !show && focus && (m_sources->isAncestorOf(focus) || m_books->isAncestorOf(focus));
    setColumnsShown(show);
    if (focusInColumns)
        focusEditor();
    if (!show)
        updateWindowMinimumWidth();
    if (!resize || !animate) {
        if (resize)
            w->setGeometry(target);
        finishPanelToggle(show, animate);
        return;
    }
    auto* grow = new QPropertyAnimation(w, "geometry", this);
    grow->setDuration(showDurationMs);
    grow->setStartValue(w->geometry());
    grow->setEndValue(target);
    grow->setEasingCurve(QEasingCurve::InOutCubic);
    m_animation = grow;
    QPointer<LibraryThreePaneController> self(this);
    connect(grow, &QAbstractAnimation::finished, this, [self, show] {
        if (self)
            self->finishPanelToggle(show, true);
    });
    grow->start(QAbstractAnimation::DeleteWhenStopped);
}

void LibraryThreePaneController::finishPanelToggle(bool show, bool animate)
{
    setColumnsShown(show);
    if (!show) {
        m_suppressPersist = false;
        m_toggling = false;
        if (m_head->toggleOverhangs(m_sources->mapTo(window(), QPoint(m_sources->width(), 0)).x()))
            m_head->install(false, true);
        emit panelToggleFinished(false);
        return;
    }
    const int d = m_splitter->handleWidth();
    const int width = m_splitter->width();
    const auto places = LibraryPaneGeometry::dividerPositions(width, d, storedSourcesWidth(), storedBooksWidth());
    const QList<int> from = m_splitter->sizes();
    const QList<int> to{places.sources, places.books, std::max(0, width - places.sources - places.books - 2 * d)};
    if (!animate || from.size() != 3) {
        m_splitter->setSizes(to);
        endPanelToggle(true);
        return;
    }
    auto* place = new QVariantAnimation(this);
    place->setDuration(dividerDurationMs);
    place->setStartValue(0.0);
    place->setEndValue(1.0);
    connect(place, &QVariantAnimation::valueChanged, this, [this, from, to](const QVariant& value) {
        const double t = value.toDouble();
        QList<int> sizes;
        for (int i = 0; i < 3; ++i)
            sizes.append(int(std::lround(from.at(i) + (to.at(i) - from.at(i)) * t)));
        m_splitter->setSizes(sizes);
    });
    m_animation = place;
    QPointer<LibraryThreePaneController> self(this);
    connect(place, &QAbstractAnimation::finished, this, [self, to] {
        if (!self)
            return;
        self->m_splitter->setSizes(to);
        self->endPanelToggle(true);
    });
    place->start(QAbstractAnimation::DeleteWhenStopped);
}

void LibraryThreePaneController::endPanelToggle(bool show)
{
    updateWindowMinimumWidth();
    settleColumns();
    m_suppressPersist = false;
    m_toggling = false;
    if (m_head->toggleOverhangs(m_sources->mapTo(window(), QPoint(m_sources->width(), 0)).x()))
        m_head->install(true, true);
    scheduleTracking();
    emit panelToggleFinished(show);
}

void LibraryThreePaneController::persistColumnWidths()
{
    if (m_suppressPersist || !columnsVisible() || m_columnsInsteadOfEditor || !m_env.settings)
        return;
    using namespace LibraryPaneGeometry;
    const double sources = m_sources->width();
    const double books = m_books->width();
    if (shouldStoreWidth(sources, m_lastSourcesWidth, sourcesMinWidth, sourcesMaxWidth)) {
        m_lastSourcesWidth = sources;
        m_env.settings->setValue(QLatin1String(LibraryPreferences::sourcesWidthKey), sources);
    }
    if (shouldStoreWidth(books, m_lastBooksWidth, booksMinWidth, booksMaxWidth)) {
        m_lastBooksWidth = books;
        m_env.settings->setValue(QLatin1String(LibraryPreferences::sidebarWidthKey), books);
    }
}

void LibraryThreePaneController::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Only from the library's own columns: Escape in the editor pane (the
        // chapter list, the book's fields) leaves the columns as they are.
        const QWidget* focus = window() ? window()->focusWidget() : nullptr;
        const bool fromColumns = focus && (m_sources->isAncestorOf(focus) || m_books->isAncestorOf(focus)
                                           || focus == m_sources || focus == m_books);
        if (columnsVisible() && fromColumns) {
            setPanelsVisible(false, true);
            // The focus left with the columns: it goes to the book, not to
            // whatever control came next (a toolbar button).
            focusEditor();
            event->accept();
        } else {
            // Esc goes on to the next receiver.
            event->ignore();
        }
        return;
    }
    // Return on a book where the columns stand in the editor's place: the
    // editor comes back with the book open, the chapters focused.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_columnsInsteadOfEditor) {
        const QWidget* focus = window() ? window()->focusWidget() : nullptr;
        if (focus && m_books->isAncestorOf(focus)) {
            showEditorInsteadOfColumns(true);
            event->accept();
        } else {
            // Esc goes on to the next receiver.
            event->ignore();
        }
        return;
    }
    QWidget::keyPressEvent(event);
}

void LibraryThreePaneController::focusEditor()
{
    LibraryFocusNotices::shared().postFocusChapters();
    QWidget* w = window();
    if (!w || w == this || !m_editor->isVisible())
        return;
    const QWidget* focus = w->focusWidget();
    if (focus && m_editor->isAncestorOf(focus))
        return;
    // A book without chapters: its first control.
    for (QWidget* stop : FocusChain::readingOrder(w))
        if (m_editor->isAncestorOf(stop)) {
            stop->setFocus(Qt::OtherFocusReason);
            return;
        }
}

void LibraryThreePaneController::focusBooksColumn()
{
    QWidget* w = window();
    if (!w || !w->isActiveWindow() || !columnsVisible())
        return;
    auto* list = firstDescendant<QAbstractItemView>(m_books);
    if (!list)
        return;
    QAbstractItemModel* model = list->model();
    QItemSelectionModel* selection = list->selectionModel();
    if (model && selection && !selection->hasSelection() && model->rowCount(list->rootIndex()) > 0
        && !m_env.hasActiveBook()) {
        const QModelIndex first = model->index(0, 0, list->rootIndex());
        selection->setCurrentIndex(first, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    list->setFocus(Qt::OtherFocusReason);
}

void LibraryThreePaneController::installToolbarProxy()
{
    QWidget* w = window();
    if (!w || w == this)
        return;
    QToolBar* bar = m_env.toolbar(w);
    if (!bar)
        return;
    m_head->attach(bar);
    m_head->install(columnsVisible(), false);
}

void LibraryThreePaneController::updateWindowMinimumWidth()
{
    QWidget* w = window();
    if (!w || w == this)
        return;
    // Before the window would grow past the screen for them.
    if (!m_columnsInsteadOfEditor)
        keepPanesOnTheScreen();
    restoreColumnsThatFit();
    // The pane and the window grow by what the editor's content needs more.
    m_editor->setMinimumWidth(LibraryPaneGeometry::editorMinWidth + editorExtraWidth());
    w->setMinimumWidth(leastWindowWidth(columnsVisible()));
}

int LibraryThreePaneController::leastWindowWidth(bool columns) const
{
    const int d = m_splitter->handleWidth();
    int least = (columns ? LibraryPaneGeometry::requiredPanesWidth(d) : LibraryPaneGeometry::editorMinWidth)
        + editorExtraWidth();
    // The columns alone, in the editor's place.
    if (m_columnsInsteadOfEditor)
        least = m_sources->minimumWidth() + LibraryPaneGeometry::booksMinWidth + d;
    // Nor narrower than the menu bar's titles, so no menu goes into its overflow.
    const QWidget* w = window();
    if (const auto* main = qobject_cast<const QMainWindow*>(w); main && main->menuWidget())
        least = std::max(least, main->menuWidget()->sizeHint().width());
    return least;
}

void LibraryThreePaneController::scheduleTracking()
{
    if (m_trackingQueued)
        return;
    m_trackingQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_trackingQueued = false;
        m_head->updateTracking();
    });
}

void LibraryThreePaneController::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        m_head->retranslate();
    QWidget::changeEvent(event);
}

void LibraryThreePaneController::updateSourcesWidthRange()
{
    using namespace LibraryPaneGeometry;
    // Never narrower than its longest row needs (some languages' rows are
    // longer than the usual minimum allows).
    const int least = std::max(sourcesMinWidth, m_sources->minimumSizeHint().width());
    if (m_sources->minimumWidth() != least)
        m_sources->setMinimumWidth(least);
    const int most = std::max(sourcesMaxWidth, least);
    if (m_sources->maximumWidth() != most)
        m_sources->setMaximumWidth(most);
}

bool LibraryThreePaneController::eventFilter(QObject* watched, QEvent* event)
{
    // A click on a book where the columns stand in the editor's place opens
    // it as Return does: the editor comes back with the book, its chapters
    // focused. (The press has chosen the book already.)
    if (m_booksList && watched == m_booksList->viewport() && event->type() == QEvent::MouseButtonRelease
        && m_columnsInsteadOfEditor) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && m_booksList->indexAt(mouse->position().toPoint()).isValid())
            QTimer::singleShot(0, this, [this] {
                if (m_columnsInsteadOfEditor)
                    showEditorInsteadOfColumns(true);
            });
    }
    if ((watched == m_sources || watched == m_books) && event->type() == QEvent::Resize)
        scheduleTracking();
    // The sources' rows changed (a new language, new counts, a new font).
    if (watched == m_sources && event->type() == QEvent::LayoutRequest && !m_sourcesWidthQueued) {
        m_sourcesWidthQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_sourcesWidthQueued = false;
            updateSourcesWidthRange();
        });
    }
    // The editor's content changed what it needs (new texts, a new language):
    // the window's minimum follows once its layout has settled.
    if (watched == m_editor && event->type() == QEvent::LayoutRequest && !m_minimumWidthQueued) {
        m_minimumWidthQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_minimumWidthQueued = false;
            updateWindowMinimumWidth();
        });
    }
    return QWidget::eventFilter(watched, event);
}
