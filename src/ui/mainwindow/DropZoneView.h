#pragma once

#include "ui/mainwindow/PerCornerRoundedRectangle.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

class AppearancePrefs;
class ImportCoordinator;
class QLabel;
class QProgressBar;
class QPushButton;
class QShortcut;
class QVariantAnimation;
class QVBoxLayout;
class DropZoneIcon;

// What the drop zone shows; its creator sets it again whenever the import's
// state changes.
struct DropZoneInputs {
    bool importing = false;
    // Files finished and files in total of the running import.
    std::optional<std::pair<int, int>> progress;
    // Present while the soundtrack of a video is being extracted.
    std::optional<QString> statusText;
    // Completed fraction of the extraction; absent for a bar without a known end.
    std::optional<double> fraction;
    bool minimalMode = false;
    bool drawsChrome = true;

    // The inputs the chapter column passes while an import coordinator runs
    // the import (fraction only when above 0).
    static DropZoneInputs fromImporter(const ImportCoordinator& importer, bool drawsChrome);

    bool operator==(const DropZoneInputs&) const = default;
};

// The import area of the main window's chapter column: an invitation to drop
// audio files or a folder with a Browse… button, or, while an import runs, an
// animated ring, a progress bar with its caption and a Cancel button. It
// accepts no drops itself: its creator handles drops and tells it whether a
// drag hovers over it (setTargeted). A click on the zone, the process-wide
// wiggle request and its first appearance in a run wiggle the download icon.
class DropZoneView : public QWidget {
    Q_OBJECT
public:
    enum class State { ReadyFull, ReadyMinimal, Counting, ImportingWithoutCount, Extracting };

    static constexpr double fixedTopCorner = 9;
    static constexpr double bottomCorner = 15;

    // `onCancel` empty: Cancel is shown disabled.
    DropZoneView(std::function<void()> browseTapped, double padding, DropZoneInputs inputs,
                 std::function<void()> onCancel, QWidget* parent = nullptr, AppearancePrefs* appearance = nullptr);
    ~DropZoneView() override;

    const DropZoneInputs& inputs() const { return m_inputs; }
    void setInputs(const DropZoneInputs& inputs);
    void setOnCancel(std::function<void()> onCancel);
    bool isTargeted() const { return m_targeted; }
    void setTargeted(bool targeted);
    double padding() const { return m_padding; }

    static State stateFor(const DropZoneInputs& inputs);
    State state() const { return stateFor(m_inputs); }

    // The outline of the chrome (inside the padding) and the click area (the
    // whole frame).
    BottomRoundedRectangle outlineShape() const;
    QRectF chromeRect() const;
    bool clickAreaContains(const QPointF& point) const;

    // Wiggles every drop zone on screen that is not importing.
    static void postWiggle();
    // Whether a zone of this run has scheduled its appearance wiggle.
    static bool didWiggleOnAppear();
    static void resetDidWiggleOnAppearForTesting();

    bool wiggleDownloadIcon() const { return m_wiggleDownloadIcon; }
    int wiggleCount() const { return m_wiggleCount; }
    // Runs a wiggle trigger: flips the flag unless an import runs.
    void triggerWiggle();

    // Parts, for tests and the chapter column.
    QLabel* titleLabel() const { return m_title; }
    QLabel* subtitleLabel() const { return m_subtitle; }
    QLabel* formatsLabel() const { return m_formats; }
    QLabel* captionLabel() const { return m_caption; }
    QPushButton* browseButton() const { return m_browse; }
    QPushButton* cancelButton() const { return m_cancel; }
    QProgressBar* progressBar() const { return m_bar; }
    // The accessible value of the bar ("3 of 12", the extraction message, or empty).
    QString progressValueText() const { return m_barValue; }
    double borderOpacity() const { return m_borderOpacity; }
    double iconScale() const;
    // Whether the ring's or the wiggle's animation runs now.
    bool isRingAnimating() const;
    bool isWiggleAnimating() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void retranslate();
    void applyState();
    void flipWiggle();
    bool dark() const;

    std::function<void()> m_browseTapped;
    std::function<void()> m_onCancel;
    double m_padding;
    DropZoneInputs m_inputs;
    QPointer<AppearancePrefs> m_appearance;
    bool m_targeted = false;
    bool m_wiggleDownloadIcon = false;
    int m_wiggleCount = 0;
    double m_borderOpacity = 0;
    QString m_barValue;

    DropZoneIcon* m_icon = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    QPushButton* m_browse = nullptr;
    QLabel* m_formats = nullptr;
    QProgressBar* m_bar = nullptr;
    QLabel* m_caption = nullptr;
    QPushButton* m_cancel = nullptr;
    QShortcut* m_escape = nullptr;
    QVariantAnimation* m_borderFade = nullptr;
};
