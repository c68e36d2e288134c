#pragma once

#include "titles/ChapterFormatTemplate.h"
#include "ui/components/MinimalistDropdowns.h"

#include <QAbstractButton>
#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QMimeData;

// One variable of the palette: a small grey pill with the variable's name. A
// press that moves at most 3 px is a click and hands the variable to
// `onAddVariable`; one that moves further starts a drag of the variable's
// stored form under "com.tolvane.formatvariable" and inserts nothing itself.
// Space also clicks it from the keyboard.
class DraggableVariableButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr double dragThreshold = 3;
    static constexpr int buttonHeight = 20;

    DraggableVariableButton(FormatVariable variable, std::function<void(const FormatVariable&)> onAddVariable,
                            QWidget* parent = nullptr);

    const FormatVariable& variable() const { return m_variable; }
    bool isDragging() const { return m_isDragging; }

    QSize sizeHint() const override { return m_size; }

    // Runs a drag of the given data from a button; the default runs QDrag.
    // Tests put their own runner in place.
    using DragRunner = std::function<void(DraggableVariableButton* source, QMimeData* data)>;
    static void setDragRunner(DragRunner runner);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void startDrag();
    QImage dragImage() const;

    FormatVariable m_variable;
    std::function<void(const FormatVariable&)> m_onAddVariable;
    std::optional<QPointF> m_mouseDownPoint;
    bool m_isDragging = false;
    QSize m_size;
};

// The buttons in one row, 8 px apart, on the row's bottom edge; it never
// wraps, and is never narrower than its buttons.
class VariableButtonsView : public QWidget {
    Q_OBJECT
public:
    VariableButtonsView(const QList<FormatVariable>& variables,
                        std::function<void(const FormatVariable&)> onAddVariable, QWidget* parent = nullptr);

    const QList<DraggableVariableButton*>& buttons() const { return m_buttons; }
    // The buttons' widths with 8 px between them, by the tallest button.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QList<DraggableVariableButton*> m_buttons;
};

// "Elements": the four variables of a template, in the order Title, Chapter
// Name, Chapter #, Chapter Count; the two numbering variables carry the
// current numbering settings. The row is made anew when the settings or the
// interface language change.
class VariablesPaletteView : public QWidget {
    Q_OBJECT
public:
    static constexpr int rowHeight = 22;

    VariablesPaletteView(Binding<NumberingConfig> numberingConfig,
                         std::function<void(const FormatVariable&)> onAddVariable, QWidget* parent = nullptr);

    // Makes the row anew when the numbering settings changed.
    void refresh();

    static QList<FormatVariable> paletteVariables(const NumberingConfig& config);
    VariableButtonsView* row() const { return m_row; }
    QLabel* title() const { return m_title; }

private:
    void rebuildRow();
    void retranslate();

    Binding<NumberingConfig> m_numberingConfig;
    std::function<void(const FormatVariable&)> m_onAddVariable;
    QLabel* m_title = nullptr;
    QWidget* m_rowHolder = nullptr;
    VariableButtonsView* m_row = nullptr;
    QString m_rowIdentity;
};
