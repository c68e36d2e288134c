#pragma once

#include "titles/BatchRenameOptions.h"
#include "ui/rename/basic/MinimalistPicker.h"

#include <QGroupBox>
#include <QList>

class QCheckBox;
class QLabel;

// "1. Chapter Name Cleanup": the toggles of the title cleanup operations and
// the capitalisation style. It edits the screen's options through a binding
// and keeps no copy; each toggle writes its own field only.
class CleanupOptionsView : public QGroupBox {
    Q_OBJECT
public:
    using CapitalizationPicker = MinimalistPicker<BatchRenameOptions::CapitalizationStyle>;

    explicit CleanupOptionsView(Binding<BatchRenameOptions> options, QWidget* parent = nullptr);

    // Reads the options again (after the host changed them).
    void refresh();

    // The toggles in row order; each one's objectName is its accessibility identifier.
    const QList<QCheckBox*>& toggles() const { return m_toggles; }
    QCheckBox* toggle(const QString& identifier) const;
    // The examples of rows 1 to 6, in row order.
    const QList<QLabel*>& examples() const { return m_examples; }
    CapitalizationPicker* capitalizationPicker() const { return m_picker; }

    // The styles the picker offers, in menu order ("Unchanged" is not among them).
    static QList<BatchRenameOptions::CapitalizationStyle> offeredStyles();

private:
    void retranslate();

    Binding<BatchRenameOptions> m_options;
    QList<QCheckBox*> m_toggles;
    QList<QLabel*> m_examples;
    CapitalizationPicker* m_picker = nullptr;
};
