#pragma once

#include <QFrame>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

class SortAsPopover;

// The small square button over the trailing end of the Title and Author
// fields. It shows whether the sort value is automatic or overridden and opens
// a popup in which the user types an override or resets to the automatic
// value. Commits happen on Return, when the popup's field loses focus and
// whenever the popup closes; typing alone commits nothing.
class SortAsControl : public QWidget {
    Q_OBJECT
public:
    enum class Kind { title, author };

    SortAsControl(Kind kind, QString autoValue, std::optional<QString> override,
                  std::function<void(const std::optional<QString>&)> onCommit, QWidget* parent = nullptr);
    ~SortAsControl() override;

    Kind kind() const { return m_kind; }
    const QString& autoValue() const { return m_autoValue; }
    const std::optional<QString>& overrideValue() const { return m_override; }
    void setAutoValue(const QString& value);
    void setOverride(const std::optional<QString>& value);
    void setDifferentiateWithoutColor(bool on);

    // A value to edit: an automatic value, or a stored override (empty counts).
    bool hasValue() const;
    // The stored override differs from the automatic value.
    bool isCustom() const;
    // The same test on an edit text (trimmed of spaces and tabs).
    bool isCustomText(const QString& text) const;

    // Opens the popup, seeded with the override or the automatic value.
    void open();
    SortAsPopover* popover() const { return m_popover; }

    // The glyph colour on the accent fill: black at 85 % on a light accent, else white.
    static QColor contrastColor(const QColor& accent);

    QSize sizeHint() const override { return {26, 22}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    friend class SortAsPopover;
    void commit(const QString& text);
    void refresh();
    void retranslate();

    Kind m_kind;
    QString m_autoValue;
    std::optional<QString> m_override;
    std::function<void(const std::optional<QString>&)> m_onCommit;
    bool m_differentiateWithoutColor = false;
    QPointer<SortAsPopover> m_popover;
};

// The popup of a sort-as control: header, caption, the edit field and a row
// with the state text and Reset.
class SortAsPopover : public QFrame {
    Q_OBJECT
public:
    explicit SortAsPopover(SortAsControl* control);

    QLineEdit* field() const { return m_field; }
    QLabel* stateLabel() const { return m_state; }
    QPushButton* resetButton() const { return m_reset; }
    void showBelow(QWidget* anchor);
    void retranslate();
    // The state text and Reset follow the edit text.
    void followText();

protected:
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    SortAsControl* m_control;
    QLabel* m_header;
    QLabel* m_caption;
    QLineEdit* m_field;
    QLabel* m_state;
    QPushButton* m_reset;
};
