/*
 * Makes the one settings window, a toolbar of tabs over a scrolled SettingsView, and keeps its
 * height fitted to the content. A click goes through the delegate to SettingsTabState; the view
 * rebuilds during that signal, and the window's own handler runs queued after it, updates the
 * title and the checked item, and posts a resize. Language switches, speed-test changes and layout
 * requests from the view lead to the same resizeToFitContent(), which measures the view and calls
 * fitHeight(). SettingsWindow holds the environment and a guarded pointer to the window, so
 * setEnvironment() must come before the show() that creates it.
 */
#include "ui/settings/SettingsWindow.h"

#include "model/AppSettingsService.h"
#include "platform/AppearancePrefs.h"
#include "platform/Localization.h"
#include "ui/components/ScreenFit.h"
#include "ui/components/TabKeys.h"
#include "ui/components/WindowOwner.h"
#include "ui/settings/SettingsView.h"

#include <QActionGroup>
#include <QApplication>
#include <QKeyEvent>
#include <QPropertyAnimation>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace settings_window_detail {

SettingsEnvironment& environmentCell()
{
    static SettingsEnvironment value;
    return value;
}

// The guarded pointer turns null when the window is deleted from anywhere, so show() then makes a
// new one and existing() returns null instead of a dangling pointer.
QPointer<SettingsWindowWidget>& windowCell()
{
    static QPointer<SettingsWindowWidget> window;
    return window;
}

QIcon tabIcon(SettingsTab tab, QStyle* style)
{
    return QIcon::fromTheme(SettingsTabs::iconName(tab),
                            style->standardIcon(static_cast<QStyle::StandardPixmap>(SettingsTabs::fallbackIcon(tab))));
}

// The label a tab's toolbar button shows, with its letter: the letters are
// worked out over every tab, so each tab keeps its own whichever page shows.
QString buttonLabel(SettingsTab tab)
{
    QStringList labels;
    QStringList english;
    for (SettingsTab each : SettingsTabs::all()) {
        labels << SettingsTabs::label(each);
        english << SettingsTabs::englishLabel(each);
    }
    // Indexing by raw value works because all() lists the tabs in the order of their values from
    // 0: imports is 1 and reads the second label.
    return TabKeys::lettered(labels, english).at(SettingsTabs::rawValue(tab));
}

} // namespace settings_window_detail

using settings_window_detail::environmentCell;
using settings_window_detail::windowCell;

// ------------------------------------------------------------ toolbar delegate

SettingsToolbarDelegate::SettingsToolbarDelegate(SettingsTabState& tabState, QObject* parent)
    : QObject(parent), m_tabState(tabState)
{
}

QAction* SettingsToolbarDelegate::itemForIdentifier(const QString& identifier, QObject* owner)
{
    const auto tab = SettingsTabs::fromIdentifier(identifier);
    if (!tab)
        return nullptr;
    auto* action = new QAction(SettingsTabs::label(*tab), owner);
    // Toolbar buttons show the icon text, so the lettered label goes there and the action's own
    // text stays the plain label. The object name carries the identifier, which tabClicked() and
    // tabChanged() use to match item and tab in whatever language the label is.
    action->setIconText(settings_window_detail::buttonLabel(*tab));
    action->setObjectName(identifier);
    action->setCheckable(true);
    connect(action, &QAction::triggered, this, [this, action] { tabClicked(action); });
    m_items[*tab] = action;
    return action;
}

QAction* SettingsToolbarDelegate::item(SettingsTab tab) const
{
    const auto found = m_items.find(tab);
    return found == m_items.end() ? nullptr : found->second.data();
}

void SettingsToolbarDelegate::tabClicked(QAction* sender)
{
    if (!sender)
        return;
    if (const auto tab = SettingsTabs::fromIdentifier(sender->objectName()))
        m_tabState.setSelectedTab(*tab);
}

void SettingsToolbarDelegate::updateLabels()
{
    for (const auto& [tab, action] : m_items)
        if (action) {
            action->setText(SettingsTabs::label(tab));
            action->setIconText(settings_window_detail::buttonLabel(tab));
        }
}

// ------------------------------------------------------------ window

SettingsWindowWidget::SettingsWindowWidget(SettingsEnvironment environment, std::optional<SettingsTab> tab,
                                           QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("SettingsWindow"));
    // The services are read here because environment is moved into the view further down and is
    // not to be used after that.
    m_appearance = environment.appearance ? environment.appearance : &AppearancePrefs::shared();
    AppSettingsService& settings = environment.settings ? *environment.settings : AppSettingsService::shared();

    m_tabState = new SettingsTabState(this);
    // Nothing is connected yet, so this signal reaches no one; the checked item and the title are
    // set by hand further down.
    if (tab)
        m_tabState->setSelectedTab(*tab);

    m_delegate = new SettingsToolbarDelegate(*m_tabState, this);
    m_toolbar = new QToolBar(this);
    m_toolbar->setObjectName(QStringLiteral("SettingsToolbar"));
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    m_toolbar->setIconSize(QSize(24, 24));
    auto* group = new QActionGroup(this);
    // Lets the group have no checked item, which happens when the library tab is selected but left
    // out of the bar. It also lets a click uncheck the current item; setSelectedTab() announces an
    // unchanged tab too, so tabChanged() checks it again.
    group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    // The items sit in the middle of the bar.
    const auto addSpacer = [this] {
        auto* spacer = new QWidget(m_toolbar);
        spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        m_toolbar->addWidget(spacer);
    };
    addSpacer();
    // Read once, at construction: turning the library on or off later does not change the bar of a
    // window that exists.
    m_identifiers = SettingsTabs::itemIdentifiers(settings.defaults());
    for (const QString& identifier : m_identifiers) {
        QAction* action = m_delegate->itemForIdentifier(identifier, this);
        if (!action)
            continue;
        action->setIcon(settings_window_detail::tabIcon(*SettingsTabs::fromIdentifier(identifier), style()));
        group->addAction(action);
        m_toolbar->addAction(action);
        if (auto* button = qobject_cast<QToolButton*>(m_toolbar->widgetForAction(action))) {
            button->setObjectName(QStringLiteral("button.") + identifier);
            button->setFocusPolicy(Qt::StrongFocus);
            TabKeys::markTabs({button});
        }
    }
    addSpacer();
    if (QAction* selected = m_delegate->item(m_tabState->selectedTab()))
        selected->setChecked(true);

    m_view = new SettingsView(*m_tabState, std::move(environment), this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Keeps the layout from imposing its own minimum on the window, whose height limits are set by
    // fitHeight().
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    layout->addWidget(m_toolbar);
    // The content scrolls only where the screen is lower than it (the window
    // is as tall as its content otherwise).
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("settings.scroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Not a stop of its own: Tab goes to the rows, which scroll into sight.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    auto* holder = new QWidget(m_scroll);
    auto* holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    holderLayout->setSpacing(0);
    holderLayout->addWidget(m_view, 0, Qt::AlignTop | Qt::AlignLeft);
    holderLayout->addStretch(1);
    m_scroll->setWidget(holder);
    layout->addWidget(m_scroll, 1);

    setWindowTitle(SettingsWindow::windowTitle(m_tabState->selectedTab()));
    setFixedWidth(contentWidth);
    resize(contentWidth, m_toolbar->sizeHint().height() + initialContentHeight);

    // Later in the event loop than the change, as the content has been rebuilt by then.
    connect(m_tabState, &SettingsTabState::selectedTabChanged, this, &SettingsWindowWidget::tabChanged,
            Qt::QueuedConnection);
    connect(&Localization::shared(), &Localization::languageChanged, this, &SettingsWindowWidget::languageChanged,
            Qt::QueuedConnection);
    // Catches layout requests of the view, so a row that changes its height is followed without a
    // tab or language switch.
    m_view->installEventFilter(this);
    connect(m_view, &SettingsView::speedContentChanged, this,
            [this] { QTimer::singleShot(0, this, [this] { SettingsWindow::resizeToFitContent(this); }); });
}

SettingsWindowWidget::~SettingsWindowWidget() = default;

QString SettingsWindowWidget::selectedItemIdentifier() const
{
    for (QAction* action : m_toolbar->actions())
        if (action->isCheckable() && action->isChecked())
            return action->objectName();
    return {};
}

void SettingsWindowWidget::tabChanged(SettingsTab tab)
{
    setWindowTitle(SettingsWindow::windowTitle(tab));
    // setChecked() does not emit triggered, so this cannot run back into tabClicked().
    for (QAction* action : m_toolbar->actions())
        if (action->isCheckable())
            action->setChecked(action->objectName() == SettingsTabs::identifier(tab));
    QTimer::singleShot(0, this, [this] { SettingsWindow::resizeToFitContent(this); });
}

void SettingsWindowWidget::languageChanged()
{
    setWindowTitle(SettingsWindow::windowTitle(m_tabState->selectedTab()));
    m_delegate->updateLabels();
    // The rebuilt rows wrap their texts anew: the window grows or shrinks to
    // the new language's height, as a tab switch does.
    QTimer::singleShot(0, this, [this] { SettingsWindow::resizeToFitContent(this); });
}

bool SettingsWindowWidget::eventFilter(QObject* watched, QEvent* event)
{
    // One flag folds a burst of requests into a single pass, and a negative fitted height holds
    // refits back. The timer compares heights before it acts, since a resize may raise further
    // requests: a refit follows only if the content's height differs from the last fitted one. The
    // event itself goes on to the base class.
    if (watched == m_view && event->type() == QEvent::LayoutRequest && !m_refitQueued && m_fittedContentHeight >= 0) {
        m_refitQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_refitQueued = false;
            if (m_view->fittingHeight() != m_fittedContentHeight)
                SettingsWindow::resizeToFitContent(this);
        });
    }
    return QWidget::eventFilter(watched, event);
}

void SettingsWindowWidget::fitHeight(int contentHeight, bool animated)
{
    m_fittedContentHeight = contentHeight;
    const int full = contentHeight + m_toolbar->sizeHint().height();
    // On a screen lower than the content the window takes what the screen
    // leaves and the content scrolls, the scroll bar beside it.
    const int height = ScreenFit::minimumWithin(this, {width(), full}, {width(), m_toolbar->sizeHint().height() + 200}).height();
    // With content 500 and toolbar 60, full is 560; if the screen fit yields 480, the height is
    // below full and the window widens by the scroll bar's width, so the bar takes no room from
    // the rows. At 560 nothing is added.
    const int scrollBar = height < full ? m_scroll->verticalScrollBar()->sizeHint().width() : 0;
    setFixedWidth(contentWidth + scrollBar);
    // Read after the width is set, so the target carries the new width and only the height is left
    // to change.
    const QRect current = geometry();
    const QRect target(current.left(), current.top(), current.width(), height);
    // Stopping midway does not emit finished, so the old run cannot set its outdated minimum
    // height.
    if (m_animation) {
        m_animation->stop();
        delete m_animation;
    }
    // The window is never made shorter than its content: the minimum height
    // follows the fitted one, lowered before the window shrinks and raised
    // once it has grown.
    setMinimumHeight(qMin(current.height(), height));
    // A hidden window or an unanimated call takes the final size at once; listeners still get the
    // signal, with a duration of 0.
    if (!animated || !isVisible()) {
        setGeometry(target);
        setMinimumHeight(height);
        emit heightRefitStarted(0);
        return;
    }
    auto* animation = new QPropertyAnimation(this, "geometry", this);
    animation->setDuration(200);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    animation->setStartValue(current);
    animation->setEndValue(target);
    connect(animation, &QPropertyAnimation::finished, animation, &QObject::deleteLater);
    // Growing from 400 to 600, the minimum stays at 400 until this runs. Shrinking from 600 to
    // 400, it was already lowered to 400 before the start, as a minimum of 600 would block the
    // change.
    connect(animation, &QPropertyAnimation::finished, this, [this, height] { setMinimumHeight(height); });
    m_animation = animation;
    animation->start();
    emit heightRefitStarted(animation->duration());
}

void SettingsWindowWidget::focusFirstControl()
{
    QWidget* column = m_view->currentColumn();
    if (!column)
        return;
    // Visibility is asked relative to this window, so the test also works while the window itself
    // is not yet on screen.
    for (QWidget* child : column->findChildren<QWidget*>()) {
        if ((child->focusPolicy() & Qt::TabFocus) && child->isVisibleTo(this) && child->isEnabled()) {
            child->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

void SettingsWindowWidget::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ------------------------------------------------------------ opener

void SettingsWindow::setEnvironment(SettingsEnvironment environment)
{
    environmentCell() = std::move(environment);
}

const SettingsEnvironment& SettingsWindow::environment()
{
    return environmentCell();
}

SettingsWindowWidget* SettingsWindow::show(std::optional<SettingsTab> tab)
{
    // An existing window is brought up as it stands: tab is ignored and its environment is not
    // refreshed.
    if (SettingsWindowWidget* window = windowCell()) {
        WindowOwner::present(window);
        return window;
    }
    auto* window = new SettingsWindowWidget(environmentCell(), tab);
    // The first height fits the first tab's content.
    const int fitting = window->contentView()->fittingHeight();
    // A fitting height of 50 or less is replaced by 260; 51 and more are used as they are. The fit
    // comes before the centring, which needs the final frame size.
    window->fitHeight(fitting > 50 ? fitting : 260, false);
    if (QScreen* screen = QApplication::primaryScreen()) {
        QRect frame = ScreenFit::frameGeometry(window);
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
    WindowOwner::present(window);
    window->focusFirstControl();
    windowCell() = window;
    return window;
}

SettingsWindowWidget* SettingsWindow::existing()
{
    return windowCell();
}

void SettingsWindow::discard()
{
    if (SettingsWindowWidget* window = windowCell())
        delete window;
    windowCell() = nullptr;
}

QString SettingsWindow::windowTitle(SettingsTab tab)
{
    return QStringLiteral("Tolvane ") + SettingsTabs::label(tab);
}

void SettingsWindow::resizeToFitContent(SettingsWindowWidget* window)
{
    if (!window || !window->contentView())
        return;
    const int fitting = window->contentView()->fittingHeight();
    const int contentHeight = fitting > 50 ? fitting : 260;
    window->fitHeight(contentHeight, !window->appearance()->reduceMotion());
}
