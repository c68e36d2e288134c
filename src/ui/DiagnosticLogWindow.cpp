/*
 * Shows the diagnostic log in a window of its own while it is being written, and lets the user
 * copy or save it. The presenter stands between the logger and the window: it creates the window
 * on the first request, fills it with the lines so far, then passes on new text and the change to
 * the finished title. Closing the window tells the logger once and schedules the window's
 * deletion. Two flags, for a finished log and for a recent copy, decide which title and button
 * text a language change puts back.
 */
#include "ui/DiagnosticLogWindow.h"

#include "ui/components/FocusChain.h"

#include "platform/Localization.h"
#include "ui/components/MonospaceFont.h"
#include "ui/components/WindowOwner.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QMessageBox>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QShortcut>
#include <QStandardPaths>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>

DiagnosticLogWindow::DiagnosticLogWindow(ExportDiagnosticLogger& logger, QWidget* parent)
    : QWidget(parent, Qt::Window), m_logger(logger)
{
    // closeEvent() schedules the deletion itself, so Qt must not do so as well on closing.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(liveTitle());
    // Picks the title by state again, so that switching the language after the end does not bring
    // the live title back.
    connect(&Localization::shared(), &Localization::languageChanged, this,
            [this] { setWindowTitle(m_finished ? finishedTitle() : liveTitle()); });
    resize(500, 550);
    setMinimumSize(500, 300);

    m_text = new QPlainTextEdit(this);
    m_text->setReadOnly(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Long lines break between words; a single word wider than the view
    // (a long path) scrolls instead of being cut in two.
    m_text->setWordWrapMode(QTextOption::WordWrap);
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QFont font = MonospaceFont::font(QFont());
    font.setPointSize(11);
    font.setWeight(QFont::Normal);
    m_text->setFont(font);
    m_text->document()->setDocumentMargin(8);
    // The text a screen reader lands on when the window opens reads as the
    // window is called (live or finished).
    m_text->setAccessibleName(windowTitle());
    // Follows the title signal, so both markFinished() and a language change reach the screen
    // reader without a call of their own.
    connect(this, &QWidget::windowTitleChanged, m_text, &QWidget::setAccessibleName);

    // At least their English widths; a longer translation widens its button.
    m_closeButton = new QPushButton(this);
    m_closeButton->setMinimumWidth(80);
    m_copyButton = new QPushButton(this);
    m_copyButton->setMinimumWidth(110);
    m_saveButton = new QPushButton(this);
    m_saveButton->setMinimumWidth(90);
    for (QPushButton* button : {m_closeButton, m_copyButton, m_saveButton})
        button->setFixedHeight(28);
    // Gives the buttons their first texts, so it has to come after all three have been created.
    retranslateButtons();
    connect(&Localization::shared(), &Localization::languageChanged, this, &DiagnosticLogWindow::retranslateButtons);
    connect(m_closeButton, &QPushButton::clicked, this, &DiagnosticLogWindow::closeWindow);
    FocusChain::closeOnEscape(this);
    connect(m_copyButton, &QPushButton::clicked, this, &DiagnosticLogWindow::copyAllLog);
    // Ctrl+C presses Copy Log. A key of the window's own, not the button's:
    // the button's shortcut goes to the mnemonic its title is given.
    auto* copyKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_C), this);
    copyKey->setObjectName(QStringLiteral("diaglog.copyKey"));
    connect(copyKey, &QShortcut::activated, m_copyButton, &QPushButton::click);
    connect(m_saveButton, &QPushButton::clicked, this, &DiagnosticLogWindow::saveLog);

    auto* bar = new QWidget(this);
    // The height is the sum of its parts: 8 above, a button of 28 and 8 below make 44. Changing
    // the button height or the margins means changing this too.
    bar->setFixedHeight(44);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(16, 8, 16, 8);
    barLayout->setSpacing(8);
    barLayout->addWidget(m_closeButton);
    barLayout->addStretch(1);
    barLayout->addWidget(m_copyButton);
    barLayout->addWidget(m_saveButton);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Only the text view has a stretch factor, so it takes all the extra height when the window
    // grows.
    layout->addWidget(m_text, 1);
    layout->addWidget(bar);
}

QString DiagnosticLogWindow::liveTitle()
{
    return Localization::text("diaglog.title.live", "Tolvane Diagnostic Log (LIVE, anonymized)",
                              "Title of the diagnostic log window while a build writes to it");
}

QString DiagnosticLogWindow::finishedTitle()
{
    return Localization::text("diaglog.title.finished", "Diagnostic Log (FINISHED, anonymized \u2014 copy and send)",
                              "Title of the diagnostic log window once the build has ended");
}

QString DiagnosticLogWindow::closeText()
{
    return Localization::text("diaglog.button.close", "Close", "Button of the diagnostic log window that ends the session");
}

QString DiagnosticLogWindow::copyText()
{
    return Localization::text("diaglog.button.copy", "Copy Log",
                              "Button of the diagnostic log window that copies the whole log");
}

QString DiagnosticLogWindow::copiedText()
{
    return Localization::text("diaglog.button.copied", "Copied!",
                              "The diagnostic log window's copy button for a moment after copying");
}

QString DiagnosticLogWindow::saveText()
{
    return Localization::text("diaglog.button.save", "Save\u2026",
                              "Button of the diagnostic log window that saves the log to a file");
}

// Runs at construction, on a language change and around a copy. It reads m_justCopied so that a
// language change during the confirmation keeps "Copied!" in the new language.
void DiagnosticLogWindow::retranslateButtons()
{
    m_closeButton->setText(closeText());
    m_copyButton->setText(m_justCopied ? copiedText() : copyText());
    m_saveButton->setText(saveText());
}

// The named colours are fixed values; a plain label takes the palette's text colour so that it
// stays readable on a dark theme. The result is stored in the text's format on insertion, so lines
// already shown keep the colour they were given.
QColor DiagnosticLogWindow::colorFor(DiagnosticLineColor color)
{
    switch (color) {
    case DiagnosticLineColor::green: return QColor(0x28, 0xA7, 0x45);
    case DiagnosticLineColor::red: return QColor(0xE0, 0x30, 0x30);
    case DiagnosticLineColor::orange: return QColor(0xF0, 0x8C, 0x00);
    case DiagnosticLineColor::gray: return QColor(0x8E, 0x8E, 0x93);
    case DiagnosticLineColor::cyan: return QColor(0x32, 0xAD, 0xE6);
    case DiagnosticLineColor::label: break;
    }
    return QApplication::palette().color(QPalette::Text);
}

QKeySequence DiagnosticLogWindow::shortcut()
{
    return QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_0);
}

// Moving the cursor also clears a selection, so text arriving while the user is selecting ends
// that selection.
void DiagnosticLogWindow::scrollToEnd()
{
    m_text->moveCursor(QTextCursor::End);
    m_text->verticalScrollBar()->setValue(m_text->verticalScrollBar()->maximum());
}

// Replaces everything shown. Each element gets a closing line break, so that text appended later
// starts on a line of its own.
void DiagnosticLogWindow::fill(const QStringList& lines)
{
    m_text->clear();
    QTextCursor cursor(m_text->document());
    for (const QString& line : lines) {
        // A header of several lines is one element and gets one colour.
        QTextCharFormat format;
        format.setForeground(colorFor(ExportDiagnosticLogger::lineColor(line)));
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(line + QLatin1Char('\n'), format);
    }
    scrollToEnd();
}

// Takes text in chunks that may hold several lines and colours each line by itself, unlike fill(),
// which colours a whole element at once.
void DiagnosticLogWindow::appendText(const QString& text)
{
    QTextCursor cursor(m_text->document());
    const QStringList pieces = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const QString& piece = pieces.at(i);
        const bool last = i == pieces.size() - 1;
        // Splitting "a\nb\n" gives "a", "b" and an empty piece; the empty one only marks the final
        // line break and is dropped. Splitting "a\nb" leaves "b" without a break, so the next
        // chunk continues on that line.
        if (last && piece.isEmpty())
            break;
        QTextCharFormat format;
        format.setForeground(colorFor(ExportDiagnosticLogger::lineColor(piece)));
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(last ? piece : piece + QLatin1Char('\n'), format);
    }
    scrollToEnd();
}

// The flag outlives this call: the language handler in the constructor reads it to choose the
// title.
void DiagnosticLogWindow::markFinished()
{
    m_finished = true;
    setWindowTitle(finishedTitle());
}

QString DiagnosticLogWindow::shownText() const
{
    return m_text->toPlainText();
}

// Copies the whole log, whatever is selected, and confirms it on the button for 1.5 seconds. The
// window is the timer's context object, so the callback does not run once the window has been
// destroyed.
void DiagnosticLogWindow::copyAllLog()
{
    QApplication::clipboard()->setText(shownText());
    m_justCopied = true;
    retranslateButtons();
    QTimer::singleShot(1500, this, [this] {
        m_justCopied = false;
        retranslateButtons();
    });
}

// Returns the error text on failure and nothing on success, so a value here means the log was not
// saved.
std::optional<QString> DiagnosticLogWindow::saveTo(const QString& path) const
{
    // The session's lines; once the session has ended they are gone, and the
    // text the window shows is what the user means to keep.
    QString text = m_logger.joinedLines();
    if (!m_logger.isActive() || text.isEmpty()) {
        text = shownText();
        // Shown lines each end in a line break, so the last one is removed to avoid an empty line
        // at the end of the file.
        if (text.endsWith(QLatin1Char('\n')))
            text.chop(1);
    }
    // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failed
    // save leaves an existing log untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    file.write(text.toUtf8());
    // Also fails when the write before it failed, which is why the result of write() is not tested
    // separately.
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

void DiagnosticLogWindow::saveLog()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString path = QFileDialog::getSaveFileName(
        this, Localization::text("diaglog.save.panel.title", "Save Diagnostic Log",
                                 "Title of the panel that saves the diagnostic log"),
        folder + QStringLiteral("/Tolvane-Diagnostic-Log.txt"),
        Localization::text("diaglog.save.filter", "Plain Text (*.txt)",
                           "File type of the saved diagnostic log in its save panel"));
    // An empty path means the user cancelled, which is no error and shows no message.
    if (path.isEmpty())
        return;
    if (const auto error = saveTo(path)) {
        QMessageBox box(QMessageBox::Warning,
                        Localization::text("diaglog.save.failed.title", "Could Not Save Log",
                                           "Alert title when saving the diagnostic log fails"),
                        Localization::text("diaglog.save.failed.title", "Could Not Save Log",
                                           "Alert title when saving the diagnostic log fails"),
                        QMessageBox::Ok, this);
        box.setInformativeText(*error);
        WindowOwner::attach(&box);
        box.exec();
    }
}

// Goes through close() so that the button and the window frame end in the same closeEvent().
void DiagnosticLogWindow::closeWindow()
{
    close();
}

void DiagnosticLogWindow::closeEvent(QCloseEvent* event)
{
    // A second close event can arrive before the deferred deletion happens. The flag is set before
    // the call, so the logger is told once even if its handler closes the window again.
    if (!m_sessionEnded) {
        m_sessionEnded = true;
        m_logger.windowDidClose();
    }
    event->accept();
    // The window is still handling its own event here, so it can only be deleted after control
    // returns to the event loop.
    deleteLater();
}

// Creates the presenter only; no window exists until showWindow() is called.
void DiagnosticLogWindow::install(ExportDiagnosticLogger& logger)
{
    logger.setWindowPresenter(std::make_shared<DiagnosticLogWindowPresenter>(logger));
}

// The window is created without a parent, so no parent widget would delete it. Deferring the
// deletion lets an event handler of the window that is still running finish first.
DiagnosticLogWindowPresenter::~DiagnosticLogWindowPresenter()
{
    if (m_window)
        m_window->deleteLater();
}

void DiagnosticLogWindowPresenter::showWindow(const QStringList& lines)
{
    // With a window already open the lines passed in are ignored, since filling it again would
    // throw away what has been appended; it is only brought forward.
    if (m_window) {
        bringToFront();
        return;
    }
    m_window = new DiagnosticLogWindow(m_logger);
    // Filled before it is shown, so the window opens with the earlier lines in place and scrolled
    // to the end.
    m_window->fill(lines);
    WindowOwner::attach(m_window);
    m_window->show();
    bringToFront();
}

void DiagnosticLogWindowPresenter::bringToFront()
{
    if (!m_window)
        return;
    // Raising changes the stacking order and activating asks for keyboard focus; neither implies
    // the other.
    m_window->raise();
    m_window->activateWindow();
}

// Text that arrives while no window is open is not kept here; a window opened later gets its
// earlier lines from showWindow().
void DiagnosticLogWindowPresenter::appendText(const QString& text)
{
    if (m_window)
        m_window->appendText(text);
}

// Without a window there is no title to change, and the presenter does not remember the call for a
// later one.
void DiagnosticLogWindowPresenter::retitleFinished()
{
    if (m_window)
        m_window->markFinished();
}
