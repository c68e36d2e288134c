/*
 * Asks the user where an audiobook export should be saved and shows the alerts around that choice,
 * through Qt's file dialogs and message boxes. Alerts pass through the class's alert helper to
 * runAlert, which blocks until the box closes and gives back a button index that the caller turns
 * into a bool or an enum value. Texts travel as a function rather than as strings, so an open
 * alert can fetch them again when the language changes. The folder pickers share chooseFolder,
 * while the save panel is set up on its own and adds a guard on the typed name. The window to
 * stand over is asked for again at each call through a stored function, with
 * WindowOwner::current() as the fallback.
 */
#include "ui/export/ExportBuildDialogs.h"

#include "platform/Localization.h"
#include "ui/components/WindowOwner.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>

#include <algorithm>
#include <cmath>

namespace {

// The order of buttons carries meaning: runAlert returns a position in this list, and the last of
// several gets the reject role. The title becomes the box's main text and the message its
// informative text, so neither lands in the window's title bar.
struct AlertTexts {
    QString title;
    QString message;
    QStringList buttons;
};

// The alert's headline stands on one line whose room Qt counts in whole
// pixels of the font's advances; a font whose glyphs reach past that (Noto
// Sans CJK, a fractional advance rounded down) loses the headline's last
// character ("“src.m4b”?" without its "?"). A headline that close to its
// room gets the pixels its ink needs, each time the box lays itself out.
class HeadlineRoom : public QObject {
public:
    // The box is both the parent and the watched object, so this helper is deleted with it and
    // needs no delete of its own.
    explicit HeadlineRoom(QMessageBox* box) : QObject(box), m_box(box) { box->installEventFilter(this); }

    // Measures the headline as it stands now, so it must run after the box's text is set; an empty
    // label ends it at once. It can raise the label's minimum width but never clears it, which is
    // why the code that changes the text has to reset that width first.
    void fit()
    {
        // The label is found by the object name Qt gives it inside QMessageBox. Should no such
        // label be found, the headline simply keeps the room Qt gave it.
        auto* label = m_box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        if (!label || label->wordWrap() || label->text().isEmpty())
            return;
        const QFontMetricsF metrics(label->font());
        const QString text = label->text();
        // The advance is where the next character would start, while the right edge of the tight
        // rectangle is where the last glyph's ink ends; either can be the larger. Rounding up
        // keeps a fraction from being lost again: 201.3 becomes 202.
        const int ink = int(std::ceil(std::max(metrics.horizontalAdvance(text), metrics.tightBoundingRect(text).right())));
        const QMargins margins = label->contentsMargins();
        // The label's own margins take room from the text, so they are added to the ink, with one
        // spare pixel. With ink of 202 and no margins this gives 203; against a size hint of 201
        // the label is widened, while a hint of 190 is more than 8 short and is left alone. A
        // width already set by an earlier call also ends here, without another layout.
        const int needed = ink + margins.left() + margins.right() + 2 * label->margin() + 1;
        // Only the few pixels rounding took: a long headline is wrapped by the box itself.
        if (needed <= label->sizeHint().width() || needed > label->sizeHint().width() + 8
            || needed == label->minimumWidth())
            return;
        label->setMinimumWidth(needed);
        // A box on screen takes its size again (the box sizes itself as its text is set).
        if (m_box->isVisible())
            m_box->setText(m_box->text());
    }

protected:
    // The filter sees these events before the box handles them, and returning false lets the box
    // go on to handle them itself. Fitting at Show matters because the first fit is made before
    // the box is on screen.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_box && (event->type() == QEvent::Show || event->type() == QEvent::LanguageChange
                                 || event->type() == QEvent::FontChange))
            fit();
        return false;
    }

private:
    QMessageBox* m_box;
};

// The returned pointer belongs to the box and is valid only as long as the box lives. Call this
// once the headline is set, as the first fit happens right here.
HeadlineRoom* keepHeadlineWhole(QMessageBox& box)
{
    auto* room = new HeadlineRoom(&box);
    room->fit();
    return room;
}

// Runs a modal alert whose texts are set again on a language change; returns
// the index of the button that ended it (-1: closed otherwise).
int runAlert(QWidget* window, QMessageBox::Icon icon, const std::function<AlertTexts()>& texts, int destructive = -1)
{
    // The window the user works in (the Build window the build runs in,
    // while it is shown): the alert belongs to it, stands over it and takes
    // the keyboard from it.
    QWidget* owner = window && window->isVisible() && !window->isMinimized() ? window : WindowOwner::current();
    QMessageBox box;
    box.setIcon(icon);
    QList<QPushButton*> buttons;
    // This first set fixes how many buttons there are and which role each one has. Later calls of
    // texts only change labels, so the function must give the same buttons in the same order every
    // time.
    const AlertTexts first = texts();
    for (int i = 0; i < first.buttons.size(); ++i) {
        // With destructive 0 and the buttons Replace, Keep Both, Cancel, the roles are
        // destructive, accept and reject. A single button is accept, not reject, because the
        // last-button rule needs more than one. QMessageBox takes a lone reject button as the one
        // Escape presses.
        const QMessageBox::ButtonRole role = i == destructive ? QMessageBox::DestructiveRole
            : i == first.buttons.size() - 1 && first.buttons.size() > 1 ? QMessageBox::RejectRole
                                                                         : QMessageBox::AcceptRole;
        buttons.append(box.addButton(first.buttons[i], role));
    }
    // Used for the first fill and again for each language change. The box and the button list are
    // held by reference, so this must not run after runAlert returns; texts is held by copy.
    auto apply = [&box, &buttons, texts] {
        const AlertTexts t = texts();
        // A minimum width kept from the previous language would hold a shorter headline's box too
        // wide, so it is dropped before the new text goes in.
        if (auto* headline = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
            headline->setMinimumWidth(0);
        box.setText(t.title);
        box.setInformativeText(t.message);
        for (int i = 0; i < buttons.size() && i < t.buttons.size(); ++i)
            buttons[i]->setText(t.buttons[i]);
    };
    apply();
    HeadlineRoom* headline = keepHeadlineWhole(box);
    // The Enter key must not replace anything by accident: when the first button is the
    // destructive one, the last button, such as Cancel, becomes the default. Otherwise the first
    // button is the default, as with a lone OK.
    if (!buttons.isEmpty())
        box.setDefaultButton(buttons.size() > 1 && destructive == 0 ? buttons.last() : buttons.first());
    // The order inside counts: apply clears the old width and sets the new headline, and only then
    // can fit measure it. The signal can arrive while the box is open because exec runs its own
    // event loop.
    const QMetaObject::Connection relabel
        = QObject::connect(&Localization::shared(), &Localization::languageChanged, &box, [apply, headline] {
              apply();
              headline->fit();
          });
    QApplication::setActiveWindow(box.window());
    // The owner has to be set before exec, which shows the box and comes back only once it is
    // closed.
    WindowOwner::attach(&box, owner);
    box.exec();
    // The connected function refers to local variables of this call, so it is cut off as soon as
    // the box has closed.
    QObject::disconnect(relabel);
    // clickedButton is null when no button ended the box; the cast then gives null, which is not
    // in the list, and indexOf returns -1. Escape on a box with a reject button counts as that
    // button, so callers get its index rather than -1.
    return int(buttons.indexOf(qobject_cast<QPushButton*>(box.clickedButton())));
}

// Runs a modal folder picker, with prompt as the label of its accept button. Returns nullopt both
// when the user cancels and when the dialog is accepted without any URL, so a value always holds a
// real entry of the selection.
std::optional<QUrl> chooseFolder(QWidget* window, const QString& title, const QString& prompt, const QString& start)
{
    // Owned by the window it is chosen for, so it opens over it.
    QFileDialog dialog(window && window->isVisible() ? window : WindowOwner::current(), title, start);
    // Directory mode makes the result a folder instead of a file, and ShowDirsOnly has an effect
    // only in this mode.
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setLabelText(QFileDialog::Accept, prompt);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedUrls().isEmpty())
        return std::nullopt;
    return dialog.selectedUrls().first();
}

// Keeps the name typed into the save panel's name field the file the panel
// saves to. The panel selects the suggested name's file in its list when that
// file exists (a second build's panel holds the first build under it), and a
// selected file wins over the field's text when the panel is accepted: typed
// before the panel had the keyboard (on a busy machine, as it opens) the new
// name left that selection standing, and the book was saved over the file of
// the suggested name. Each edit the user makes drops from the selection every
// file the field does not name. A panel without these parts (a desktop's own)
// is left as it is.
void keepTypedName(QFileDialog& dialog)
{
    // These are object names from inside Qt's own file dialog. Both parts are needed, since the
    // field gives the name and the list holds the selection that could override it.
    auto* field = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    auto* list = dialog.findChild<QAbstractItemView*>(QStringLiteral("listView"));
    if (!field || !list)
        return;
    // textEdited fires for the user's typing but not when a program sets the text. So when a click
    // in the list makes the dialog fill the field, the clicked file stays selected.
    QObject::connect(field, &QLineEdit::textEdited, &dialog, [field, list] {
        // The selection model is asked for at each edit instead of being kept, as a view can be
        // given another one later, and it is null while the view has no model.
        QItemSelectionModel* selection = list->selectionModel();
        if (!selection)
            return;
        const QString typed = field->text().trimmed();
        // selectedRows returns its own list, so deselecting inside the loop does not disturb it.
        // With "Book.m4b" selected, typing "Book 2.m4b" drops that row, while typing exactly
        // "Book.m4b" keeps it. A bare "Book" drops it too, and the name then comes from the field
        // with the default suffix added.
        for (const QModelIndex& row : selection->selectedRows())
            if (row.data().toString() != typed)
                selection->select(row, QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    });
}

class StandardExportBuildDialogs : public ExportBuildDialogs {
public:
    explicit StandardExportBuildDialogs(std::function<QWidget*()> window) : m_window(std::move(window)) {}

    // Returns the chosen file, or nullopt if the panel is cancelled or gives no URL. It only asks:
    // nothing is written or replaced here.
    std::optional<QUrl> chooseSaveFile(const QString& suggestedName, const QString& startFolder) override
    {
        QWidget* owner = window() && window()->isVisible() ? window() : WindowOwner::current();
        QFileDialog dialog(owner, QString(), startFolder);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        // AnyFile allows a name that does not exist yet, which a new export normally needs.
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setNameFilter(QStringLiteral("*.m4b"));
        // Added when the typed name has no suffix: "Book" comes back as "Book.m4b".
        dialog.setDefaultSuffix(QStringLiteral("m4b"));
        // Fills in the suggestion, which may also select an existing file of that name;
        // keepTypedName then watches the user's later edits.
        dialog.selectFile(suggestedName);
        keepTypedName(dialog);
        // Transient for the Build window, as the build's alerts are: the
        // window manager maps the panel over it and hands it the keyboard.
        WindowOwner::attach(&dialog, owner);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedUrls().isEmpty())
            return std::nullopt;
        return dialog.selectedUrls().first();
    }

    std::optional<QUrl> chooseSplitFolder(const QString& startFolder) override
    {
        return chooseFolder(window(), QStringLiteral("Choose where to save split zedudizok parts"),
                            QStringLiteral("Select Folder"), startFolder);
    }

    // The two texts are read once, as the picker opens; unlike the alerts, an open picker is not
    // relabelled on a language change.
    std::optional<QUrl> chooseMultiFileFolder(const QString& startFolder) override
    {
        return chooseFolder(window(), Localization::text("export.multifile.panel.message",
                                               "Choose where to save the zedudizok folder",
                                               "Multi-file export folder panel message"),
                            Localization::text("export.multifile.panel.select", "Select",
                                               "Multi-file export folder select button"),
                            startFolder);
    }

    // True only for button 0, Replace. Cancel gives 1 and a box closed without a button gives -1,
    // so every other outcome leaves the file unconfirmed. The names are captured by value because
    // the texts may be built again while the box is open.
    bool confirmReplaceFile(const QString& fileName, const QString& folderName) override
    {
        return alert(
                   QMessageBox::Critical,
                   [fileName, folderName] {
                       return AlertTexts{
                           Localization::text("export.file.exists.title.format",
                                              "\"%1\" already exists. Do you want to replace it?",
                                              "File exists alert title with filename")
                               .arg(fileName),
                           Localization::text("export.file.exists.message.folder",
                                              "A file or folder with the same name already exists in the folder "
                                              "\"%1\". Replacing it will overwrite its current contents.",
                                              "File exists alert message with folder name")
                               .arg(folderName),
                           {Localization::text("export.file.exists.replace", "Replace", "Replace button"),
                            Localization::text("export.file.exists.cancel", "Cancel", "Cancel button")}};
                   },
                   0)
            == 0;
    }

    // There is only one button and nothing to decide, so the index is dropped. Without a
    // destructive button, OK is the default.
    void showNoFreeName(const QString& folderName) override
    {
        alert(QMessageBox::Warning, [folderName] {
            return AlertTexts{
                Localization::text("export.destination.noFreeName.title", "Could not find a free file name",
                                   "Alert title when every numbered variant of the output name is taken"),
                Localization::text("export.destination.noFreeName.message.format",
                                   "The folder \u201c%1\u201d already contains this book under every numbered name "
                                   "Tolvane tried. Nothing was changed \u2014 rename or move some of those files, or "
                                   "choose another folder.",
                                   "Alert body when no free output name exists; %1 is the destination folder name")
                    .arg(folderName),
                {Localization::text("alert.button.ok", "OK", "OK button")}};
        });
    }

    // The button order here and the mapping of the answer below belong together; moving a button
    // means changing both. Cancel is the default button because Replace, at index 0, is marked
    // destructive.
    RebuildAnswer askRebuild(const QString& fileName) override
    {
        const int answer = alert(
            QMessageBox::Information,
            [fileName] {
                return AlertTexts{
                    Localization::text("export.rebuild.replace.title.format",
                                       "Replace your previous version of \u201c%1\u201d?",
                                       "Rebuild confirmation title; %1 is the file name of the book's own last export")
                        .arg(fileName),
                    Localization::text("export.rebuild.replace.message",
                                       "This is the file Tolvane built for this book last time. Your original audio "
                                       "files are never touched.",
                                       "Rebuild confirmation message explaining that only the app's own output is "
                                       "replaced"),
                    {Localization::text("export.rebuild.replace.confirm", "Replace",
                                        "Rebuild: replace the book's previous export"),
                     Localization::text("export.rebuild.keepBoth", "Keep Both",
                                        "Rebuild: keep the previous export and add a numbered copy"),
                     Localization::text("alert.button.cancel", "Cancel", "Cancel button")}};
            },
            0);
        // Everything except 0 and 1 means cancel, which covers both the Cancel button (2) and a
        // box that no button closed (-1).
        return answer == 0 ? RebuildAnswer::replace : answer == 1 ? RebuildAnswer::keepBoth : RebuildAnswer::cancel;
    }

    // Hands over the text functions themselves, not their results, so that the alert can call them
    // again in a new language.
    void showChangedOutside(const QString& fileName, const QString& folderName, const QString& newName) override
    {
        showBuiltBeside(&ChangedOutsideTexts::title, &ChangedOutsideTexts::message, fileName, folderName, newName);
    }

    // Same alert and same closing line as for a file changed outside, with a title and message
    // that give the other reason.
    void showNameTaken(const QString& fileName, const QString& folderName, const QString& newName) override
    {
        showBuiltBeside(&ChangedOutsideTexts::nameTakenTitle, &ChangedOutsideTexts::nameTakenMessage, fileName,
                        folderName, newName);
    }

    // The book went beside the file at its name: why (`title`, `message`)
    // and where.
    void showBuiltBeside(QString (*title)(), QString (*message)(), const QString& fileName,
                                const QString& folderName, const QString& newName)
    {
        alert(QMessageBox::Warning, [=] {
            // The body is the reason, an empty line, then the sentence naming the files. Mind the
            // argument order: item takes the new name before the folder, while this method takes
            // the folder first, and as all are strings the compiler would not notice a swap.
            return AlertTexts{title(), message() + QStringLiteral("\n\n") + ChangedOutsideTexts::item(fileName, newName, folderName),
                              {Localization::text("alert.button.ok", "OK", "OK button")}};
        });
    }

    // The message promises that the folder holds no other files, and nothing here checks that; the
    // caller must know it before asking. As with a single file, only button 0 gives true.
    bool confirmReplaceFolder(const QString& folderName) override
    {
        return alert(
                   QMessageBox::Critical,
                   [folderName] {
                       return AlertTexts{
                           Localization::text("export.folder.exists.title.format",
                                              "\"%1\" already exists. Do you want to replace it?",
                                              "Folder exists alert title")
                               .arg(folderName),
                           Localization::text("export.folder.exists.ownSet.message",
                                              "Only the chapter files Tolvane saved in this folder last time are "
                                              "replaced or removed. It holds no other files.",
                                              "Folder exists alert message: the folder holds only the set of "
                                              "chapter files Tolvane wrote there before"),
                           {Localization::text("export.folder.exists.replace", "Replace", "Replace folder button"),
                            Localization::text("export.folder.exists.cancel", "Cancel", "Cancel button")}};
                   },
                   0)
            == 0;
    }

    // True means the user accepts the new folder; Cancel or a closed box gives false. Passing 0 as
    // the destructive index also makes Cancel the default, so Enter alone does not agree to the
    // new place.
    bool confirmNewFolderBeside(const QString& folderName, const QString& newFolderName) override
    {
        return alert(
                   QMessageBox::Warning,
                   [folderName, newFolderName] {
                       return AlertTexts{
                           Localization::text("export.folder.holdsOthers.title.format",
                                              "\u201c%1\u201d already holds other files",
                                              "Alert title: the book's folder holds files that are not the chapter "
                                              "files Tolvane saved there last time")
                               .arg(folderName),
                           Localization::text("export.folder.holdsOthers.message.format",
                                              "Those files stay as they are. The book is saved in a new folder "
                                              "beside it, \u201c%1\u201d.",
                                              "Alert message: %1 is the new folder the book is saved in")
                               .arg(newFolderName),
                           {Localization::text("export.folder.holdsOthers.save", "Save in New Folder",
                                               "Button: save the book in a new folder beside the existing one"),
                            Localization::text("export.folder.exists.cancel", "Cancel", "Cancel button")}};
                   },
                   0)
            == 0;
    }

    // Only tells the user that the choice is refused. It returns nothing, so choosing again is up
    // to the caller.
    void showSourceRefused(const QString& fileName) override
    {
        alert(QMessageBox::Warning, [fileName] {
            return AlertTexts{
                Localization::text("export.destination.sourceRefused.title.format",
                                   "\u201c%1\u201d is one of this book's source files.",
                                   "Alert title when the save panel's choice is a source of the book; %1 is its name")
                    .arg(fileName),
                Localization::text("export.destination.sourceRefused.message",
                                   "Building over it would replace the original audio. Choose another name or "
                                   "folder.",
                                   "Alert body when the save panel's choice is a source of the book"),
                {Localization::text("alert.button.ok", "OK", "OK button")}};
        });
    }
private:
    // An empty function counts as no window. The callers accept null and fall back to
    // WindowOwner::current().
    QWidget* window() const { return m_window ? m_window() : nullptr; }
    // Looks up the window at the moment the alert is raised, then returns runAlert's index
    // unchanged, including -1. Leaving out destructive marks no button as destructive.
    int alert(QMessageBox::Icon icon, const std::function<AlertTexts()>& texts, int destructive = -1) const
    {
        return runAlert(window(), icon, texts, destructive);
    }

    // A function instead of a pointer, so that a window opened, replaced or closed after this
    // object was made is still looked up correctly, as long as the function itself gives the
    // current one or null.
    std::function<QWidget*()> m_window;
};

} // namespace

// The concrete class is visible only in this source file, so callers get it through this function
// and use it by its interface. The window function is called later, when a dialog opens, so
// whatever it refers to must live as long as the returned object.
std::shared_ptr<ExportBuildDialogs> makeStandardExportBuildDialogs(std::function<QWidget*()> window)
{
    return std::make_shared<StandardExportBuildDialogs>(std::move(window));
}

// Passed by address to showBuiltBeside, so it has to remain a static function that takes no
// arguments and returns a QString.
QString ChangedOutsideTexts::title()
{
    return Localization::text("build.changedOutside.title", "Changed outside Tolvane",
                              "Alert title: a file Tolvane built was changed by another program, so a new build "
                              "went beside it");
}

QString ChangedOutsideTexts::message()
{
    return Localization::text("build.changedOutside.message",
                              "Tolvane replaces only the files it built, as it built them. Another program has "
                              "changed these since, so they stay as they are and the new book is saved beside "
                              "them.",
                              "Alert text above the list of changed files that a new build left as they are");
}

// The markers are numbered in a form QString::arg does not read, so they are filled in by hand.
// The numbers let a translation reorder them; the English text already uses 1, 3, 2. For "a.m4b",
// "a 2.m4b" and "Books" it reads: “a.m4b” in “Books” stays; the new book is “a 2.m4b”.
QString ChangedOutsideTexts::item(const QString& name, const QString& newName, const QString& folderName)
{
    return Localization::text("build.changedOutside.item", "\u201c%1$@\u201d in \u201c%3$@\u201d stays; the new "
                                                          "book is \u201c%2$@\u201d.",
                              "One changed file a build left as it is: its name, the new book's name, its folder")
        .replace(QStringLiteral("%1$@"), name)
        .replace(QStringLiteral("%2$@"), newName)
        .replace(QStringLiteral("%3$@"), folderName);
}

// Goes together with nameTakenMessage, as title does with message; showNameTaken passes this pair.
QString ChangedOutsideTexts::nameTakenTitle()
{
    return Localization::text("build.nameTaken.title", "Saved under a new name",
                              "Alert title: another file took the name a retried build was to use");
}

// Names no file itself: showBuiltBeside adds the line from item below it, which gives the taken
// name, the folder and the new name.
QString ChangedOutsideTexts::nameTakenMessage()
{
    return Localization::text("build.nameTaken.message",
                              "Another file has taken the name this book was to be saved under. That file stays as "
                              "it is, and the book is saved beside it.",
                              "Alert text above the list of names another file took, beside which a book was saved");
}
