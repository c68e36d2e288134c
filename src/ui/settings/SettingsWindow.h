#pragma once

// The one settings window of the process: a toolbar of tabs above the
// selected tab's content. Made on first request and never destroyed (closing
// hides it; the next request brings it back with its tab, size and place).
// Switching tabs retitles the window ("Tolvane <tab>") and re-fits its height;
// a language switch relabels the title and the toolbar (the height stays
// until the next re-fit). The user cannot make it shorter than its content.

#include "ui/settings/SettingsEnvironment.h"
#include "ui/settings/SettingsTab.h"

#include <QAction>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <map>
#include <optional>

class QPropertyAnimation;
class QScrollArea;
class QToolBar;
class SettingsView;

// Makes the toolbar's tab items and switches the tab state when one is clicked.
class SettingsToolbarDelegate : public QObject {
    Q_OBJECT
public:
    explicit SettingsToolbarDelegate(SettingsTabState& tabState, QObject* parent = nullptr);

    SettingsTabState& tabState() const { return m_tabState; }
    // A new item for a tab identifier (none for other identifiers), remembered.
    QAction* itemForIdentifier(const QString& identifier, QObject* owner);
    QAction* item(SettingsTab tab) const;
    // The action of every item.
    void tabClicked(QAction* sender);
    // The labels of the remembered items again, in the current language.
    void updateLabels();

private:
    SettingsTabState& m_tabState;
    std::map<SettingsTab, QPointer<QAction>> m_items;
};

class SettingsWindowWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int contentWidth = 460;
    static constexpr int initialContentHeight = 300;

    // `environment.settings`' store decides (now) whether the Library item is offered.
    explicit SettingsWindowWidget(SettingsEnvironment environment, std::optional<SettingsTab> tab = std::nullopt,
                                  QWidget* parent = nullptr);
    ~SettingsWindowWidget() override;

    SettingsTabState& tabState() const { return *m_tabState; }
    SettingsToolbarDelegate& toolbarDelegate() const { return *m_delegate; }
    QToolBar* toolbar() const { return m_toolbar; }
    SettingsView* contentView() const { return m_view; }
    // The identifiers the toolbar holds, in order.
    QStringList itemIdentifiers() const { return m_identifiers; }
    // The identifier of the checked item (empty when none is).
    QString selectedItemIdentifier() const;
    // The running height animation (none when idle).
    QPropertyAnimation* heightAnimation() const { return m_animation; }
    // Reduce Motion and the other appearance settings the window follows.
    class AppearancePrefs* appearance() const { return m_appearance; }

    // Gives the focus to the first control of the shown tab.
    void focusFirstControl();
    // Sets the height for `contentHeight` px of content at once or animated.
    void fitHeight(int contentHeight, bool animated);

signals:
    // A refit has begun: over `durationMs`, or at once when 0.
    void heightRefitStarted(int durationMs);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void tabChanged(SettingsTab tab);
    void languageChanged();

    SettingsTabState* m_tabState = nullptr;
    SettingsToolbarDelegate* m_delegate = nullptr;
    QToolBar* m_toolbar = nullptr;
    SettingsView* m_view = nullptr;
    // Scrolls the content where the screen is lower than it.
    QScrollArea* m_scroll = nullptr;
    AppearancePrefs* m_appearance = nullptr;
    QStringList m_identifiers;
    QPointer<QPropertyAnimation> m_animation;
    // The content height the window was last fitted to; a row whose text
    // rewraps to another height has the window fitted again.
    int m_fittedContentHeight = -1;
    bool m_refitQueued = false;
};

namespace SettingsWindow {

// What the window uses of the application (set once at start).
void setEnvironment(SettingsEnvironment environment);
const SettingsEnvironment& environment();

// Opens the window with `tab` selected, or brings the existing one forward
// unchanged (the tab argument then applies nothing).
SettingsWindowWidget* show(std::optional<SettingsTab> tab = std::nullopt);
// The window once made (none before the first show).
SettingsWindowWidget* existing();
// Closes and forgets the window (when the services it was made over end;
// tests that need a fresh first build).
void discard();

// "Tolvane " and the tab's label, in the current language.
QString windowTitle(SettingsTab tab);
// Re-fits the height to the content: the top edge and the width stay; a
// content height of 50 px or less becomes 260; animated over 0.2 s unless
// Reduce Motion is on.
void resizeToFitContent(SettingsWindowWidget* window);

} // namespace SettingsWindow
