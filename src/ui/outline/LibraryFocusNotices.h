#pragma once
// The keyboard-focus hand-over between the library's books column and the
// chapter outline: "tolvane.library.focusChapters" (books column to outline)
// and "tolvane.library.focusSidebar" (outline to books column).

#include <QObject>

class LibraryFocusNotices : public QObject {
    Q_OBJECT
public:
    static LibraryFocusNotices& shared()
    {
        static LibraryFocusNotices notices;
        return notices;
    }
    static constexpr const char* focusChaptersName = "tolvane.library.focusChapters";
    static constexpr const char* focusSidebarName = "tolvane.library.focusSidebar";

    void postFocusChapters() { emit focusChapters(); }
    void postFocusSidebar() { emit focusSidebar(); }

signals:
    void focusChapters();
    void focusSidebar();
};
