/*
 * Lays out an error line, a button that runs the host's action and an info button with a popover
 * in one row. The running flag, the error, the override reason and the cached availability are the
 * shared state, and whatever changes one of them ends in applyState, which derives what is shown
 * and spoken from them. The tooltip of a blocked button and the popover take their text from the
 * same infoContentFor, so they give the same reason. The availability starts as unknown and is
 * first read when the control is shown. A small accessibility interface passes the button's
 * running state on to screen readers.
 */
#include "ui/rename/regex/EnhanceWithAIButton.h"

#include "platform/Localization.h"
#include "ui/components/GlyphSpinner.h"
#include "ui/components/Symbols.h"
#include "ui/rename/regex/RenameInfoPopover.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

namespace {

// Reads the button's spoken value from its "accessibleValue" property.
class AIButtonAccessible : public QAccessibleWidget {
public:
    explicit AIButtonAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Button) {}
    // Name, description and the other texts come from the base class, which takes them from the
    // widget.
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return widget()->property("accessibleValue").toString();
        return QAccessibleWidget::text(t);
    }
};

// Qt asks the installed factories about objects of many kinds, so this one answers only for a
// widget with this exact object name; null lets Qt go on to its other factories. The name must
// match the one set in the constructor, or the spoken value is lost.
QAccessibleInterface* aiButtonAccessibleFactory(const QString&, QObject* object)
{
    if (object && object->isWidgetType() && object->objectName() == QLatin1String("batchrename.button.enhanceWithAI"))
        return new AIButtonAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

// Four-pointed sparkles, drawn in the text colour.
QPixmap aiSparklesPixmap(const QColor& color, qreal ratio)
{
    // The side in logical pixels. At a ratio of 2 the bitmap is 28 by 28 device pixels, but the
    // painter still works in 14 by 14 coordinates.
    const int side = 14;
    QPixmap pixmap(QSize(side, side) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap has undefined content, so it is cleared before anything is painted.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Joins four tips with curves whose control point is the centre, which pulls the sides
    // inwards. Centre (5.5, 8) with radius 5.5 gives tips at (5.5, 2.5), (11, 8), (5.5, 13.5) and
    // (0, 8).
    auto star = [&](QPointF c, double r) {
        QPainterPath path;
        path.moveTo(c.x(), c.y() - r);
        path.quadTo(c, QPointF(c.x() + r, c.y()));
        path.quadTo(c, QPointF(c.x(), c.y() + r));
        path.quadTo(c, QPointF(c.x() - r, c.y()));
        path.quadTo(c, QPointF(c.x(), c.y() - r));
        painter.fillPath(path, color);
    };
    star(QPointF(5.5, 8), 5.5);
    // Spans x from 8 to 14, so its right tip just touches the edge of the pixmap.
    star(QPointF(11, 3.5), 3);
    return pixmap;
}

} // namespace

MiddleElidedLabel::MiddleElidedLabel(QWidget* parent) : QLabel(parent)
{
    // A preferred width, unlike a fixed one, lets the layout squeeze the label below its hint;
    // that is when the text gets shortened.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void MiddleElidedLabel::setFullText(const QString& text)
{
    m_fullText = text;
    setToolTip(text);
    setAccessibleName(text);
    updateGeometry();
    // Called directly as well, because a new text that leaves the width unchanged brings no resize
    // event.
    elide();
}

// Measures the full text, not the shown one. A hint taken from the shortened text would keep the
// label short even when there is room again.
QSize MiddleElidedLabel::sizeHint() const
{
    return QSize(fontMetrics().horizontalAdvance(m_fullText) + 2, fontMetrics().height());
}

// Leaves room for a letter on both sides of the ellipsis; a text narrower than that asks only for
// its own width.
QSize MiddleElidedLabel::minimumSizeHint() const
{
    return QSize(qMin(sizeHint().width(), fontMetrics().horizontalAdvance(QStringLiteral("M…M"))),
                 fontMetrics().height());
}

void MiddleElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    elide();
}

// Replaces only the shown text, so a wider label can show more of m_fullText again. Both size
// hints depend on m_fullText and the font alone, so the new text does not change them and cannot
// start a loop of resizing.
void MiddleElidedLabel::elide()
{
    setText(fontMetrics().elidedText(m_fullText, Qt::ElideMiddle, qMax(0, width())));
}

// Builds the widgets once and leaves their changing state to applyState, which touches nearly all
// of them and therefore has to come last. The availability provider is not called here.
EnhanceWithAIButton::EnhanceWithAIButton(bool isRunning, std::optional<QString> errorMessage,
                                         std::optional<QString> overrideDisabledReason, std::function<void()> action,
                                         QWidget* parent)
    : QWidget(parent), m_isRunning(isRunning), m_errorMessage(std::move(errorMessage)),
      m_overrideDisabledReason(std::move(overrideDisabledReason)), m_action(std::move(action)),
      m_availabilityProvider([] { return AIEnhanceAvailability::current(); })
{
    // A static local is initialised once, so the factory is installed with the first control and
    // not again for later ones.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(aiButtonAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);

    setObjectName(QStringLiteral("batchrename.enhanceWithAI"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addStretch(0); // the control keeps to the trailing edge of what it is given

    m_errorLine = new QWidget(this);
    m_errorLine->setObjectName(QStringLiteral("batchrename.ai.error"));
    auto* errorRow = new QHBoxLayout(m_errorLine);
    errorRow->setContentsMargins(0, 0, 0, 0);
    errorRow->setSpacing(4);
    auto* errorIcon = new QLabel(m_errorLine);
    errorIcon->setPixmap(
        Symbols::icon(Symbols::Symbol::WarningTriangleFill, QString(), QColor(255, 59, 48)).pixmap(QSize(12, 12)));
    m_errorLabel = new MiddleElidedLabel(m_errorLine);
    QFont caption = m_errorLabel->font();
    // The caption is 1.5 pt smaller than the label's font, but not below 7 pt: 9 pt gives 7.5, 8
    // pt gives 7. A font sized in pixels reports -1 and also ends at 7.
    caption.setPointSizeF(qMax(7.0, caption.pointSizeF() - 1.5));
    m_errorLabel->setFont(caption);
    errorRow->addWidget(errorIcon);
    errorRow->addWidget(m_errorLabel, 1);
    // With a stretch of 1 against the spacer's 0, a visible error line takes the spare width;
    // while it is hidden, the spacer takes it.
    row->addWidget(m_errorLine, 1);

    m_button = new QPushButton(this);
    m_button->setObjectName(QStringLiteral("batchrename.button.enhanceWithAI"));
    // In a dialog an auto-default button can be pressed by Enter from another field, which would
    // start the AI pass unasked.
    m_button->setAutoDefault(false);
    // The icon, spinner and text are child widgets, not the button's own icon and text, so
    // applyState has to set the button's size and accessible name itself.
    auto* content = new QHBoxLayout(m_button);
    content->setContentsMargins(10, 2, 10, 2);
    content->setSpacing(6);
    m_iconLabel = new QLabel(m_button);
    m_spinner = new SpinnerGlyphView(m_button);
    m_spinner->setFixedSize(14, 14);
    m_buttonLabel = new QLabel(m_button);
    m_buttonLabel->setObjectName(QStringLiteral("batchrename.button.enhanceWithAI.label"));
    // The children cover the button; passing mouse events through lets a press on the text or icon
    // reach it. The casts give the list one common pointer type.
    for (QWidget* w : {static_cast<QWidget*>(m_iconLabel), static_cast<QWidget*>(m_spinner),
                       static_cast<QWidget*>(m_buttonLabel)})
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
    content->addWidget(m_iconLabel);
    content->addWidget(m_spinner);
    content->addWidget(m_buttonLabel);
    row->addWidget(m_button);
    // Looks at m_action on each click, so setAction needs no new connection; an empty action does
    // nothing.
    connect(m_button, &QPushButton::clicked, this, [this] {
        if (m_action)
            m_action();
    });

    m_infoButton = new QToolButton(this);
    m_infoButton->setObjectName(QStringLiteral("batchrename.ai.infoButton"));
    m_infoButton->setAutoRaise(true);
    m_infoButton->setIcon(
        Symbols::icon(Symbols::Symbol::InfoCircle, QStringLiteral("help-about"), Symbols::secondary(palette())));
    m_infoButton->setIconSize(QSize(16, 16));
    m_infoButton->setFixedSize(28, 28);
    // Reachable with Tab, but a click does not take the focus from the field in use.
    m_infoButton->setFocusPolicy(Qt::TabFocus);
    row->addWidget(m_infoButton);
    connect(m_infoButton, &QToolButton::clicked, this, &EnhanceWithAIButton::openInfo);

    // Picks up an availability that changed while another application was in front.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            refreshAvailability();
    });
    connect(&Localization::shared(), &Localization::languageChanged, this, &EnhanceWithAIButton::retranslate);
    applyState();
}

// An error set earlier is only hidden during the run. It shows again when running ends, unless the
// host has cleared or replaced it.
void EnhanceWithAIButton::setRunning(bool running)
{
    m_isRunning = running;
    applyState();
}

void EnhanceWithAIButton::setErrorMessage(const std::optional<QString>& message)
{
    m_errorMessage = message;
    applyState();
}

// A reason blocks the button even when the model is available, and its text takes the place of the
// availability's explanation; nullopt lifts the block.
void EnhanceWithAIButton::setOverrideDisabledReason(const std::optional<QString>& reason)
{
    m_overrideDisabledReason = reason;
    applyState();
}

void EnhanceWithAIButton::setAction(std::function<void()> action)
{
    m_action = std::move(action);
}

// The cached availability stays as it is until the next refreshAvailability, so a provider set on
// a visible control shows no effect by itself.
void EnhanceWithAIButton::setAvailabilityProvider(std::function<AIEnhanceAvailability()> provider)
{
    m_availabilityProvider = std::move(provider);
}

void EnhanceWithAIButton::refreshAvailability()
{
    // Without a provider the availability counts as unknown, which keeps the button disabled.
    m_cachedAvailability = m_availabilityProvider ? m_availabilityProvider() : AIEnhanceAvailability::unknown;
    applyState();
}

void EnhanceWithAIButton::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refreshAvailability();
}

// Leaves out the running flag: during a run the feature still counts as ready, and applyState adds
// that check when it enables the button.
bool EnhanceWithAIButton::isReady() const
{
    return m_cachedAvailability == AIEnhanceAvailability::available && !m_overrideDisabledReason;
}

QString EnhanceWithAIButton::readyTooltip()
{
    return Localization::text("ai.enhance.tooltip",
                              "Normalize chapter titles with the on-device AI (preserves the source language).",
                              "Enhance with AI tooltip");
}

QString EnhanceWithAIButton::experimentalNote()
{
    return Localization::text("ai.enhance.info.experimental",
                              "Note: this feature is experimental and may occasionally produce incorrect results.",
                              "Experimental disclaimer shown in every AI info popover");
}

EnhanceWithAIButton::InfoContent EnhanceWithAIButton::infoContentFor(AIEnhanceAvailability availability,
                                                                     const std::optional<QString>& overrideReason)
{
    // Comes before the availability, because a book can be unsupported while the model itself is
    // available.
    if (overrideReason) {
        return {Localization::text("ai.enhance.info.title.languageUnsupported", "Not available for this book",
                                   "Info title: book/chapter language unsupported"),
                *overrideReason};
    }
    // The cases with their own text return from the switch; unknown, and a value without a case,
    // go on to the general text after it.
    switch (availability.value) {
    case AIEnhanceAvailability::available:
        return {
            Localization::text("ai.enhance.info.title.available", "Enhance with AI", "Info title: feature available"),
            Localization::text(
                "ai.enhance.info.body.available",
                "Normalizes chapter titles with an on-device language model \u2014 fixes capitalization, "
                "punctuation, dashes, and ampersands while preserving the source language. Everything runs "
                "on this computer; no data leaves it.\n\nWorks for chapters in English, German, "
                "French, Italian, Spanish, Portuguese, Japanese, Korean, and Simplified Chinese. The button is "
                "disabled for books in other languages.",
                "Info body: feature available")};
    case AIEnhanceAvailability::unsupportedOSVersion:
        return {Localization::text("ai.enhance.info.title.os", "System update required", "Info title: system too old"),
                Localization::text("ai.enhance.info.body.os",
                                   "Enhance with AI needs a newer on-device language model than this system has. "
                                   "Update the system to use this feature.",
                                   "Info body: system too old")};
    case AIEnhanceAvailability::appleIntelligenceDisabled:
        return {Localization::text("ai.enhance.info.title.intelligenceOff", "On-device AI is turned off",
                                   "Info title: on-device model disabled"),
                Localization::text("ai.enhance.info.body.intelligenceOff",
                                   "Enhance with AI runs on an on-device language model \u2014 everything stays on "
                                   "this computer, no data leaves it. Turn the on-device model on to use this "
                                   "feature.",
                                   "Info body: on-device model disabled")};
    case AIEnhanceAvailability::deviceNotEligible:
        // This build has no on-device language model at all.
        return {Localization::text("ai.enhance.info.title.deviceNotEligible", "Not available on this system",
                                   "Info title: system not eligible"),
                Localization::text("ai.enhance.info.body.deviceNotEligible",
                                   "This build has no on-device language model. Chapter titles are never sent "
                                   "anywhere; use the cleanup options and Title Case instead.",
                                   "Info body: system not eligible")};
    case AIEnhanceAvailability::modelNotReady:
        return {
            Localization::text("ai.enhance.info.title.notReady", "Model is preparing", "Info title: model warming up"),
            Localization::text("ai.enhance.info.body.notReady",
                               "The on-device language model is still downloading or warming up. Try again in a "
                               "few minutes.",
                               "Info body: model warming up")};
    case AIEnhanceAvailability::unknown:
        break;
    }
    return {Localization::text("ai.enhance.info.title.unknown", "Enhance with AI is unavailable",
                               "Info title: unknown availability"),
            Localization::text("ai.enhance.info.body.unknown",
                               "Tolvane couldn't determine why the on-device language model is unavailable right "
                               "now. Try restarting Tolvane.",
                               "Info body: unknown availability")};
}

EnhanceWithAIButton::InfoContent EnhanceWithAIButton::infoContent() const
{
    return infoContentFor(m_cachedAvailability, m_overrideDisabledReason);
}

// The pointer is null before the first openInfo, and becomes null again if the popover is
// destroyed.
bool EnhanceWithAIButton::isShowingInfo() const
{
    return m_popover && m_popover->isVisible();
}

// Reads the same property as the accessibility interface, so both give the same value.
QString EnhanceWithAIButton::accessibleValue() const
{
    return m_button->property("accessibleValue").toString();
}

// Makes the popover on first use, or again if it was destroyed. The content is set before showing,
// so no earlier text appears; a popover already open gets the new text and is not placed again.
void EnhanceWithAIButton::openInfo()
{
    if (!m_popover)
        m_popover = new RenameInfoPopover(this);
    const InfoContent info = infoContent();
    m_popover->setContent(info.title, info.body, experimentalNote());
    if (!m_popover->isVisible())
        m_popover->showUnder(m_infoButton);
}

void EnhanceWithAIButton::applyState()
{
    const InfoContent info = infoContent();
    const bool ready = isReady();

    // The error gives way to the spinner, so an old failure is not shown beside a new run.
    m_errorLine->setVisible(m_errorMessage.has_value() && !m_isRunning);
    m_errorLabel->setFullText(m_errorMessage.value_or(QString()));
    // Repeated on the whole line, so that the warning icon, which has no tooltip of its own, shows
    // the message too.
    m_errorLine->setToolTip(m_errorMessage.value_or(QString()));
    m_errorLine->setAccessibleName(m_errorMessage.value_or(QString()));

    m_spinner->setVisible(m_isRunning);
    m_iconLabel->setVisible(!m_isRunning);
    // Drawn anew on each pass, so a changed text colour or pixel ratio is taken up with the next
    // update.
    m_iconLabel->setPixmap(aiSparklesPixmap(m_button->palette().color(QPalette::ButtonText), devicePixelRatioF()));
    m_buttonLabel->setText(m_isRunning
                               ? Localization::text("ai.enhance.button.running", "Enhancing\u2026", "AI button: running state")
                               : Localization::text("ai.enhance.button.idle.beta", "Enhance with AI (beta)",
                                                    "AI button: idle label; '(beta)' is a stability indicator and may "
                                                    "be transliterated, kept in parentheses"));
    // With an available model, no override and a run in progress, ready is true but the button is
    // disabled, and its tooltip stays the ready one.
    m_button->setEnabled(ready && !m_isRunning);
    m_button->setToolTip(ready ? readyTooltip() : info.title);
    // The spoken name stays the same during a run and leaves out the beta mark; the progress is
    // told through the value below.
    m_button->setAccessibleName(
        Localization::text("ai.enhance.button.idle", "Enhance with AI", "Enhance with AI accessibility label"));
    m_button->setAccessibleDescription(ready ? readyTooltip() : info.title + QStringLiteral(". ") + info.body);
    const QString value = m_isRunning ? Localization::text("ai.enhance.a11y.runningValue", "In progress",
                                                           "VoiceOver value while AI enhancement is running")
                                      : QString();
    // applyState runs for many reasons, so only a real change is announced. The property is set
    // before the event because a screen reader may read it back at once. An unset property reads
    // as empty, so a first idle pass announces nothing.
    if (m_button->property("accessibleValue").toString() != value) {
        m_button->setProperty("accessibleValue", value);
        if (QAccessible::isActive()) {
            QAccessibleValueChangeEvent event(m_button, value);
            QAccessible::updateAccessibility(&event);
        }
    }
    // The button's own hint does not count the child widgets, so the width comes from the layout,
    // while the height is at least that of a normal button. This has to follow the label text and
    // the visibility changes, since hidden children take no room in the layout.
    m_button->setFixedSize(m_button->layout()->sizeHint().expandedTo(QSize(0, m_button->sizeHint().height())));

    m_infoButton->setAccessibleName(
        Localization::text("ai.enhance.info.button", "About Enhance with AI", "Info button accessibility label"));
    // An open popover follows the change, such as a new availability or language, without being
    // reopened.
    if (isShowingInfo())
        m_popover->setContent(info.title, info.body, experimentalNote());
}

// The translated texts are looked up in applyState, so running it again is enough.
void EnhanceWithAIButton::retranslate()
{
    applyState();
}
