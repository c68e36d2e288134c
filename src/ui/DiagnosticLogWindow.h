#pragma once

// The live window of a visible diagnostic-log session: a read-only log with
// each line coloured by what it reports, and Close, Copy Log and Save…
// buttons. Closing or cancelling it ends the session.

#include "platform/ExportDiagnosticLogger.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QPlainTextEdit;
class QPushButton;
class QKeySequence;

class DiagnosticLogWindow : public QWidget {
    Q_OBJECT
public:
    explicit DiagnosticLogWindow(ExportDiagnosticLogger& logger, QWidget* parent = nullptr);

    static QString liveTitle();
    static QString finishedTitle();
    static QColor colorFor(DiagnosticLineColor color);
    // The buttons' titles in the current language.
    static QString closeText();
    static QString copyText();
    static QString copiedText();
    static QString saveText();

    // Replaces the whole text by `lines` (each followed by a line break).
    void fill(const QStringList& lines);
    // Appends `text` ("line\n", or several lines), each piece in its own colour.
    void appendText(const QString& text);
    void markFinished();
    QString shownText() const;
    QPlainTextEdit* textView() const { return m_text; }

    // "Copy Log": the shown text to the clipboard as plain text.
    void copyAllLog();
    // Writes the log to `path` as UTF-8, atomically: the session's lines, or
    // the text shown when the session has ended. The error text on failure.
    std::optional<QString> saveTo(const QString& path) const;
    // "Save…": asks for a place, then saveTo(); a failure is shown in an alert.
    void saveLog();
    // "Close": ends the session and closes the window.
    void closeWindow();
    QPushButton* closeButton() const { return m_closeButton; }
    QPushButton* copyButton() const { return m_copyButton; }
    QPushButton* saveButton() const { return m_saveButton; }

    // The key combination that opens the window (Ctrl+Alt+Shift+0).
    static QKeySequence shortcut();
    // Makes the logger show its visible sessions in this kind of window.
    static void install(ExportDiagnosticLogger& logger = ExportDiagnosticLogger::shared());

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void scrollToEnd();
    void retranslateButtons();

    ExportDiagnosticLogger& m_logger;
    QPlainTextEdit* m_text = nullptr;
    QPushButton* m_copyButton = nullptr;
    QPushButton* m_closeButton = nullptr;
    QPushButton* m_saveButton = nullptr;
    bool m_justCopied = false;
    bool m_sessionEnded = false;
    bool m_finished = false;
};

// Creates the window when a visible session starts and forwards the session's lines to it.
class DiagnosticLogWindowPresenter : public ExportDiagnosticLogWindowPresenter {
public:
    explicit DiagnosticLogWindowPresenter(ExportDiagnosticLogger& logger) : m_logger(logger) {}
    ~DiagnosticLogWindowPresenter() override;

    void showWindow(const QStringList& lines) override;
    void bringToFront() override;
    void appendText(const QString& text) override;
    void retitleFinished() override;

    DiagnosticLogWindow* window() const { return m_window; }

private:
    ExportDiagnosticLogger& m_logger;
    QPointer<DiagnosticLogWindow> m_window;
};
