#pragma once

// The catalogue picker of the lookup sheet's header: a small pop-up control
// showing the current source's name and a chevron badge. A click, Return or
// Space opens a menu at the mouse pointer with the five sources in three
// sections and a submenu of Audible stores. A choice writes the picker's two
// values (source and store) through selectionWritten / marketplaceWritten
// and nothing else; whoever owns the values reacts to the writes.

#include "lookup/LookupRecords.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QMenu;

// The target of a menu's items. Menu items do not own their target, so the
// delegate of the last menu built lives in one process-wide slot, replaced
// (and the previous one deleted) each time a menu is built.
class SourcePickerDelegate : public QObject {
    Q_OBJECT
public:
    SourcePickerDelegate(std::function<void(MetadataSource)> setSelection,
                         std::function<void(AudibleMarketplace)> setMarketplace);

    // The delegate of the last menu built; none before the first.
    static SourcePickerDelegate* current();
    static void install(SourcePickerDelegate* delegate);

public slots:
    // The sender's data names a source: it becomes the selection.
    void sourceSelected();
    // The sender's data names a store: it becomes the store, then Audible the selection.
    void marketplaceSelected();

private:
    std::function<void(MetadataSource)> m_setSelection;
    std::function<void(AudibleMarketplace)> m_setMarketplace;
};

class SourcePicker : public QWidget {
    Q_OBJECT
public:
    explicit SourcePicker(QWidget* parent = nullptr);

    MetadataSource selection() const { return m_selection; }
    AudibleMarketplace marketplace() const { return m_marketplace; }
    bool isHovered() const { return m_hovered; }

    // Shows the values without announcing them (the owner's state changed).
    void setValues(MetadataSource selection, AudibleMarketplace marketplace);

    // "Audible", "Audible (UK)", "Apple Books", …
    static QString label(MetadataSource selection, AudibleMarketplace marketplace);
    // A market's menu title: "UK — English (UK)".
    static QString marketplaceTitle(AudibleMarketplace marketplace);

    // Builds the menu for the current values (and installs its delegate).
    QMenu* buildMenu(QWidget* menuParent);
    // Opens a freshly built menu at the mouse pointer; it deletes itself when closed.
    void openMenu();
    // The menu now open, if any.
    QMenu* openedMenu() const { return m_menu; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void selectionWritten(MetadataSource source);
    void marketplaceWritten(AudibleMarketplace marketplace);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void retranslate();
    void writeSelection(MetadataSource source);
    void writeMarketplace(AudibleMarketplace marketplace);

    MetadataSource m_selection = MetadataSource::audible;
    AudibleMarketplace m_marketplace = AudibleMarketplace::global;
    bool m_hovered = false;
    QPointer<QMenu> m_menu;
};
