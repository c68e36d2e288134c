#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// The colour a line of the log is shown in.
enum class DiagnosticLineColor { green, red, orange, gray, cyan, label };

// What the diagnostic log window does for a visible session. The window is
// built by the user interface, which installs its presenter here; every call
// arrives on the main thread.
class ExportDiagnosticLogWindowPresenter {
public:
    virtual ~ExportDiagnosticLogWindowPresenter() = default;
    // Creates (or recreates) the window filled with `lines`.
    virtual void showWindow(const QStringList& lines) = 0;
    virtual void bringToFront() = 0;
    // Appends `text` (one line followed by a line feed) to the window.
    virtual void appendText(const QString& text) = 0;
    // Called when an export finished.
    virtual void retitleFinished() = 0;
};

// What the session header says about the ffmpeg tool: its version, the
// architecture it runs as ("x86_64" or "arm64") and the binary's path and
// state. Empty fields print as "?", the machine's architecture and "not resolved".
struct DiagnosticToolFacts {
    QString version;
    QString architecture;
    QString binary;
};

// One process-wide, anonymised plain-text trace of what a build, an update, a
// queue job or an import did. It records only while a session runs: a visible
// one (with the live window) or a silent one (opened around work, no window).
// Every line is kept in memory, appended to the log file of the session and
// handed to the live-feed listener on the main thread.
class ExportDiagnosticLogger {
public:
    static ExportDiagnosticLogger& shared();

    // Starts a visible session, makes a silent one visible, or brings the window to the front.
    void startSession();
    // Starts a silent session unless a session of either kind runs.
    void startSilentSession();
    // Ends the running session: inactive, lines emptied, file closed; an open window stays.
    void endSession();
    // The window was closed or cancelled: the session ends but its lines stay until the next start.
    void windowDidClose();

    // Appends "[+elapsed s] message" (anonymised) while a session runs; callable from any thread.
    void log(const QString& message);
    // Appends the anonymised line without a prefix.
    void logRaw(const QString& line);
    void logExportStarted(const QString& folderPath);
    void logExportFinished();

    bool isActive() const { return m_isActive.load(); }
    bool isSilentMode() const { return m_isSilentMode.load(); }
    // A copy of the session's lines, in order.
    QStringList lines() const;
    // The session's lines joined with "\n".
    QString joinedLines() const;

    // One subscriber each; setting replaces the previous one. Called on the main thread.
    void setOnLine(std::function<void(const QString&)> callback);
    void setOnSessionStart(std::function<void()> callback);
    void setWindowPresenter(std::shared_ptr<ExportDiagnosticLogWindowPresenter> presenter);

    // Where the session's log file lives ("Tolvane-Export-Log.txt" in the app's data folder).
    static QString logFilePath();
    // Puts the log file of later sessions in another folder (empty text: the app's data folder).
    static void setLogFolder(const QString& folder);

    // Replaces the user's home folder ("<home>/") in `text` with the anonymous "~user" form.
    static QString anonymize(const QString& text);
    // "[+%.3fs] message"
    static QString prefixedLine(double elapsedSeconds, const QString& message);
    // "59.9s", "1m 01s", "1h 02m 05s".
    static QString durationText(double seconds);
    // "< 5 GB (LOW)", "5–20 GB", "20–100 GB", "> 100 GB".
    static QString freeSpaceBucket(qint64 freeBytes);
    // The colour of one line in the live window (what it reports: passes,
    // failures, warnings, skips, rules).
    static DiagnosticLineColor lineColor(const QString& line);
    // Where the header's tool facts come from: the media layer's reading of
    // the ffmpeg binary, installed once at start; without one only the
    // architecture is known.
    static void setToolFactsProvider(std::function<DiagnosticToolFacts()> provider);
    // The several-line system header that opens every session.
    static QString systemHeader();

private:
    ExportDiagnosticLogger() = default;
    void append(const QString& line);
    void beginFromIdle(bool silent, const QString& header);
    void openFile();
    void closeFile();
    double elapsedLocked() const;
    // Queues `line` for the listeners on the main thread; called with
    // m_lock held, so the listeners see the lines in the session's order.
    // True when the queue was empty: the caller schedules its drain once it
    // has let go of m_lock (the listeners never run with it held).
    bool deliver(const QString& line, bool silent);
    // Queues `work` for the main thread behind the lines queued so far; true as above.
    bool post(std::function<void()> work);
    void scheduleDrain();
    // The queued lines and work, on the main thread, in order.
    void drainDeliveries();

    // What waits for the main thread: a line for the listeners, or other work.
    struct Delivery {
        QString line;
        bool silent = false;
        std::function<void()> work;
        Delivery* next = nullptr; // the one queued before it
    };
    // Puts `delivery` on the queue; true when the queue was empty.
    bool push(Delivery* delivery);

    mutable std::mutex m_lock;
    std::atomic<bool> m_isActive{false};
    std::atomic<bool> m_isSilentMode{false};
    qint64 m_startMs = 0; // steady clock, milliseconds
    QStringList m_lines;
    std::unique_ptr<QFile> m_file;

    // Lines come in bursts (a build of thousands of chapters lists each):
    // one event takes every line queued before it runs. The queue takes no
    // lock: the build's threads run below the window's, and one taken off the
    // processor while it held a lock the window's thread needed held the
    // window for as long as it waited to run again (200 ms on a busy machine).
    // The newest first; the drain takes them all at once and turns them round.
    std::atomic<Delivery*> m_deliveries{nullptr};

    std::mutex m_callbackLock;
    std::function<void(const QString&)> m_onLine;
    std::function<void()> m_onSessionStart;
    std::shared_ptr<ExportDiagnosticLogWindowPresenter> m_presenter;
};
