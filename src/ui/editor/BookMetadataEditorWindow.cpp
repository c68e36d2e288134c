/*
 * Keeps at most one editor window and lets show() either bring it forward or build it, place it
 * and give it the focus. current() is the shared state: show() sets it, closeEvent() clears it,
 * and the accessors at the end read it, so they give null while no window is open. While open, the
 * window filters the application's key events so that a paste can go to the cover and an undo to
 * the window's own stack. Placement takes another window as reference and falls back to the centre
 * of a screen.
 */
#include "ui/editor/BookMetadataEditorWindow.h"
#include "ui/components/ScreenFit.h"

#include "book/BookMetadataStore.h"
#include "book/BookmarksStore.h"
#include "platform/Localization.h"
#include "ui/components/WindowOwner.h"
#include "ui/editor/BookMetadataEditorView.h"
#include "ui/editor/BookMetadataEditorViewModel.h"
#include "ui/editor/SegmentedTabsControl.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QUndoStack>
#include <QVBoxLayout>

namespace BookMetadataEditorWindow {
namespace {

QString editorTitle()
{
    return Localization::text("metadata.editor.title", "Edit Book Info", "Metadata editor window title");
}

// The field a text-editing key acts on: the focused line or text editor
// (an editable box's line edit included).
struct FieldUndo {
    bool isField = false;
    bool canUndo = false;
};

// A box is resolved to its line edit first, as the box itself may be the focus widget. A null
// focus is fine: the casts give null and the result says no field.
FieldUndo fieldUndo(QWidget* focus)
{
    if (auto* box = qobject_cast<QComboBox*>(focus); box && box->lineEdit())
        focus = box->lineEdit();
    if (auto* line = qobject_cast<QLineEdit*>(focus))
        return {true, line->isUndoAvailable()};
    if (auto* plain = qobject_cast<QPlainTextEdit*>(focus))
        return {true, plain->document()->isUndoAvailable()};
    if (auto* text = qobject_cast<QTextEdit*>(focus))
        return {true, text->document()->isUndoAvailable()};
    return {};
}

class EditorWindow;
QPointer<EditorWindow>& current();

class EditorWindow : public QWidget {
public:
    EditorWindow(const std::shared_ptr<BookMetadataStore>& store, const Services& services)
        : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    {
        setObjectName(QLatin1String(identifier));
        // The window deletes itself after closing, which is why current() holds it through a
        // QPointer.
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowTitle(editorTitle());
        undoStack = new QUndoStack(this);
        auto* vm = new BookMetadataEditorViewModel(services.session, services.service,
                                                   {services.bookmarks, services.undoManager});
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        toolbar = new QToolBar(this);
        toolbar->setObjectName(QStringLiteral("metadata.editor.toolbar"));
        toolbar->setMovable(false);
        // This spacer and the trailing one both expand, which keeps the tabs in the middle of the
        // toolbar.
        auto* leading = new QWidget(toolbar);
        leading->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        toolbar->addWidget(leading);
        view = new BookMetadataEditorView(vm, store, services.bookmarks, undoStack, this);
        view->setLookupServices(services.lookup);
        toolbar->addWidget(view->tabsControl());
        auto* trailing = new QWidget(toolbar);
        trailing->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        toolbar->addWidget(trailing);
        column->addWidget(toolbar);
        column->addWidget(view);
        // Tab walks the window in reading order: the tabs, the fields, the footer.
        QList<QWidget*> order;
        // A name with no widget behind it is skipped, so its neighbours are linked to each other.
        for (const char* name : {"metadata.tabs.essentials",
                                 "metadata.tabs.extras",
                                 "editor.cover.button.clear",
                                 "editor.cover.button.change",
                                 "editor.cover.button.save",
                                 "editor.title",
                                 "editor.title.sortas",
                                 "editor.author",
                                 "editor.author.sortas",
                                 "editor.narrator",
                                 "editor.year",
                                 "editor.series.name",
                                 "editor.series.number",
                                 "editor.language",
                                 "editor.genre",
                                 "editor.comments",
                                 "editor.description",
                                 "editor.summary",
                                 "editor.copyright",
                                 "editor.encodedBy",
                                 "editor.fetch",
                                 "editor.cancel",
                                 "editor.save"})
            if (auto* w = findChild<QWidget*>(QString::fromLatin1(name)))
                order.append(w);
        for (qsizetype i = 1; i < order.size(); ++i)
            setTabOrder(order.at(i - 1), order.at(i));
        // The width grows freely from 580; the height is the content's.
        setMinimumWidth(580);
        // The view's height is read before the layout has run, so the view must already have its
        // content height here. With a toolbar of 40 and a view of 600 the window is fixed at 640.
        const int height = toolbar->sizeHint().height() + view->height();
        setMinimumHeight(height);
        setMaximumHeight(height);
        resize(580, height);
        connect(&Localization::shared(), &Localization::languageChanged, this,
                [this] { setWindowTitle(editorTitle()); });
        // Set on the application so that keys are seen before the focused field handles them.
        qApp->installEventFilter(this);
    }

    // Covers a window destroyed without being closed; removing a filter that is already gone does
    // nothing.
    ~EditorWindow() override { qApp->removeEventFilter(this); }

    void closeEvent(QCloseEvent* event) override
    {
        // Closing forgets the window at once and stops the key routing.
        if (current() == this)
            current() = nullptr;
        qApp->removeEventFilter(this);
        QWidget::closeEvent(event);
    }

    // Qt sends ShortcutOverride ahead of KeyPress for the same key. Paste is decided in the first
    // and swallowed in the second, with m_pasteTaken joining them; undo acts on the press alone.
    // Keys for other windows pass through.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress)
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || widget->window() != this || QApplication::activeWindow() != this)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Paste)) {
            if (event->type() == QEvent::ShortcutOverride) {
                // Assigned on each paste override, so a flag left from an earlier paste cannot
                // swallow a later text paste.
                m_pasteTaken = routeCoverPaste(view->viewModel());
                if (m_pasteTaken) {
                    event->accept();
                    return true;
                }
                return false;
            }
            // The key press after a taken cover goes nowhere.
            if (m_pasteTaken) {
                m_pasteTaken = false;
                return true;
            }
            return false;
        }
        if (key->matches(QKeySequence::Undo) && event->type() == QEvent::KeyPress) {
            const FieldUndo field = fieldUndo(QApplication::focusWidget());
            // The focused field's own typing is undone first; the window's stack gets the key once
            // the field has nothing left to undo.
            if (field.isField && field.canUndo)
                return false;
            if (!undoStack->canUndo())
                return false;
            undoStack->undo();
            return true;
        }
        return false;
    }

    QUndoStack* undoStack = nullptr;
    QToolBar* toolbar = nullptr;
    BookMetadataEditorView* view = nullptr;

private:
    bool m_pasteTaken = false;
};

QPointer<EditorWindow>& current()
{
    static QPointer<EditorWindow> window;
    return window;
}

bool isCandidate(QWidget* w, QWidget* exclude)
{
    return w && w != exclude && w->isWindow() && w->isVisible() && w->windowType() != Qt::Popup
        && w->windowType() != Qt::ToolTip;
}

// Prefers the active window, then the first visible main window, then another visible window. The
// window being placed is excluded, or it would be positioned relative to itself.
QWidget* referenceWindow(QWidget* exclude)
{
    if (QWidget* key = QApplication::activeWindow(); isCandidate(key, exclude))
        return key;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow*>(w) && isCandidate(w, exclude))
            return w;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (isCandidate(w, exclude))
            return w;
    return nullptr;
}

} // namespace

Notifications& Notifications::shared()
{
    static Notifications instance;
    return instance;
}

void postShowFetchMetadata()
{
    emit Notifications::shared().showFetchMetadata();
}

// For a reference of 1200 by 800 at the origin and 30 of chrome, the centre (600, 400) gives x =
// 600 - 225 + 40 = 415 and y = 400 - 265 - 35 = 100. An invalid area skips the limits.
QPoint placement(const QRect& reference, const QSize& frameSize, int chromeHeight, const QRect& area)
{
    const QPointF centre = QRectF(reference).center();
    const int chrome = std::max(0, chromeHeight);
    int x = int(std::lround(centre.x() - 225 + 40));
    int y = int(std::lround(centre.y() - (chrome + 500) * 0.5 - 35));
    if (area.isValid()) {
        x = std::max(x, area.left() + 8);
        x = std::min(x, area.left() + area.width() - frameSize.width() - 8);
        // The top limit is applied last and so wins when the frame is too tall: 1100 high in an
        // area of 1080 starting at 0 gives -28, then 8.
        y = std::min(y, area.top() + area.height() - frameSize.height() - 8);
        y = std::max(y, area.top() + 8);
    }
    return {x, y};
}

// Uses the active window's screen, then the primary, then the first listed; with no screen the
// window stays where it is. On a 1920 by 1080 area at the origin, a 580 by 700 frame goes to (710,
// 155).
void centerWindowOnActiveScreen(QWidget* window)
{
    QScreen* screen = nullptr;
    if (QWidget* key = QApplication::activeWindow())
        screen = key->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen && !QGuiApplication::screens().isEmpty())
        screen = QGuiApplication::screens().first();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QSize size = ScreenFit::frameGeometry(window).size();
    ScreenFit::moveFrame(window, QPoint(area.left() + (area.width() - size.width()) / 2 + 40,
                                        area.top() + (area.height() - size.height()) / 2 - 35));
}

void placeWindow(QWidget* window)
{
    QWidget* reference = referenceWindow(window);
    if (!reference) {
        centerWindowOnActiveScreen(window);
        return;
    }
    const int chrome = ScreenFit::frameGeometry(window).height() - window->geometry().height();
    QScreen* screen = reference->screen() ? reference->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect();
    ScreenFit::moveFrame(window, placement(ScreenFit::frameGeometry(reference), ScreenFit::frameGeometry(window).size(), chrome, area));
}

// Acts on tab 0 alone and answers false when the focused field should get the paste instead. The
// test that opens no file comes before the paste itself. True also covers a picture the cleaner
// refused, so the key is still consumed.
bool routeCoverPaste(BookMetadataEditorViewModel* vm)
{
    if (!vm || vm->selectedTab() != 0 || !BookMetadataEditorViewModel::canPasteCoverImage())
        return false;
    return vm->pasteCoverImage();
}

void show(const std::shared_ptr<BookMetadataStore>& store, const Services& services)
{
    // An open window is reused as it is; the store and services given in this call are ignored.
    if (EditorWindow* open = current()) {
        placeWindow(open);
        WindowOwner::present(open);
        // The window itself takes the focus: no field keeps it.
        QPointer<EditorWindow> guarded(open);
        // Waits for the event loop so that focus changes from the activation can come first; the
        // window may be gone by then, hence the guard.
        QTimer::singleShot(0, open, [guarded] {
            if (!guarded)
                return;
            if (QWidget* focus = guarded->focusWidget())
                focus->clearFocus();
            guarded->setFocus(Qt::OtherFocusReason);
        });
        return;
    }
    auto* window = new EditorWindow(store, services);
    // Style and layout are settled first because placeWindow measures the frame.
    window->ensurePolished();
    window->layout()->activate();
    placeWindow(window);
    WindowOwner::present(window);
    current() = window;
    // Opened fresh, the first field has the focus.
    if (QWidget* first = window->findChild<QWidget*>(QStringLiteral("editor.title")))
        first->setFocus(Qt::OtherFocusReason);
}

QWidget* currentWindow()
{
    return current().data();
}

BookMetadataEditorView* currentView()
{
    return current() ? current()->view : nullptr;
}

QUndoStack* currentUndoStack()
{
    return current() ? current()->undoStack : nullptr;
}

// closeEvent() empties current() during this call, so a show() right after it builds a new window.
void close()
{
    if (EditorWindow* window = current())
        window->close();
}

} // namespace BookMetadataEditorWindow
