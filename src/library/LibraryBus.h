#pragma once
// The library window's notices, posted and observed by the toolbar, the two
// columns, the File and View menus and the Add Books presenter. Each signal
// carries its object as it was posted (a QVariant, invalid for "no object"),
// so an observer can ignore an object of the wrong kind.

#include <QObject>
#include <QVariant>

class LibraryBus : public QObject {
    Q_OBJECT
public:
    static LibraryBus& shared()
    {
        static LibraryBus bus;
        return bus;
    }

    static constexpr const char* searchChangedName = "tolvane.library.searchChanged";
    static constexpr const char* sortChangedName = "tolvane.library.sortChanged";
    static constexpr const char* sourcesFilterChangedName = "tolvane.library.sourcesFilterChanged";
    static constexpr const char* resetViewFiltersName = "tolvane.library.resetViewFilters";
    static constexpr const char* revealAddedName = "tolvane.library.revealAdded";
    static constexpr const char* columnContentChangedName = "tolvane.library.columnContentChanged";
    static constexpr const char* showConvertName = "tolvane.library.showConvert";
    static constexpr const char* toggleSidebarName = "tolvane.library.toggleSidebar";

    void postSearchChanged(const QVariant& text) { emit searchChanged(text); }
    void postSortChanged(const QVariant& rawValue) { emit sortChanged(rawValue); }
    void postSourcesFilterChanged(const QVariant& rawValue) { emit sourcesFilterChanged(rawValue); }
    void postResetViewFilters() { emit resetViewFilters(); }
    // The object is the list of the added books' ids (QList<QUuid>), also when empty.
    void postRevealAdded(const QVariant& ids) { emit revealAdded(ids); }
    void postColumnContentChanged() { emit columnContentChanged(); }
    void postShowConvert() { emit showConvert(); }
    void postToggleSidebar() { emit toggleSidebar(); }

signals:
    void searchChanged(const QVariant& text);
    void sortChanged(const QVariant& rawValue);
    void sourcesFilterChanged(const QVariant& rawValue);
    void resetViewFilters();
    void revealAdded(const QVariant& ids);
    void columnContentChanged();
    void showConvert();
    void toggleSidebar();
};
