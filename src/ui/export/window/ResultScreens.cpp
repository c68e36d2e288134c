/*
 * Builds the three end screens of the export window: build completed, metadata updated and build
 * failed. Each constructor lays out its widgets from the inputs it is given, and nothing here
 * updates them afterwards, so a changed result needs a new screen. The two success screens share a
 * skeleton and a button bar, while the error screen has its own layout. Buttons pass clicks to
 * callbacks supplied by the owner. Every constructor ends by attaching a size reporter and
 * scheduling an announcement for assistive technology.
 */
#include "ui/export/window/ResultScreens.h"

#include "platform/Localization.h"
#include "ui/components/CompletionCheckmark.h"
#include "ui/components/FittedRunsLabel.h"
#include "ui/components/MonospaceFont.h"
#include "ui/components/Symbols.h"
#include "ui/export/window/ResultFiles.h"
#include "ui/export/window/ScreenParts.h"

#include <QAccessible>
#include <QFontDatabase>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace ResultAnnouncement {

// Waits 100 ms, then stores the text as the widget's description and raises an alert for screen
// readers. The delay lets the constructor that calls this finish and return to the event loop
// first.
void schedule(QWidget* source, const QString& text)
{
    QPointer<QWidget> target(source);
    // With `source` as context Qt drops the timer when the widget dies; the QPointer check inside
    // covers the same case once more.
    QTimer::singleShot(100, source, [target, text] {
        if (!target)
            return;
        target->setAccessibleDescription(text);
        if (QAccessible::isActive()) {
            QAccessibleEvent event(target.data(), QAccessible::Alert);
            QAccessible::updateAccessibility(&event);
        }
    });
}

} // namespace ResultAnnouncement

namespace {

QPalette resultSecondaryPalette(QPalette p)
{
    p.setColor(QPalette::WindowText, Symbols::secondary(p));
    return p;
}

// Scroll area (no bars) over a centred column: checkmark, headline, time line.
struct CompletedSkeleton {
    // `column` takes further lines, `bar` the buttons, and `content` is the parent for whatever is
    // added to the column.
    QVBoxLayout* column = nullptr;
    QHBoxLayout* bar = nullptr;
    QWidget* content = nullptr;
};

// Lays out the part both success screens have in common and returns the column open-ended, so a
// screen can append its own lines under the time. Without a duration there is no time line at all.
// `timeSecondary` picks the secondary colour; otherwise the time is drawn in the primary colour at
// 70 percent opacity.
CompletedSkeleton buildCompleted(QWidget* screen, const QString& headline, std::optional<double> duration,
                                 bool timeSecondary)
{
    auto* outer = new QVBoxLayout(screen);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    const auto [scroll, content]
        = ScreenParts::makeScrollingContent(screen, QString(), QStringLiteral("export.screen.content"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 30, 16, 15);
    column->setSpacing(6);
    // Top only: a column centred as a whole would take its narrowest width,
    // and a wrapped sentence laid out at that width is taller than the
    // height measured for the screen's width, its last line cut off. The
    // short items centre themselves; sentences wrap across the width.
    column->setAlignment(Qt::AlignTop);
    auto* check = new CompletionCheckmarkView(52, Symbols::systemGreen(false), content);
    check->setObjectName(QStringLiteral("export.completed.checkmark"));
    column->addWidget(check, 0, Qt::AlignHCenter);
    column->addSpacing(8);
    auto* title = new QLabel(headline, content);
    title->setObjectName(QStringLiteral("export.completed.headline"));
    QFont f = title->font();
    f.setBold(true);
    title->setFont(f);
    column->addWidget(title, 0, Qt::AlignHCenter);
    if (duration) {
        auto* time = new QLabel(ResultFiles::durationText(*duration), content);
        time->setObjectName(QStringLiteral("export.completed.duration"));
        QPalette p = time->palette();
        p.setColor(QPalette::WindowText,
                   timeSecondary ? Symbols::secondary(p) : Symbols::withOpacity(Symbols::primary(p), 0.7));
        time->setPalette(p);
        column->addWidget(time, 0, Qt::AlignHCenter);
    }
    outer->addWidget(scroll, 1);
    outer->addSpacing(8);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(16, 16, 16, 16);
    bar->setSpacing(12);
    outer->addLayout(bar);
    return {column, bar, content};
}

// Creates a button, wires it and appends it to `bar`, so the order of calls is the order in the
// bar.
QPushButton* addResultButton(QWidget* screen, QHBoxLayout* bar, const char* name, const QString& title,
                       const QString& tooltip, std::function<void()> action)
{
    auto* b = new QPushButton(title, screen);
    b->setObjectName(QString::fromLatin1(name));
    b->setToolTip(tooltip);
    // In a dialog a focused auto-default button would take over Return; buildCompletedBar turns
    // this back on for OK alone.
    b->setAutoDefault(false);
    // The callback is copied into the connection, which ends with `screen`; an empty one leaves a
    // button that does nothing.
    QObject::connect(b, &QPushButton::clicked, screen, [action] {
        if (action)
            action();
    });
    bar->addWidget(b);
    return b;
}

// Start over, a gap, Show in File Manager (when there is something to show), OK (Return).
void buildCompletedBar(QWidget* screen, QHBoxLayout* bar, bool showReveal, std::function<void()> onStartOver,
                       std::function<void()> onShowInFinder, std::function<void()> onClose)
{
    auto* startOver = addResultButton(screen, bar, "export.completed.startover",
                                Localization::text("export.completed.startover", "Start over"),
                                Localization::text("export.completed.startover.tooltip",
                                                   "Return to export settings for another export"),
                                std::move(onStartOver));
    startOver->setAccessibleName(Localization::text("export.completed.startover.a11y", "Start over"));
    startOver->setAccessibleDescription(
        Localization::text("export.completed.startover.hint", "Creates a new zedudizok export"));
    bar->addStretch(1);
    if (showReveal) {
        auto* reveal = addResultButton(screen, bar, "export.completed.showfinder",
                                 Localization::text("export.completed.showfinder", "Show in File Manager"),
                                 Localization::text("export.completed.showfinder.tooltip",
                                                    "Reveal the exported file in the file manager"),
                                 std::move(onShowInFinder));
        reveal->setAccessibleName(Localization::text("export.completed.showfinder.a11y", "Show in File Manager"));
        reveal->setAccessibleDescription(Localization::text("export.completed.showfinder.hint",
                                                            "Reveals the exported zedudizok file in the file manager"));
    }
    // OK gets a copy of onClose, since the hidden cancel button at the end needs it too; moving it
    // here would leave that one empty.
    auto* ok = addResultButton(screen, bar, "export.completed.ok", Localization::text("export.completed.ok", "OK"),
                         Localization::text("export.completed.ok.tooltip", "Close the export window"), onClose);
    ok->setAccessibleName(Localization::text("export.completed.ok.a11y", "OK"));
    ok->setAccessibleDescription(Localization::text("export.completed.ok.hint", "Closes the export window"));
    // Default status takes effect inside a QDialog; the shortcut makes Return press OK in a plain
    // window as well.
    ok->setDefault(true);
    ok->setAutoDefault(true);
    ok->setShortcut(QKeySequence(Qt::Key_Return));
    ScreenParts::addHiddenCancelButton(screen, std::move(onClose));
}

} // namespace

// ------------------------------------------------------------------ build completed

ExportCompletedView::ExportCompletedView(Inputs inputs, QWidget* parent) : QWidget(parent), m_in(std::move(inputs))
{
    // The inputs were moved into m_in, so everything from here on reads the member. The lines
    // below the time appear in a fixed order: saved under another name, previous version replaced,
    // then the switch to the built file.
    setObjectName(QStringLiteral("export.completedScreen"));
    const CompletedSkeleton s =
        buildCompleted(this, Localization::text("export.completed.headline", "Building Complete!"),
                       m_in.exportDuration, false);
    // requestedURL is set when the book went under another name than the one meant for it; the
    // line then names both files.
    if (m_in.requestedURL) {
        auto* savedAs = new QLabel(savedAsText(m_in.url, *m_in.requestedURL), s.content);
        savedAs->setObjectName(QStringLiteral("export.completed.savedAs"));
        savedAs->setWordWrap(true);
        savedAs->setAlignment(Qt::AlignCenter);
        savedAs->setTextInteractionFlags(Qt::TextSelectableByMouse);
        s.column->addSpacing(6);
        s.column->addWidget(savedAs);
    }
    // The previous version belongs to the name that was asked for, so requestedURL wins over url
    // when set. If "Book.m4b" was requested and "Book 2.m4b" written, the line speaks of
    // "Book.m4b". An empty text means nothing was replaced and adds no line.
    if (const QString replaced = replacedText(m_in.requestedURL.value_or(m_in.url), m_in.replaced, m_in.replacedKeptAs); !replaced.isEmpty()) {
        auto* line = new QLabel(replaced, s.content);
        line->setObjectName(QStringLiteral("export.completed.replaced"));
        line->setWordWrap(true);
        line->setAlignment(Qt::AlignCenter);
        line->setTextInteractionFlags(Qt::TextSelectableByMouse);
        s.column->addSpacing(6);
        s.column->addWidget(line);
    }
    // Three cases: the switch already happened and is confirmed with a tick; it is possible, as
    // shown by a non-empty callback, and gets a button with a caption; or neither, and the screen
    // says nothing about it. A finished switch wins even while the callback is still set.
    if (m_in.didSwitchToBuiltFile) {
        auto* done = new QLabel(QStringLiteral("\u2713 ")
                                    + Localization::text("export.completed.switchToBuilt.done",
                                                         "Your library now reads this book from the file above."),
                                s.content);
        done->setObjectName(QStringLiteral("export.completed.switchToBuilt.done"));
        done->setWordWrap(true);
        done->setAlignment(Qt::AlignCenter);
        done->setPalette(resultSecondaryPalette(done->palette()));
        s.column->addSpacing(10);
        s.column->addWidget(done);
    } else if (m_in.onSwitchToBuiltFile) {
        s.column->addSpacing(12);
        auto* sw = new QPushButton(
            Localization::text("export.completed.switchToBuilt", "Switch This Book to the Built File"), s.content);
        sw->setObjectName(QStringLiteral("export.completed.switchToBuilt"));
        sw->setToolTip(Localization::text("export.completed.switchToBuilt.tooltip",
                                          "Your library reads this book from the file it just built, instead of the "
                                          "files it was built from"));
        sw->setAccessibleDescription(Localization::text("export.completed.switchToBuilt.a11y.hint",
                                                        "Asks for confirmation, then points this library book at the "
                                                        "zedudizok that was just built"));
        sw->setAutoDefault(false);
        connect(sw, &QPushButton::clicked, this, [f = m_in.onSwitchToBuiltFile] { f(); });
        s.column->addWidget(sw, 0, Qt::AlignHCenter);
        auto* caption = new QLabel(Localization::text("export.completed.switchToBuilt.caption",
                                                      "Later changes are written straight into it — no rebuilding."),
                                   s.content);
        caption->setWordWrap(true);
        caption->setAlignment(Qt::AlignCenter);
        caption->setPalette(resultSecondaryPalette(caption->palette()));
        s.column->addWidget(caption);
    }
    // `url` is not optional here, so the reveal button is shown for every build. The callbacks are
    // copied, which leaves m_in complete.
    buildCompletedBar(this, s.bar, true, m_in.onStartOver, m_in.onShowInFinder, m_in.onClose);
    new ContentSizeReporter(s.content, m_in.onSizeChange);
    ResultAnnouncement::schedule(this, announcement());
}

// Joins the success sentence with the same saved-as and replaced texts the screen shows, so that a
// listener learns of a changed file name too. The switch to the built file is left out.
QString ExportCompletedView::announcement() const
{
    QString text = Localization::text("export.completed.announcement", "Export completed successfully");
    if (m_in.requestedURL)
        text += QStringLiteral(". ") + savedAsText(m_in.url, *m_in.requestedURL);
    // The saved-as text ends with its own full stop, so a space is enough after it; the bare
    // success sentence has none and needs ". " instead.
    if (const QString replaced = replacedText(m_in.requestedURL.value_or(m_in.url), m_in.replaced, m_in.replacedKeptAs); !replaced.isEmpty())
        text += (m_in.requestedURL ? QStringLiteral(" ") : QStringLiteral(". ")) + replaced;
    return text;
}

// Returns the sentence on what became of the previous build, or an empty string if nothing was
// replaced. `name` is the file name the book was to have; `keptAs` matters in the keptBeside case
// alone and has to be set there, as it supplies the second name.
QString ExportCompletedView::replacedText(const QUrl& name, ExportState::Completed::Replaced replaced,
                                          const std::optional<QUrl>& keptAs)
{
    switch (replaced) {
    case ExportState::Completed::Replaced::nothing: return {};
    case ExportState::Completed::Replaced::trashed:
        return Localization::text("export.completed.replaced.trashed",
                                  "Your previous version of \u201C%1$@\u201D is in the Trash.",
                                  "Completion line after a rebuild replaced the book's previous build; %1$@ is its "
                                  "file name")
            .replace(QStringLiteral("%1$@"), name.fileName());
    // The old file could not go to the Trash, so the sentence needs two names: the book's own and
    // the one the old file now has. Numbered placeholders let a translation swap their order.
    case ExportState::Completed::Replaced::keptBeside:
        return Localization::text("export.completed.replaced.kept",
                                  "Your previous version of \u201C%1$@\u201D could not go to the Trash, so it is "
                                  "kept as \u201C%2$@\u201D.",
                                  "Completion line after a rebuild whose previous build the Trash refused; %1$@ is "
                                  "the book's file name, %2$@ the name the previous build is kept under")
            .replace(QStringLiteral("%1$@"), name.fileName())
            .replace(QStringLiteral("%2$@"), keptAs ? keptAs->fileName() : QString());
    }
    return {};
}

// Takes the written name first and the requested one second, matching the placeholder numbers.
// With "Book 2.m4b" written and "Book.m4b" requested, the text says the book was saved as "Book
// 2.m4b" because "Book.m4b" holds another file.
QString ExportCompletedView::savedAsText(const QUrl& written, const QUrl& requested)
{
    return Localization::text("export.completed.savedAs.format",
                              "Saved as \u201C%1$@\u201D: \u201C%2$@\u201D holds another file, which stays as it is.",
                              "Completion line when the book went under another name than the one it was to take")
        .replace(QStringLiteral("%1$@"), written.fileName())
        .replace(QStringLiteral("%2$@"), requested.fileName());
}

// ------------------------------------------------------------------ metadata updated

MetadataUpdateCompletedView::MetadataUpdateCompletedView(std::optional<QUrl> sourceURL,
                                                         std::optional<double> updateDuration,
                                                         std::function<void()> onShowInFinder,
                                                         std::function<void()> onStartOver,
                                                         std::function<void()> onClose,
                                                         std::function<void(QSize)> onSizeChange, QWidget* parent)
    : QWidget(parent)
{
    // Uses the shared success layout without extra lines. Nothing is kept in members, so the
    // callbacks can be moved on to the buttons.
    setObjectName(QStringLiteral("export.metadataCompletedScreen"));
    const CompletedSkeleton s = buildCompleted(
        this, Localization::text("export.metadata.completed.headline", "Metadata Updated!"), updateDuration, true);
    // sourceURL serves as a yes or no here: without it there is no button to reveal the file.
    // Which file is revealed is up to onShowInFinder.
    buildCompletedBar(this, s.bar, sourceURL.has_value(), std::move(onStartOver), std::move(onShowInFinder),
                      std::move(onClose));
    new ContentSizeReporter(s.content, std::move(onSizeChange));
    ResultAnnouncement::schedule(
        this, Localization::text("export.metadata.completed.announcement", "Metadata updated successfully"));
}

// ------------------------------------------------------------------ failed

ExportErrorView::ExportErrorView(std::optional<QString> errorMessage, std::optional<QUrl> recoveredCopyURL,
                                 std::function<void()> onCancel, std::function<void()> onCopyDetails,
                                 std::function<void()> onGetSupport, std::function<void(QSize)> onSizeChange,
                                 int iconSize, std::function<void(const QList<QUrl>&)> reveal, QWidget* parent)
    : QWidget(parent)
{
    // Has no outer scroll area, unlike the success screens: the details box alone scrolls, so
    // header and buttons keep their place.
    setObjectName(QStringLiteral("export.errorScreen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 20, 20, 20);
    outer->setSpacing(16);
    outer->setAlignment(Qt::AlignTop);

    auto* header = new QHBoxLayout;
    header->setSpacing(16);
    const QIcon appIcon = QApplication::windowIcon();
    if (!appIcon.isNull()) {
        auto* icon = new QLabel(this);
        // The pixmap is requested with the device pixel ratio to be sharp on high-density
        // displays, while the label keeps the logical size.
        icon->setPixmap(appIcon.pixmap(QSize(iconSize, iconSize), devicePixelRatioF()));
        icon->setFixedSize(iconSize, iconSize);
        header->addWidget(icon);
    }
    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    auto* title = new QLabel(Localization::text("export.error.view.title", "Zedudizok Build Failed", "Error dialog title"), this);
    title->setObjectName(QStringLiteral("export.error.title"));
    QFont tf = title->font();
    tf.setPointSizeF(13);
    tf.setBold(true);
    title->setFont(tf);
    auto* subtitle = new QLabel(Localization::text("export.error.view.subtitle",
                                                   "An error occurred while creating your zedudizok."), this);
    subtitle->setObjectName(QStringLiteral("export.error.subtitle"));
    subtitle->setWordWrap(true);
    subtitle->setPalette(resultSecondaryPalette(subtitle->palette()));
    texts->addWidget(title);
    texts->addWidget(subtitle);
    header->addLayout(texts, 1);
    outer->addLayout(header);

    m_details = new QScrollArea(this);
    m_details->setObjectName(QStringLiteral("export.error.details"));
    m_details->setAccessibleName(Localization::text("export.error.details.a11y.label", "Error details"));
    // Resizable makes the text follow the box's width, which wrapping needs.
    m_details->setWidgetResizable(true);
    // Together with AdjustToContents below, the box can grow with its text up to 300 pixels and
    // scrolls from there.
    m_details->setMaximumHeight(300);
    m_details->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    // A folder name or path longer than the box is shortened in its middle
    // (Save Log and Get Support keep it whole), so the text wraps inside.
    auto* text = new FittedRunsLabel(errorMessage ? *errorMessage
                                                  : Localization::text("export.error.unknown",
                                                                       "An unknown error occurred"));
    text->setObjectName(QStringLiteral("export.error.message"));
    // Plain text, because Qt would otherwise guess the format and could read a message with angle
    // brackets as markup.
    text->setTextFormat(Qt::PlainText);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text->setMargin(10);
    QFont mono = MonospaceFont::font(QFont());
    mono.setPointSizeF(11);
    text->setFont(mono);
    text->setAutoFillBackground(true);
    text->setBackgroundRole(QPalette::Base);
    // The label was created without a parent; setWidget makes the scroll area its owner.
    m_details->setWidget(text);
    outer->addWidget(m_details);

    auto* bar = new QHBoxLayout;
    auto* cancel = new QPushButton(Localization::text("export.error.cancel", "Cancel"), this);
    cancel->setObjectName(QStringLiteral("export.error.cancel"));
    cancel->setToolTip(Localization::text("export.error.cancel.tooltip", "Close the error dialog"));
    cancel->setAccessibleName(Localization::text("export.error.cancel.a11y.label", "Cancel"));
    cancel->setAccessibleDescription(Localization::text("export.error.cancel.a11y.hint", "Closes this error dialog"));
    cancel->setShortcut(QKeySequence(Qt::Key_Escape));
    cancel->setAutoDefault(false);
    // The callbacks arrive as parameters and are gone when the constructor returns, so each
    // button's lambda holds its own copy.
    connect(cancel, &QPushButton::clicked, this, [onCancel] {
        if (onCancel)
            onCancel();
    });
    bar->addWidget(cancel);
    // Offered just when there is a recovered copy to show. The URL is unpacked into the lambda,
    // since the optional itself does not outlive the constructor.
    if (recoveredCopyURL) {
        auto* show = new QPushButton(Localization::text("contextmenu.show.in.finder", "Show in File Manager"), this);
        show->setObjectName(QStringLiteral("export.error.showRecovered"));
        show->setAutoDefault(false);
        connect(show, &QPushButton::clicked, this, [reveal, url = *recoveredCopyURL] {
            if (reveal)
                reveal({url});
        });
        bar->addWidget(show);
    }
    bar->addStretch(1);
    auto* save = new QPushButton(Localization::text("export.error.save", "Save Log"), this);
    save->setObjectName(QStringLiteral("export.error.save"));
    save->setToolTip(Localization::text("export.error.save.tooltip", "Save error log to a file"));
    save->setAccessibleName(Localization::text("export.error.save.a11y.label", "Save error log"));
    save->setAccessibleDescription(
        Localization::text("export.error.save.a11y.hint", "Saves the error log to a file on disk"));
    save->setAutoDefault(false);
    // Save Log is wired to onCopyDetails; what is saved and where is decided there, not in this
    // view.
    connect(save, &QPushButton::clicked, this, [onCopyDetails] {
        if (onCopyDetails)
            onCopyDetails();
    });
    bar->addWidget(save);
    auto* support = new QPushButton(Localization::text("export.error.support", "Get Support"), this);
    support->setObjectName(QStringLiteral("export.error.support"));
    support->setToolTip(Localization::text("export.error.support.tooltip", "Send error report to support"));
    support->setAccessibleName(Localization::text("export.error.support.a11y.label", "Get Support"));
    support->setAccessibleDescription(Localization::text("export.error.support.a11y.hint",
                                                         "Opens email to send error report to support team"));
    support->setDefault(true);
    support->setShortcut(QKeySequence(Qt::Key_Return));
    connect(support, &QPushButton::clicked, this, [onGetSupport] {
        if (onGetSupport)
            onGetSupport();
    });
    bar->addWidget(support);
    outer->addLayout(bar);

    new ContentSizeReporter(this, std::move(onSizeChange));
    // Passes the original optional, not the text of the box, so an unknown error is announced by
    // the title alone.
    ResultAnnouncement::schedule(this, announcementText(errorMessage));
}

// Builds title and message into one line, trimming both and skipping a blank part so that no stray
// separator appears. The message " Disk full " gives "Zedudizok Build Failed. Disk full".
QString ExportErrorView::announcementText(const std::optional<QString>& message)
{
    QStringList parts;
    const QString title = Localization::text("export.error.view.title", "Zedudizok Build Failed").trimmed();
    if (!title.isEmpty())
        parts << title;
    if (message && !message->trimmed().isEmpty())
        parts << message->trimmed();
    return parts.join(QStringLiteral(". "));
}
