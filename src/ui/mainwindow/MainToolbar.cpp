/*
 * Builds the toolbar's actions once and afterwards only rearranges, enables and retitles them from
 * a state struct. A trigger runs a callback held in m_actions; a missing callback makes the click
 * do nothing. apply() stores the new state, lays the buttons out again if library mode changed or
 * nothing was laid out yet, sets the enabled flags and ends in retranslate(). retranslate() reads
 * the stored state to choose between the two forms of the rename button, so the state has to be
 * stored first. Titles and drawn glyphs come from two lookup tables keyed by strings.
 */
#include "ui/mainwindow/MainToolbar.h"

#include "platform/Localization.h"
#include "ui/components/Symbols.h"

#include <QAction>
#include <QActionEvent>
#include <QContextMenuEvent>
#include <QEvent>
#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QToolButton>
#include <QWidgetAction>

namespace main_toolbar_detail {

// Three triples of lookup key, default text and comment for the translator, in the order
// Localization::text() takes them. The table fills the fields by position, and since all have the
// same type, a swapped pair would still compile.
struct Texts {
    const char* key;
    const char* title;
    const char* titleComment;
    const char* tooltipKey;
    const char* tooltip;
    const char* tooltipComment;
    const char* hintKey;
    const char* hint;
    const char* hintComment;
};

// The key must be one of those in the table, so a new button needs its entry here before
// applyTexts() is called for it. The returned reference stays valid for the rest of the run,
// because it points into a static table that does not change.
const Texts& textsFor(const QString& key)
{
    // "toolbar.rename" and "toolbar.batchrename" are two entries for one and the same button;
    // retranslate() picks between them.
    static const QHash<QString, Texts> all {
        {QStringLiteral("toolbar.newbook"),
         {"toolbar.newbook", "New Book", "Toolbar button to start a new book project", "toolbar.newbook.tooltip",
          "Start a new book (clears current project)", "Tooltip for New Book button", "toolbar.newbook.hint",
          "Clears the current book and starts a new empty project", "Accessibility hint for New Book button"}},
        {QStringLiteral("toolbar.add"),
         {"toolbar.add", "Add", "Toolbar button to add audio files", "toolbar.add.tooltip",
          "Add new track to the project", "Tooltip for Add button", "toolbar.add.hint",
          "Opens file picker to add audio files to the project", "Accessibility hint for Add button"}},
        {QStringLiteral("toolbar.remove"),
         {"toolbar.remove", "Remove", "Toolbar button to remove selected track", "toolbar.remove.tooltip",
          "Remove selected track", "Tooltip for Remove button", "toolbar.remove.hint",
          "Removes the selected track from the project", "Accessibility hint for Remove button"}},
        {QStringLiteral("toolbar.join"),
         {"toolbar.join", "Join", "Toolbar button to merge selected tracks", "toolbar.join.tooltip",
          "Merge selected tracks into one", "Tooltip for Join button", "toolbar.join.hint",
          "Merges selected tracks into a single track", "Accessibility hint for Join button"}},
        {QStringLiteral("toolbar.split"),
         {"toolbar.split", "Split", "Toolbar button to split selected track", "toolbar.split.tooltip",
          "Split selected track", "Tooltip for Split button", "toolbar.split.hint",
          "Splits the selected track into separate tracks", "Accessibility hint for Split button"}},
        {QStringLiteral("toolbar.rename"),
         {"toolbar.rename", "Rename", "", "toolbar.rename.tooltip", "Rename selected chapter",
          "Tooltip for Rename button", "toolbar.rename.hint", "Start inline editing of the selected chapter name",
          "Accessibility hint for Rename button"}},
        {QStringLiteral("toolbar.batchrename"),
         {"toolbar.batchrename", "Batch Rename", "", "toolbar.batchrename.tooltip", "Batch rename selected chapters",
          "Tooltip for Batch Rename button", "toolbar.batchrename.hint",
          "Opens batch rename dialog for selected chapters", "Accessibility hint for Batch Rename button"}},
        {QStringLiteral("toolbar.fetchmetadata"),
         {"toolbar.fetchmetadata", "Fetch Metadata", "Toolbar button to fetch metadata from online sources",
          "toolbar.fetchmetadata.tooltip", "Fetch metadata from online sources", "Tooltip for Fetch Metadata button",
          "toolbar.fetchmetadata.hint", "Opens metadata search to find book info online",
          "Accessibility hint for Fetch Metadata button"}},
        {QStringLiteral("toolbar.build"),
         {"toolbar.build", "Build", "Toolbar button to export/build zedudizok project", "toolbar.build.tooltip",
          "Export or build current zedudizok project", "Tooltip for Build button", "toolbar.build.hint",
          "Opens export window to build the zedudizok project", "Accessibility hint for Build button"}},
    };
    return *all.find(key);
}

// Sets the icon text as well as the text, since a tool button takes its label from the icon text.
// The "What's this" text does double duty: retranslate() copies it to the button's accessible
// description.
void applyTexts(QAction* action, const QString& key)
{
    const Texts& t = textsFor(key);
    const QString title = Localization::text(t.key, t.title, t.titleComment);
    action->setText(title);
    action->setIconText(title);
    action->setToolTip(Localization::text(t.tooltipKey, t.tooltip, t.tooltipComment));
    action->setWhatsThis(Localization::text(t.hintKey, t.hint, t.hintComment));
}

// The drawn stand-in of each symbol.
QString glyphOf(const QString& symbol)
{
    // Symbol names, not texts (text-keys: off)
    static const QHash<QString, QString> glyphs {
        {QStringLiteral("arrow.counterclockwise.circle"), QStringLiteral("↺")},
        {QStringLiteral("plus"), QStringLiteral("+")},
        {QStringLiteral("minus"), QStringLiteral("−")},
        {QStringLiteral("arrow.triangle.merge"), QStringLiteral("⋎")},
        {QStringLiteral("arrow.triangle.branch"), QStringLiteral("⋔")},
        {QStringLiteral("textformat.size"), QStringLiteral("Aa")},
        {QStringLiteral("character.cursor.ibeam"), QStringLiteral("A|")},
        {QStringLiteral("hammer"), QStringLiteral("⚒")},
    }; // (text-keys: on)
    // A symbol without an entry is drawn as a bullet, so its button is not left blank.
    return glyphs.value(symbol, QStringLiteral("•"));
}

} // namespace main_toolbar_detail

using namespace main_toolbar_detail;

// The colour is painted into the pixmaps from the palette passed in, so an icon takes on another
// palette only by being made again. The magnifying glass comes from Symbols instead and ignores
// the size and weight arguments.
QIcon MainToolbar::symbolIcon(const QString& symbolName, const QPalette& palette, int pointSize, bool semibold)
{
    const QColor color = Symbols::primary(palette);
    if (symbolName == QLatin1String("text.magnifyingglass"))
        return Symbols::icon(Symbols::Symbol::TextMagnifyingGlass, QString(), color);
    QIcon icon;
    for (const int side : {16, 24, 32, 48}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        QFont font;
        // Scales the glyph with the pixmap, in whole pixels: at point size 14 a side of 16 gives
        // 224 / 18 = 12 and a side of 48 gives 37. The floor of 8 takes effect at small values,
        // such as side 16 with point size 8, which would give 7.
        font.setPixelSize(std::max(8, side * pointSize / 18));
        font.setWeight(semibold ? QFont::DemiBold : QFont::Medium);
        p.setFont(font);
        p.setPen(color);
        p.drawText(QRect(0, 0, side, side), Qt::AlignCenter, glyphOf(symbolName));
        // Painting has to be finished before the icon takes its copy, as the pixmap is an active
        // paint device until then.
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

MainToolbar::MainToolbar(MainToolbarActions actions, QWidget* parent) : QToolBar(parent), m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("main.toolbar"));
    setMovable(false);
    setFloatable(false);
    // With this policy a right click is not passed on to the parent, where a main window would
    // offer its menu for hiding toolbars.
    setContextMenuPolicy(Qt::PreventContextMenu);
    // This action is what such a menu lists for the toolbar. Hidden and disabled, it gives no way
    // to switch the toolbar off.
    toggleViewAction()->setVisible(false);
    toggleViewAction()->setEnabled(false);
    setToolButtonStyle(Qt::ToolButtonIconOnly);

    m_newBook =
        makeButton(QStringLiteral("arrow.counterclockwise.circle"), "toolbar.newbook", &MainToolbarActions::onNewBook);
    m_add = makeButton(QStringLiteral("plus"), "toolbar.add", &MainToolbarActions::onAdd);
    m_remove = makeButton(QStringLiteral("minus"), "toolbar.remove", &MainToolbarActions::onRemove);
    // apply() sets the same two keys again when library mode is left, so a change to them has to
    // be made in both places.
    m_remove->setShortcuts({QKeySequence(Qt::Key_Delete), QKeySequence(Qt::Key_Backspace)});
    // The buttons that library mode takes out, in the order they appear on the toolbar.
    m_fileGroup = {m_newBook, m_add, m_remove};
    m_join = makeButton(QStringLiteral("arrow.triangle.merge"), "toolbar.join", &MainToolbarActions::onJoin);
    m_split = makeButton(QStringLiteral("arrow.triangle.branch"), "toolbar.split", &MainToolbarActions::onSplit);
    // Not made by makeButton(), because this one button has two callbacks, two icons and two sets
    // of texts. Its icon is first set by retranslate().
    m_rename = new QAction(this);
    m_rename->setObjectName(QStringLiteral("toolbar.rename"));
    connect(m_rename, &QAction::triggered, this, [this] {
        // Chosen at the click and not at connection time, so the callback matches the form the
        // button shows at that moment.
        const auto& fn = m_state.canBatchRename ? m_actions.onBatchRename : m_actions.onRename;
        if (fn)
            fn();
    });
    m_fetch = makeButton(QStringLiteral("text.magnifyingglass"), "toolbar.fetchmetadata",
                         &MainToolbarActions::onFetchMetadata);
    m_build = makeButton(QStringLiteral("hammer"), "toolbar.build", &MainToolbarActions::onExport);
    m_build->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    // Lays out the buttons with the default state, in which Add alone is enabled. All eight
    // actions must exist by now, since apply() and retranslate() use every one of them.
    apply({});
    connect(&Localization::shared(), &Localization::languageChanged, this, &MainToolbar::retranslate);
}

// The key becomes the object name, by which button() and shownButtons() recognise the action; the
// texts are left to retranslate(). The slot keeps a pointer to the member and not a copy of the
// callback, so it looks into m_actions at each click.
QAction* MainToolbar::makeButton(const QString& symbol, const char* key,
                                 std::function<void()> MainToolbarActions::*action)
{
    auto* a = new QAction(this);
    a->setObjectName(QString::fromLatin1(key));
    a->setIcon(symbolIcon(symbol, palette()));
    a->setShortcutContext(Qt::WindowShortcut);
    connect(a, &QAction::triggered, this, [this, action] {
        if (m_actions.*action)
            (m_actions.*action)();
    });
    return a;
}

// Takes away or gives back the key alone; clicking Build works either way. Two enabled actions
// with the same key in one window are ambiguous to Qt, and neither would be triggered. apply()
// does not touch this shortcut, so the choice survives a state change.
void MainToolbar::setBuildShortcutEnabled(bool enabled)
{
    m_buildShortcut = enabled;
    m_build->setShortcut(enabled ? QKeySequence(Qt::CTRL | Qt::Key_E) : QKeySequence());
}

// Finds a button even while library mode keeps it off the toolbar, and gives null for an unknown
// key. "toolbar.batchrename" is unknown here: the rename button keeps the name "toolbar.rename" in
// both forms.
QAction* MainToolbar::button(const QString& key) const
{
    for (QAction* a : {m_newBook, m_add, m_remove, m_join, m_split, m_rename, m_fetch, m_build})
        if (a->objectName() == key)
            return a;
    return nullptr;
}

// Leaves out separators, the spacers, which addWidget() wraps in widget actions, and actions whose
// names lack the prefix. Of the toolbar's own buttons, eight remain normally and five in library
// mode.
QList<QAction*> MainToolbar::shownButtons() const
{
    QList<QAction*> shown;
    for (QAction* a : actions())
        if (!a->isSeparator() && !qobject_cast<QWidgetAction*>(a) && a->objectName().startsWith(QLatin1String("toolbar.")))
            shown << a;
    return shown;
}

void MainToolbar::apply(const MainToolbarState& state)
{
    // Compared before m_state is overwritten. The first call needs m_applied: a fresh m_state
    // already has library mode off, so without the flag the constructor's call would see no change
    // and add no buttons.
    const bool layoutChanges = !m_applied || state.libraryMode != m_state.libraryMode;
    m_state = state;
    m_applied = true;
    if (layoutChanges) {
        // Removes the actions without deleting the toolbar's own ones, so they can be added again
        // below. Actions put in from elsewhere are taken out too.
        clear();
        if (!state.libraryMode) {
            for (QAction* a : m_fileGroup)
                addAction(a);
        }
        // Two expanding spacers share the free width, which keeps the middle group between the
        // edges and pushes Build to the trailing end.
        auto spacer = [this] {
            auto* w = new QWidget(this);
            w->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            addWidget(w);
        };
        spacer();
        for (QAction* a : {m_join, m_split, m_rename, m_fetch})
            addAction(a);
        spacer();
        addAction(m_build);
        // The tool button exists only once the action has been added, and a rebuild makes a new
        // one, so the style is set here each time.
        if (auto* b = qobject_cast<QToolButton*>(widgetForAction(m_build)))
            b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        // Out of the toolbar, Remove's Delete key goes with it.
        for (QAction* a : m_fileGroup)
            if (state.libraryMode)
                a->setShortcuts({});
        // Gives back what the loop above may have taken in an earlier call. New Book and Add have
        // no keys to restore.
        if (!state.libraryMode)
            m_remove->setShortcuts({QKeySequence(Qt::Key_Delete), QKeySequence(Qt::Key_Backspace)});
    }
    m_newBook->setEnabled(state.canNewBook);
    m_add->setEnabled(true);
    m_remove->setEnabled(state.canDelete);
    m_join->setEnabled(state.canJoin);
    m_split->setEnabled(state.canSplit);
    // In the batch form canRename does not count: with canBatchRename true and
    // batchRenameAvailable false the button is disabled even if canRename is true.
    m_rename->setEnabled(state.canBatchRename ? state.batchRenameAvailable : state.canRename);
    m_fetch->setEnabled(state.canFetchMetadata);
    m_build->setEnabled(state.canBuild);
    // Comes last because a rebuild has just created new tool buttons, which still lack their
    // accessible names.
    retranslate();
}

// Runs after each apply() and on a language change. Repeating it does no harm, as it sets the same
// values again.
void MainToolbar::retranslate()
{
    applyTexts(m_newBook, QStringLiteral("toolbar.newbook"));
    applyTexts(m_add, QStringLiteral("toolbar.add"));
    applyTexts(m_remove, QStringLiteral("toolbar.remove"));
    applyTexts(m_join, QStringLiteral("toolbar.join"));
    applyTexts(m_split, QStringLiteral("toolbar.split"));
    applyTexts(m_fetch, QStringLiteral("toolbar.fetchmetadata"));
    applyTexts(m_build, QStringLiteral("toolbar.build"));
    // The rename button: the symbol alone; every text switches with it.
    applyTexts(m_rename, m_state.canBatchRename ? QStringLiteral("toolbar.batchrename") : QStringLiteral("toolbar.rename"));
    const QString symbol =
        m_state.canBatchRename ? QStringLiteral("textformat.size") : QStringLiteral("character.cursor.ibeam");
    // Redraws the icon only when the form changes. The stored name is empty at first, so the first
    // call draws it.
    if (symbol != m_renameSymbol) {
        m_renameSymbol = symbol;
        m_rename->setIcon(symbolIcon(symbol, palette(), 12, true));
    }
    // Buttons kept off the toolbar have no widget and are skipped; they are named when apply()
    // puts them back. The names are read from the actions, so this has to follow the applyTexts()
    // calls.
    for (QAction* a : {m_newBook, m_add, m_remove, m_join, m_split, m_rename, m_fetch, m_build})
        if (QWidget* w = widgetForAction(a)) {
            w->setAccessibleName(a->text());
            w->setAccessibleDescription(a->whatsThis());
        }
}

// An accepted event goes no further up to the parent.
void MainToolbar::contextMenuEvent(QContextMenuEvent* event) { event->accept(); }

// A toolbar's buttons take no focus by themselves; here Tab reaches them like
// every other control, also those another part of the window puts in.
void MainToolbar::actionEvent(QActionEvent* event)
{
    // The base class creates the tool button while handling the event, so it has to run before
    // widgetForAction() can find one. A spacer is no tool button, and the cast leaves it alone.
    QToolBar::actionEvent(event);
    if (event->type() == QEvent::ActionAdded)
        if (auto* button = qobject_cast<QToolButton*>(widgetForAction(event->action())))
            button->setFocusPolicy(Qt::TabFocus);
}

void MainToolbar::changeEvent(QEvent* event)
{
    QToolBar::changeEvent(event);
    // Qt sends this event when a translator is installed or removed.
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}
