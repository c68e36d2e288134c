/*
 * Wraps the window's content in the three-pane container and gives that container a child object
 * that opens and closes the two sheets. The convert sheet is driven by a bus signal and guarded by
 * a flag, while the Add Books sheet is matched against the pending preparation at each change.
 * Both open without blocking, so their state is put back from the dialogs' own signals.
 */
#include "ui/library/window/LibraryWindowAttachment.h"

#include "library/LibraryBus.h"
#include "ui/library/window/LibraryPaneGeometry.h"

#include <QDialog>
#include <QSettings>

QWidget* LibraryWindowAttachment::apply(QWidget* content, const QSettings& settings, LibraryPaneFactories factories,
                                        qint64 localizationID, LibraryThreePaneEnvironment env,
                                        LibraryWindowSheets sheets, QWidget* parent)
{
    if (!settings.value(QStringLiteral("library.enabled"), false).toBool())
        return content;
    auto* container = new LibraryThreePaneContainer(content, std::move(factories), localizationID, std::move(env),
                                                    parent);
    container->setMinimumHeight(LibraryPaneGeometry::windowMinHeight);
    container->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Not leaked: the container is its parent and deletes it, and `of` finds it again as a direct
    // child.
    new LibraryWindowAttachment(container, std::move(sheets));
    return container;
}

LibraryWindowAttachment* LibraryWindowAttachment::of(QWidget* applied)
{
    return applied ? applied->findChild<LibraryWindowAttachment*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

QString LibraryWindowAttachment::pendingIdentity(const QStringList& rowIDs)
{
    return rowIDs.isEmpty() ? QString::fromLatin1(pendingPlaceholderID) : rowIDs.first();
}

LibraryWindowAttachment::LibraryWindowAttachment(LibraryThreePaneContainer* container, LibraryWindowSheets sheets)
    : QObject(container), m_container(container), m_sheets(std::move(sheets))
{
    connect(&LibraryBus::shared(), &LibraryBus::showConvert, this, &LibraryWindowAttachment::showConvert);
}

void LibraryWindowAttachment::showConvert()
{
    // The flag is raised before the sheet is made, so a second request is ignored from then until
    // the sheet is finished or destroyed.
    if (m_showConvert || !m_container)
        return;
    if (!m_sheets.makeConvertSheet)
        return;
    m_showConvert = true;
    // The dismiss callback may outlive this object, so it holds a guarded pointer instead of
    // `this`.
    QPointer<LibraryWindowAttachment> self(this);
    QDialog* sheet = m_sheets.makeConvertSheet(m_container, [self] {
        if (!self)
            return;
        self->m_showConvert = false;
        if (self->m_convert)
            self->m_convert->close();
    });
    if (!sheet) {
        // Without a library store or a queue controller there is nothing to show.
        m_showConvert = false;
        return;
    }
    m_convert = sheet;
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &QDialog::finished, this, [this] { m_showConvert = false; });
    // Covers a sheet deleted without finishing, which would otherwise block later requests.
    connect(sheet, &QObject::destroyed, this, [this] { m_showConvert = false; });
    sheet->setWindowModality(Qt::WindowModal);
    sheet->open();
}

// No value closes the sheet, whereas an empty list is still a pending plan. Only the first row
// counts as identity: going from rows a, b to a, c keeps the sheet, and going to b, c replaces it.
void LibraryWindowAttachment::addBooksPendingChanged()
{
    if (!m_container || !m_sheets.pendingAddRowIDs)
        return;
    const std::optional<QStringList> pending = m_sheets.pendingAddRowIDs();
    if (!pending) {
        closeAddBooksSheet();
        return;
    }
    const QString identity = pendingIdentity(*pending);
    if (m_addBooks && identity == m_addBooksIdentity)
        return;
    closeAddBooksSheet();
    if (!m_sheets.makeAddBooksSheet)
        return;
    QDialog* sheet = m_sheets.makeAddBooksSheet(m_container);
    if (!sheet)
        return;
    m_addBooks = sheet;
    m_addBooksIdentity = identity;
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        // A sheet that is no longer the current one must not clear the state of its successor.
        if (sheet != m_addBooks)
            return;
        const bool ours = m_closingAddBooks;
        // The state is cleared before the presenter is finished, so a pending change reported from
        // inside that call finds no sheet to close.
        m_addBooks = nullptr;
        m_addBooksIdentity.clear();
        // Closed from outside while still pending: finish without an outcome.
        if (!ours && m_sheets.pendingAddRowIDs && m_sheets.pendingAddRowIDs() && m_sheets.finishAddBooksWithoutOutcome)
            m_sheets.finishAddBooksWithoutOutcome();
    });
    sheet->setWindowModality(Qt::WindowModal);
    sheet->open();
}

void LibraryWindowAttachment::closeAddBooksSheet()
{
    if (!m_addBooks)
        return;
    // done() emits finished before it returns, and the handler reads this flag. When a replaces b
    // as the pending plan, closing b's sheet must not finish a.
    m_closingAddBooks = true;
    // The handler clears m_addBooks during done(), so the call goes through a separate pointer.
    QPointer<QDialog> sheet = m_addBooks;
    sheet->done(QDialog::Rejected);
    m_closingAddBooks = false;
    m_addBooks = nullptr;
    m_addBooksIdentity.clear();
}
