#pragma once

// The Presets tab: one row of three cards (High Detail, Balanced, Space
// Saver). A card names its preset, says what it is for and carries a badge
// with the estimated output size, marked when the sources would be copied
// without re-encoding (bolt) or the output held to the source's bit rate
// (light bulb); the badge opens a popover with the reason and the output
// settings. A click on a card puts its preset in force and remembers it.

#include "model/ExportSettings.h"
#include "ui/export/ExportViewModel.h"
#include "ui/export/settings/SettingsPopover.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

class QLabel;
class SettingsPopover;

namespace PresetBadge {
// "~ " and the size text without its leading run of "≈", "~" and white space.
QString sizeBadgeText(const QString& sizeBadge);
} // namespace PresetBadge

// What one card shows, as the Presets tab computes it.
struct PresetCardContent {
    ExportSettings::Preset preset = ExportSettings::Preset::highDetail;
    QString title;
    QString subtitle;
    QString systemImage;
    QString sizeBadge;
    bool showPassthroughHint = false;
    bool showBitrateCappedHint = false;
    std::optional<ExportViewModel::PresetOutputSummary> outputParams;
    bool isSelected = false;
    QString accessibilityText;
};

// The badge: size text and hint icon in a capsule; a click toggles the popover.
class PresetBadgeButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit PresetBadgeButton(QWidget* parent = nullptr);

    void setContent(const PresetCardContent& content);
    // "bolt.fill", "lightbulb.fill" or empty.
    QString iconName() const;
    bool isPopoverShown() const;
    SettingsPopover* popover() const { return m_popover; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void togglePopover();

    PresetCardContent m_content;
    QPointer<SettingsPopover> m_popover;
    bool m_closedByOutsideClick = false;
};

class PresetCard : public QAbstractButton {
    Q_OBJECT
public:
    explicit PresetCard(QWidget* parent = nullptr);

    void setContent(const PresetCardContent& content);
    const PresetCardContent& content() const { return m_content; }
    PresetBadgeButton* badge() const { return m_badge; }
    bool isHovering() const { return m_hovering; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The sizes its own content asks for, before the row evens its cards.
    QSize ownSizeHint() const;
    QSize ownMinimumSizeHint() const;
    // The widths every card of its row takes at least (the row's widest).
    void setRowWidths(int minimum, int hint);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    PresetCardContent m_content;
    QLabel* m_title;
    QLabel* m_subtitle;
    PresetBadgeButton* m_badge;
    bool m_hovering = false;
    int m_rowMinimumWidth = 0;
    int m_rowHintWidth = 0;
};

class PresetsView : public QWidget {
    Q_OBJECT
public:
    explicit PresetsView(ExportViewModel* model, QWidget* parent = nullptr);

    QList<PresetCard*> cards() const { return m_cards; }
    // The content of the card of `preset` computed afresh from the model.
    PresetCardContent contentFor(ExportSettings::Preset preset) const;

public slots:
    void refresh();

protected:
    bool event(QEvent* event) override;

private:
    // Gives every card the width of the widest one's content, so the three
    // cards stand equal whatever the words of one of them.
    void evenCards();

    QPointer<ExportViewModel> m_model;
    QList<PresetCard*> m_cards;
};
