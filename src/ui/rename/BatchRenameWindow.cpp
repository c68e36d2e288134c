#include "ui/rename/BatchRenameWindow.h"

#include "platform/Localization.h"
#include "ui/components/LayoutRequests.h"
#include "ui/components/ScreenFit.h"
#include "ui/components/WindowOwner.h"
#include "ui/rename/BatchRenameState.h"
#include "ui/rename/BatchRenameTabsControl.h"
#include "ui/rename/BatchRenameView.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolBar>

#include <algorithm>

namespace BatchRenameWindow {

namespace {

constexpr int previewRowsAtOpening = 8;
// The window's minimum height where the screen has room for it.
constexpr int minimumHeightOnRoom = 530;

class Frame : public QMainWindow {
public:
    Frame(BatchRenameView* view, int count)
        : QMainWindow(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
        , m_view(view)
        , m_count(count)
    {
        setObjectName(QString::fromLatin1(windowIdentifier));
        setAttribute(Qt::WA_DeleteOnClose, false);
        auto* toolbar = new QToolBar(this);
        toolbar->setObjectName(QStringLiteral("batchrename.toolbar"));
        toolbar->setMovable(false);
        toolbar->setFloatable(false);
        toolbar->setContextMenuPolicy(Qt::PreventContextMenu);
        auto* spacer = new QWidget(toolbar);
        spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        toolbar->addWidget(spacer);
        toolbar->addWidget(view->tabsControl());
        addToolBar(Qt::TopToolBarArea, toolbar);
        setCentralWidget(view);
        view->markLetters();
        setMinimumWidth(835);
        setMaximumSize(1075, 805);
        // Opened with room for at least eight preview rows under the mode's
        // sections, as far as the screen allows.
        int opening = view->heightShowingRows(previewRowsAtOpening) + toolbar->sizeHint().height();
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            opening = std::min(opening, screen->availableGeometry().height() - 40);
        // The toolbar sits inside the window here, so the screen gives up its
        // height; on a low screen the minimum gives way to it (again once the
        // window manager's frame is known).
        fitMinimumHeight();
        ScreenFit::keep(this, [this] {
            fitMinimumWidth();
            fitMinimumHeight();
        });
        resize(835, std::clamp(opening, minimumHeightOnRoom, 805));
        // Wider where a language's texts need it (the elements' row never wraps).
        LayoutRequests::follow(view, this, [this] { fitMinimumWidth(); });
        setWindowTitle(title(m_count));
        // The toolbar's tabs first, then the screen's controls, the footer last.
        setTabOrder(view->tabsControl()->segment(0), view->tabsControl()->segment(1));
        connect(&Localization::shared(), &Localization::languageChanged, this,
                [this] { QTimer::singleShot(0, this, [] { refreshTitle(); }); });
    }

    BatchRenameView* view() const { return m_view; }
    int count() const { return m_count; }

protected:
    void closeEvent(QCloseEvent* event) override;

    void keyPressEvent(QKeyEvent* event) override
    {
        const int key = event->key();
        const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
        if (key == Qt::Key_Escape && mods == Qt::NoModifier) {
            m_view->cancel();
            return;
        }
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && mods == Qt::NoModifier) {
            // Only while Apply & Close is enabled; otherwise Return does nothing.
            if (m_view->applyAndCloseButton()->isEnabled())
                m_view->applyAndClose();
            return;
        }
        if (key == Qt::Key_Space || (key == Qt::Key_Backspace && (mods & Qt::ControlModifier)))
            return; // swallowed where no control took it
        QMainWindow::keyPressEvent(event);
    }

private:
    // As wide as the sections (their elements' row never wraps), or on a
    // narrower screen what it leaves, the sections then scrolling sideways.
    void fitMinimumWidth()
    {
        const int wanted = std::clamp(std::max(m_view->minimumSizeHint().width(), m_view->sectionsWidth()), 835, 1075);
        setMinimumWidth(ScreenFit::minimumWithin(this, {wanted, minimumHeight()}, {835, minimumHeight()}).width());
    }

    // 530 points, or on a screen lower than that (1920x1080 at 2x leaves
    // 540 points, the frame included) what the screen leaves, down to what
    // the screen's controls need over a shorter preview.
    void fitMinimumHeight()
    {
        const int toolbar = findChild<QToolBar*>()->sizeHint().height();
        m_view->letPreviewGiveWay(ScreenFit::room(this).height() < minimumHeightOnRoom);
        const int least = m_view->layout()->minimumSize().height() + toolbar;
        const int height =
            ScreenFit::minimumWithin(this, {minimumWidth(), minimumHeightOnRoom}, {minimumWidth(), least}).height();
        m_view->setMinimumHeight(height - toolbar);
        setMinimumHeight(height);
    }

    BatchRenameView* m_view;
    int m_count;
};

QPointer<Frame>& current()
{
    static QPointer<Frame> window;
    return window;
}

void Frame::closeEvent(QCloseEvent* event)
{
    // Any close (Cancel, Apply & Close, the close button, a new show())
    // forgets the window; its screen stops its pending work.
    m_view->disappear();
    if (current() == this)
        current() = nullptr;
    QMainWindow::closeEvent(event);
    deleteLater();
}

// The first visible top-level that is not a tool window, else the active one.
QWidget* anchorWindow(const QWidget* except)
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w == except || !w->isVisible() || !w->isWindow())
            continue;
        if ((w->windowFlags() & Qt::WindowType_Mask) == Qt::Tool || w->windowType() == Qt::Popup
            || w->windowType() == Qt::ToolTip)
            continue;
        return w;
    }
    return QApplication::activeWindow() != except ? QApplication::activeWindow() : nullptr;
}

void place(QWidget* window)
{
    const QSize size = ScreenFit::frameGeometry(window).size();
    if (QWidget* anchor = anchorWindow(window)) {
        ScreenFit::moveFrame(window, placement(ScreenFit::frameGeometry(anchor), size));
        return;
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    ScreenFit::moveFrame(window, placement(area, size));
}

} // namespace

QString title(int count)
{
    return Localization::plural("batchrename.title.withcount", count, "Batch Rename — %d item",
                                "Batch Rename — %d items", "Batch rename window title with item count")
        .replace(QStringLiteral("%d"), Localization::number(count));
}

QPoint placement(const QRect& anchor, const QSize& size)
{
    const QPointF centre = QRectF(anchor).center();
    return QPoint(qRound(centre.x() - size.width() / 2.0), qRound(centre.y() - size.height() / 2.0 + 50));
}

void show(const QList<Bookmark>& bookmarks, const BookMetadata& metadata, CommitAction onCommit)
{
    close();
    auto* state = new BatchRenameState(bookmarks, metadata, [] { close(); }, std::move(onCommit),
                                       QLocale(Localization::shared().language()));
    auto* view = new BatchRenameView(state);
    auto* frame = new Frame(view, int(bookmarks.size()));
    current() = frame;
    place(frame);
    WindowOwner::present(frame);
    view->focusFirstControl();
}

void close()
{
    if (QPointer<Frame> frame = current()) {
        current() = nullptr;
        frame->close();
    }
}

void refreshTitle()
{
    if (Frame* frame = current())
        frame->setWindowTitle(title(frame->count()));
}

QMainWindow* currentWindow()
{
    return current();
}

BatchRenameView* currentView()
{
    return current() ? current()->view() : nullptr;
}

int itemCount()
{
    return current() ? current()->count() : 0;
}

} // namespace BatchRenameWindow
