#pragma once

#include "titles/AIChapterEnhancer.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <optional>

#include "ui/rename/regex/RenameInfoPopover.h"
class SpinnerGlyphView;

// A one-line label that shortens its text in the middle; the full text is its tooltip.
class MiddleElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit MiddleElidedLabel(QWidget* parent = nullptr);
    void setFullText(const QString& text);
    QString fullText() const { return m_fullText; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();
    QString m_fullText;
};

// The Enhance with AI control of the preview header: the last failure, the
// button that starts the screen's AI pass, and an info button whose popover
// says why the feature can or cannot be used. The availability of the
// language model is read when the control shows and when the application
// becomes active again; this build has no model, so the button stays
// disabled and says so.
class EnhanceWithAIButton : public QWidget {
    Q_OBJECT
public:
    // The text of the info popover for one state.
    struct InfoContent {
        QString title;
        QString body;
    };

    EnhanceWithAIButton(bool isRunning, std::optional<QString> errorMessage,
                        std::optional<QString> overrideDisabledReason, std::function<void()> action,
                        QWidget* parent = nullptr);

    // The screen's inputs, given again on every change.
    void setRunning(bool running);
    void setErrorMessage(const std::optional<QString>& message);
    void setOverrideDisabledReason(const std::optional<QString>& reason);
    void setAction(std::function<void()> action);

    // Where the availability is read; the title engine's by default.
    void setAvailabilityProvider(std::function<AIEnhanceAvailability()> provider);
    void refreshAvailability();
    AIEnhanceAvailability cachedAvailability() const { return m_cachedAvailability; }

    bool isReady() const;
    InfoContent infoContent() const;
    static InfoContent infoContentFor(AIEnhanceAvailability availability, const std::optional<QString>& overrideReason);
    static QString readyTooltip();
    static QString experimentalNote();

    QPushButton* mainButton() const { return m_button; }
    QToolButton* infoButton() const { return m_infoButton; }
    QWidget* errorLine() const { return m_errorLine; }
    MiddleElidedLabel* errorLabel() const { return m_errorLabel; }
    QLabel* buttonLabel() const { return m_buttonLabel; }
    SpinnerGlyphView* spinner() const { return m_spinner; }
    RenameInfoPopover* popover() const { return m_popover; }
    bool isShowingInfo() const;
    // The value a screen reader reads for the button: "In progress" while running.
    QString accessibleValue() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void openInfo();
    void applyState();
    void retranslate();

    bool m_isRunning = false;
    std::optional<QString> m_errorMessage;
    std::optional<QString> m_overrideDisabledReason;
    std::function<void()> m_action;
    std::function<AIEnhanceAvailability()> m_availabilityProvider;
    AIEnhanceAvailability m_cachedAvailability = AIEnhanceAvailability::unknown;

    QWidget* m_errorLine = nullptr;
    MiddleElidedLabel* m_errorLabel = nullptr;
    QPushButton* m_button = nullptr;
    QLabel* m_iconLabel = nullptr;
    SpinnerGlyphView* m_spinner = nullptr;
    QLabel* m_buttonLabel = nullptr;
    QToolButton* m_infoButton = nullptr;
    QPointer<RenameInfoPopover> m_popover;
};
