#pragma once

// Pieces the export window's screens share: the content-size report, the
// source-to-output box, the percentage of a fraction and the hidden Escape
// button of the result screens.

#include <QFrame>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QScrollArea;
class QWidget;

namespace ScreenParts {

// Truncates toward zero (0.999 gives 99); non-finite fractions give 0.
int percentOf(double fraction);
// "%d%%" filled.
QString percentText(int percent);

// The details joined with a no-break space, a bullet and a space.
QString joinedDetails(const QStringList& parts);

// Adds a button bound to Escape that is neither visible nor focusable nor
// reachable by assistive technology.
QPushButton* addHiddenCancelButton(QWidget* screen, std::function<void()> onActivate);

// A frameless scroll area without visible scroll bars over a content widget
// that follows its width (an empty name leaves the widget unnamed).
struct ScrollingContent {
    QScrollArea* scroll = nullptr;
    QWidget* content = nullptr;
};
ScrollingContent makeScrollingContent(QWidget* parent, const QString& scrollName, const QString& contentName);

} // namespace ScreenParts

// Reports the natural size of a screen's content (the full width it is given
// and the height its layout wants at that width) once when it is first shown
// and again on every change.
class ContentSizeReporter : public QObject {
    Q_OBJECT
public:
    ContentSizeReporter(QWidget* content, std::function<void(QSize)> onSizeChange);
    QSize measured() const;
    void report(bool evenIfUnchanged);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_content;
    std::function<void(QSize)> m_onSizeChange;
    std::optional<QSize> m_last;
    bool m_queued = false;
};

// The Source and Output rows of a progress screen: an icon, the heading and
// the values, on one line when they fit the width, else the format above the
// details, both aligned to the trailing edge.
class SourceOutputBox : public QFrame {
    Q_OBJECT
public:
    struct Row {
        QString format;
        QStringList details;
    };
    SourceOutputBox(const Row& source, const Row& output, QWidget* parent = nullptr);
    void setRows(const Row& source, const Row& output);
    // Whether the row's values are on two lines at the current width.
    bool isTwoLine(int row) const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct RowWidgets {
        QLabel* heading = nullptr;
        QLabel* values = nullptr;
        Row row;
        bool twoLines = false;
    };
    void layoutValues();
    RowWidgets m_rows[2];
};
