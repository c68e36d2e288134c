/*
 * Reworks Qt's own file dialog so that one button accepts a file or a folder. The constructor
 * relies on the non-native dialog, whose child widgets and grid it can reach, to hide a button and
 * put the message on top. accept() decides what was chosen and stores it in m_chosen, keepPrompt()
 * restores the button each time Qt has changed it, and choose() runs the dialog and reads the
 * result.
 */
#include "ui/library/flows/LibraryRelinkPanel.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include <tuple>
#include <vector>

LibraryRelinkPanel::LibraryRelinkPanel(const Request& request, QWidget* parent)
    : QFileDialog(parent), m_prompt(request.prompt)
{
    setObjectName(QStringLiteral("library.relink.panel"));
    // The native dialog would have neither the grid nor the named child widgets used below, and
    // would not go through accept() for its button.
    setOption(QFileDialog::DontUseNativeDialog, true);
    setOption(QFileDialog::ReadOnly, true); // no new folders, no renames
    setAcceptMode(QFileDialog::AcceptOpen);
    setFileMode(QFileDialog::ExistingFile);
    setWindowModality(Qt::ApplicationModal);
    if (!request.windowTitle.isEmpty())
        setWindowTitle(request.windowTitle);
    if (!request.nameFilters.isEmpty())
        setNameFilters(request.nameFilters);
    // The files' old folder is usually gone: the dialog opens in the nearest
    // folder above it that is still there.
    QString start = request.startFolder.isEmpty() ? QStringLiteral("/") : request.startFolder;
    // With /a/b/c as the start and only /a left on disk, the loop tries /a/b and stops at /a.
    while (!QFileInfo(start).isDir()) {
        const QString parent = QFileInfo(start).path();
        // The root is its own parent; without this test a start that never becomes a folder would
        // loop forever.
        if (parent == start)
            break;
        start = parent;
    }
    setDirectory(start);
    setLabelText(QFileDialog::Accept, m_prompt);
    if (auto* newFolder = findChild<QToolButton*>(QStringLiteral("newFolderButton")))
        newFolder->hide();

    // The message stands above everything else the dialog holds.
    m_message = new QLabel(request.message, this);
    m_message->setObjectName(QStringLiteral("library.relink.panel.message"));
    m_message->setWordWrap(true);
    if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
        std::vector<std::tuple<QLayoutItem*, int, int, int, int>> items;
        // Taken from the back, because takeAt() moves the indexes of all later items. The second
        // loop runs in reverse and so restores the original order.
        for (int i = grid->count() - 1; i >= 0; --i) {
            int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
            grid->getItemPosition(i, &row, &column, &rowSpan, &columnSpan);
            items.emplace_back(grid->takeAt(i), row, column, rowSpan, columnSpan);
        }
        const int columns = grid->columnCount();
        for (auto it = items.rbegin(); it != items.rend(); ++it) {
            auto [item, row, column, rowSpan, columnSpan] = *it;
            // Each item moves down one row with its column and spans unchanged, which frees row 0
            // for the message.
            grid->addItem(item, row + 1, column, rowSpan, columnSpan);
        }
        grid->addWidget(m_message, 0, 0, 1, std::max(1, columns));
    }

    // Qt names the accept button "Open" while a folder is selected; the
    // button always says what it does here.
    if (auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        connect(edit, &QLineEdit::textChanged, this, &LibraryRelinkPanel::keepPrompt, Qt::QueuedConnection);
    // Queued, so that keepPrompt() runs after Qt's own handling of the change has set the button.
    connect(this, &QFileDialog::currentChanged, this, &LibraryRelinkPanel::keepPrompt, Qt::QueuedConnection);
    connect(this, &QFileDialog::directoryEntered, this, &LibraryRelinkPanel::keepPrompt, Qt::QueuedConnection);
}

void LibraryRelinkPanel::keepPrompt()
{
    if (auto* buttons = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox")))
        if (QPushButton* open = buttons->button(QDialogButtonBox::Open)) {
            open->setText(m_prompt);
            // An empty selection means the folder on show.
            open->setEnabled(true);
        }
}

void LibraryRelinkPanel::showEvent(QShowEvent* event)
{
    QFileDialog::showEvent(event);
    QMetaObject::invokeMethod(this, &LibraryRelinkPanel::keepPrompt, Qt::QueuedConnection);
}

void LibraryRelinkPanel::accept()
{
    const QStringList selected = selectedFiles();
    // With nothing selected, the folder on show is the answer.
    QString path = selected.isEmpty() ? directory().absolutePath() : selected.front();
    const QFileInfo info(path);
    if (info.isDir() || (info.exists() && info.isFile())) {
        m_chosen = QUrl::fromLocalFile(info.absoluteFilePath());
        // Calls QDialog directly, skipping QFileDialog::accept(), which would open the folder
        // instead of returning it.
        QDialog::accept();
        return;
    }
    // A typed name that is neither: Qt's own answer (it says the file is missing).
    QFileDialog::accept();
    // Qt's version may leave the dialog open after its message, so a choice is stored only if it
    // really accepted.
    if (result() == QDialog::Accepted && !selectedFiles().isEmpty())
        m_chosen = QUrl::fromLocalFile(selectedFiles().front());
}

std::optional<QUrl> LibraryRelinkPanel::choose(const Request& request, QWidget* parent)
{
    LibraryRelinkPanel panel(request, parent);
    if (panel.exec() != QDialog::Accepted)
        return std::nullopt;
    return panel.chosenURL();
}
