#pragma once
// Turns the main window's content into the library window when the library
// is switched on ("library.enabled", read when the content is attached):
// the content becomes the editor pane of the three-pane container, at least
// 513 high, and the two library sheets are presented over the window: the
// Convert Library sheet when "tolvane.library.showConvert" arrives, and the
// Add Books sheet while the Add Books presenter holds a preparation to
// review. With the library off the content is used as it is and neither
// sheet can appear.

#include "ui/library/window/LibraryThreePaneContainer.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <optional>

class QDialog;
class QSettings;

// The two sheets and the Add Books presenter, supplied by the application.
struct LibraryWindowSheets {
    // The Convert Library sheet over the library store and the queue
    // controller; `dismiss` closes it. Null when either is missing.
    std::function<QDialog*(QWidget* parent, std::function<void()> dismiss)> makeConvertSheet;
    // The presenter's pending preparation, as the ids of its plan's rows
    // (empty for a plan without rows); none while nothing is pending.
    std::function<std::optional<QStringList>()> pendingAddRowIDs;
    // The Add Books sheet over the pending preparation; its own buttons
    // finish the presenter with their outcome.
    std::function<QDialog*(QWidget* parent)> makeAddBooksSheet;
    // Finishes the presenter without an outcome: nothing is added or reported.
    std::function<void()> finishAddBooksWithoutOutcome;
};

class LibraryWindowAttachment : public QObject {
    Q_OBJECT
public:
    static constexpr const char* pendingPlaceholderID = "library.add.pending";

    // The main window's content for the current setting: `content` itself
    // with the library off, else a new three-pane container hosting it
    // (parented to `parent`), with an attachment as its child.
    static QWidget* apply(QWidget* content, const QSettings& settings, LibraryPaneFactories factories,
                          qint64 localizationID, LibraryThreePaneEnvironment env, LibraryWindowSheets sheets,
                          QWidget* parent = nullptr);
    // The attachment of a container made by apply (none with the library off).
    static LibraryWindowAttachment* of(QWidget* applied);

    // A pending preparation's identity: its first row's id, or
    // "library.add.pending" for a plan without rows.
    static QString pendingIdentity(const QStringList& rowIDs);

    LibraryWindowAttachment(LibraryThreePaneContainer* container, LibraryWindowSheets sheets);

    LibraryThreePaneContainer* container() const { return m_container; }
    bool isConvertShown() const { return m_showConvert; }
    QDialog* convertSheet() const { return m_convert; }
    QDialog* addBooksSheet() const { return m_addBooks; }
    // The identity of the Add Books sheet shown, empty while none is.
    QString addBooksIdentity() const { return m_addBooksIdentity; }

public slots:
    // The presenter's pending preparation changed.
    void addBooksPendingChanged();
    void showConvert();

private:
    void closeAddBooksSheet();

    QPointer<LibraryThreePaneContainer> m_container;
    LibraryWindowSheets m_sheets;
    bool m_showConvert = false;
    QPointer<QDialog> m_convert;
    QPointer<QDialog> m_addBooks;
    QString m_addBooksIdentity;
    bool m_closingAddBooks = false;
};
