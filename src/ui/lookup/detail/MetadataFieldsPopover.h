#pragma once

// The popover in which the user picks, field by field, which values of the
// selected result are applied: one row per field the result brings, with the
// book's current value (orange, minus) and the new one (green, plus), or the
// new value marked "(unchanged)"; Select All / Deselect All and Reset at its
// foot. It keeps nothing itself: every click assigns the enabled fields of
// the model it is given.

#include "lookup/LookupRecords.h"
#include "ui/lookup/detail/LookupPopover.h"

#include <QObject>
#include <QPointer>
#include <QSet>

class QCheckBox;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

// What the popover reads and writes of the lookup: the field differences of
// the selected result and the enabled fields (stored by the owner on every
// assignment). `changed` is sent whenever either may have changed.
class LookupFieldChoice : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QList<LookupFieldDiff> fieldDiffs() const = 0;
    virtual QSet<LookupMetadataField> enabledFields() const = 0;
    virtual void setEnabledFields(const QSet<LookupMetadataField>& fields) = 0;

signals:
    void changed();
};

// A choice over plain values.
class LookupFieldChoiceValues : public LookupFieldChoice {
    Q_OBJECT
public:
    using LookupFieldChoice::LookupFieldChoice;
    QList<LookupFieldDiff> fieldDiffs() const override { return m_diffs; }
    QSet<LookupMetadataField> enabledFields() const override { return m_enabled; }
    void setEnabledFields(const QSet<LookupMetadataField>& fields) override;
    void setFieldDiffs(const QList<LookupFieldDiff>& diffs);
    // Every assignment, in order.
    int assignmentCount() const { return m_assignments; }

private:
    QList<LookupFieldDiff> m_diffs;
    QSet<LookupMetadataField> m_enabled;
    int m_assignments = 0;
};

namespace MetadataFieldsText {
// Line feeds become spaces; past 200 characters, the first 200 and "…".
QString shownValue(const QString& value);
// "Deselect All" when every listed field is on (and some are listed), else "Select All".
bool allListedEnabled(const QList<LookupFieldDiff>& diffs, const QSet<LookupMetadataField>& enabled);
} // namespace MetadataFieldsText

class MetadataFieldsPopover : public LookupPopover {
    Q_OBJECT
public:
    static constexpr int minWidth = 320;
    static constexpr int maxWidth = 400;
    static constexpr int maxListHeight = 380;

    MetadataFieldsPopover(LookupFieldChoice* choice, QWidget* owner);

    QPushButton* toggleAllButton() const { return m_toggleAll; }
    QPushButton* resetButton() const { return m_reset; }
    // One row per listed field, in order ("lookup.fields.row.<raw field>").
    QList<QWidget*> rows() const { return m_rows; }
    QCheckBox* checkBox(LookupMetadataField field) const;
    QScrollArea* list() const { return m_scroll; }

    void toggleAll();
    void reset();

private:
    void rebuild();
    void refreshStates();

    QPointer<LookupFieldChoice> m_choice;
    QList<LookupFieldDiff> m_diffs;
    QWidget* m_body;
    QVBoxLayout* m_bodyLayout;
    QScrollArea* m_scroll;
    QWidget* m_empty;
    QList<QWidget*> m_rows;
    QHash<LookupMetadataField, QCheckBox*> m_boxes;
    QPushButton* m_toggleAll;
    QPushButton* m_reset;
};
