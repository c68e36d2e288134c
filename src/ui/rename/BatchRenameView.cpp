/*
 * Lays out the batch rename screen, with the current mode's settings above the before-and-after
 * list and the footer buttons, and keeps it in step with a BatchRenameState. The sections write to
 * the state through its bindings; its signals come back here to refresh the rows, the buttons or
 * the mode's sections. A mode change replaces the sections, while a language change runs
 * `buildControls` again. The footer passes its clicks on to the state, which does the committing.
 * The tabs are made here without a parent, for the window to place in its toolbar.
 */
#include "ui/rename/BatchRenameView.h"

#include "platform/Localization.h"
#include "ui/components/Mnemonics.h"
#include "ui/rename/BatchRenameModeSlots.h"
#include "ui/rename/BatchRenameTabsControl.h"
#include "ui/rename/PreviewList.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QString cancelTitle()
{
    return tr_text("batchrename.button.cancel", "Cancel");
}
QString applyTitle()
{
    return tr_text("batchrename.button.apply", "Apply");
}
QString applyAndCloseTitle()
{
    return tr_text("batchrename.button.done", "Apply & Close");
}

// The current mode's sections, scrolled sideways on a screen narrower than
// they are (1920x1080 at 2x leaves 960 points): as tall as the sections are
// at the width they get (the cheat sheets wrap into more rows when
// narrower), and the scroll bar's height more while it shows.
class SidewaysScroll : public QScrollArea {
public:
    // The area stretches the content to its own width, down to the content's least width; below
    // that the horizontal bar appears. The vertical bar is off, so the full height must come from
    // the size hints, and the Fixed policy makes the layout keep to them.
    SidewaysScroll(QWidget* content, QWidget* parent) : QScrollArea(parent)
    {
        setObjectName(QStringLiteral("batchrename.modeScroll"));
        setFrameShape(QFrame::NoFrame);
        setFocusPolicy(Qt::NoFocus);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        setWidgetResizable(true);
        setWidget(content);
    }

    QSize sizeHint() const override { return {widget()->sizeHint().width(), contentHeight() + barHeight()}; }
    // A least width of 0 lets the window go narrower than the sections, which then scroll instead
    // of holding it wide.
    QSize minimumSizeHint() const override { return {0, contentHeight() + barHeight()}; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const bool handled = QScrollArea::eventFilter(watched, event);
        // QScrollArea installs itself as event filter on its widget. A layout request there can
        // mean a new content height, so the surrounding layout is told to ask for this area's
        // hints again.
        if (watched == widget() && event->type() == QEvent::LayoutRequest)
            updateGeometry();
        return handled;
    }

    void resizeEvent(QResizeEvent* event) override
    {
        QScrollArea::resizeEvent(event);
        const bool cut = width() < widget()->minimumSizeHint().width();
        const int height = contentHeight();
        // The layout is told only of a change, so a resize that alters neither value does not set
        // off another layout pass. The stored height starts at -1, so the first resize counts as a
        // change.
        if (cut != m_cut || height != m_contentHeight) {
            m_cut = cut;
            m_contentHeight = height;
            updateGeometry();
        }
    }

private:
    int barHeight() const { return m_cut ? horizontalScrollBar()->sizeHint().height() : 0; }
    // The sections' height at the width they are laid out at: the area's,
    // or their least width where the area scrolls sideways (their hinted
    // width before the area has one).
    int contentHeight() const
    {
        QWidget* content = widget();
        const int least = content->minimumSizeHint().height();
        if (!content->hasHeightForWidth())
            return std::max(least, content->sizeHint().height());
        // With a least width of 900 and an area 800 wide, the content is laid out at 900 and
        // scrolls, so its height is asked for 900; in an area 1000 wide it is asked for 1000.
        const int laidOut = isVisible() ? std::max(width(), content->minimumSizeHint().width())
                                        : content->sizeHint().width();
        return std::max(least, content->heightForWidth(laidOut));
    }

    bool m_cut = false;
    int m_contentHeight = -1;
};

} // namespace

// Empties `layout` of its widgets without deleting them on the spot, because one of them may still
// be in the middle of the signal that led here. Taking them out of the widget tree at once keeps
// `findChildren` in `markLetters` and `focusFirstControl` from finding them. `m_retired` remembers
// them for the destructor, and entries already deleted are dropped first.
void BatchRenameView::retire(QLayout* layout)
{
    m_retired.removeAll(nullptr);
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
            m_retired << w;
        }
        // `takeAt` hands the item over to the caller; deleting it leaves its widget alone.
        delete item;
    }
}

int BatchRenameView::listHeightShowing(int rows) const
{
    return m_list->heightShowing(rows);
}

// Measures by trial: the list gets the minimum height for `rows` rows, the layout is asked for its
// least height, and the old minimum is put back. The first `invalidate` makes the layout count
// with the trial value, the second drops the sizes it cached from it.
int BatchRenameView::heightShowingRows(int rows)
{
    const int listHeight = listHeightShowing(rows);
    const int before = m_list->minimumHeight();
    m_list->setMinimumHeight(listHeight);
    layout()->invalidate();
    const int height = layout()->minimumSize().height();
    m_list->setMinimumHeight(before);
    layout()->invalidate();
    return height;
}

void BatchRenameView::letPreviewGiveWay(bool giveWay)
{
    // An explicit minimum above 0 replaces the list's own minimum size hint in the layout, even
    // when it is smaller, which is how the preview can shrink to one row. A minimum of 0 counts as
    // none set, so the hint applies again.
    m_list->setMinimumHeight(giveWay ? listHeightShowing(1) : 0);
    // The preview's layout takes its new minimum in now, so that the height
    // the screen needs is read with it (not at the next turn of the loop).
    QCoreApplication::sendPostedEvents(m_list->parentWidget(), QEvent::LayoutRequest);
}

QWidget* BatchRenameView::previewArea() const
{
    return m_list;
}

PreviewRowsModel* BatchRenameView::previewRows() const
{
    return m_list->rowsModel();
}

BatchRenameView::BatchRenameView(BatchRenameState* state, QWidget* parent)
    : QWidget(parent), m_state(state)
{
    setObjectName(QStringLiteral("batchrename.screen"));
    // The view takes ownership: as a child, the state is destroyed after the destructor's body has
    // run, so that body can still rely on it.
    m_state->setParent(this);
    setMinimumSize(735, 530);

    m_tabs = new BatchRenameTabsControl(m_state->modeTabIndexBinding(), m_updateCounter);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    // 1. The settings of the current mode, at their ideal height.
    m_modeContent = new QWidget;
    m_modeContent->setObjectName(QStringLiteral("batchrename.modeContent"));
    m_modeContent->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_modeLayout = new QVBoxLayout(m_modeContent);
    stack->addWidget(new SidewaysScroll(m_modeContent, this));

    // 2. The preview, taking the remaining height.
    auto* preview = new QWidget(this);
    preview->setObjectName(QStringLiteral("batchrename.preview"));
    auto* previewLayout = new QVBoxLayout(preview);
    const int side = style()->pixelMetric(QStyle::PM_LayoutLeftMargin);
    previewLayout->setContentsMargins(side, 1, side, 5);
    previewLayout->setSpacing(8);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(10, 0, 4, 0);
    header->setSpacing(12);
    m_previewTitle = new QLabel(preview);
    m_previewTitle->setObjectName(QStringLiteral("batchrename.preview.title"));
    m_previewTitle->setAccessibleDescription(QStringLiteral("header"));
    QFont titleFont = m_previewTitle->font();
    titleFont.setWeight(QFont::Medium);
    // One point smaller, but not below 8: 13 becomes 12 and 8.5 becomes 8. A font sized in pixels
    // reports -1 and also gets 8.
    titleFont.setPointSizeF(std::max(8.0, titleFont.pointSizeF() - 1));
    m_previewTitle->setFont(titleFont);
    header->addWidget(m_previewTitle);
    header->addStretch(1);
    m_aiHost = new QWidget(preview);
    m_aiHost->setObjectName(QStringLiteral("batchrename.aiButtonHost"));
    auto* aiLayout = new QHBoxLayout(m_aiHost);
    aiLayout->setContentsMargins(0, 0, 0, 0);
    header->addWidget(m_aiHost);
    previewLayout->addLayout(header);

    m_list = new PreviewListView(preview);
    m_list->setObjectName(QStringLiteral("batchrename.preview.list"));
    m_list->setFrameShape(QFrame::NoFrame);
    // The dots of the object name are escaped, or the style sheet would read them as class
    // selectors and the rule would not match.
    m_list->setStyleSheet(QStringLiteral("QListView#batchrename\\.preview\\.list { background: palette(base); "
                                         "border-radius: 12px; }"));
    m_list->viewport()->setAutoFillBackground(false);
    previewLayout->addWidget(m_list, 1);
    stack->addWidget(preview, 1);

    // 3. The footer.
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(20, 20, 20, 20);
    footer->setSpacing(12);
    m_cancel = new QPushButton(this);
    m_cancel->setObjectName(QStringLiteral("batchrename.button.cancel"));
    m_apply = new QPushButton(this);
    m_apply->setObjectName(QStringLiteral("batchrename.button.apply"));
    m_applyAndClose = new QPushButton(this);
    m_applyAndClose->setObjectName(QStringLiteral("batchrename.button.done"));
    m_applyAndClose->setDefault(true);
    // In a QDialog an auto-default button takes over the default role while it has the focus. With
    // this off, Apply & Close remains the default.
    for (QPushButton* b : {m_cancel, m_apply, m_applyAndClose})
        b->setAutoDefault(false);
    footer->addWidget(m_cancel);
    footer->addStretch(1);
    footer->addWidget(m_apply);
    footer->addWidget(m_applyAndClose);
    stack->addLayout(footer);

    connect(m_cancel, &QPushButton::clicked, this, [this] { cancel(); });
    connect(m_apply, &QPushButton::clicked, this, [this] { applyChanges(); });
    connect(m_applyAndClose, &QPushButton::clicked, this, [this] { applyAndClose(); });

    connect(m_state, &BatchRenameState::previewChanged, this, [this] {
        showRows();
        updateButtons();
    });
    connect(m_state, &BatchRenameState::renameModeChanged, this, [this] {
        m_tabs->refresh(m_updateCounter);
        rebuildModeContent();
        markLetters();
    });
    // `canApplyAndClose` also depends on the working titles, so the buttons are updated when these
    // change, not just with the rows.
    connect(m_state, &BatchRenameState::workingTitlesChanged, this, [this] { updateButtons(); });
    connect(&Localization::shared(), &Localization::languageChanged, this, [this] {
        ++m_updateCounter;
        buildControls();
    });

    buildControls();
    setTabOrder(m_cancel, m_apply);
    setTabOrder(m_apply, m_applyAndClose);
}

BatchRenameView::~BatchRenameView()
{
    // What was taken out and still waits for its deferred delete reads the
    // state through its bindings (a language switch retranslates it): it
    // goes now, before the state does.
    for (const QPointer<QWidget>& w : std::as_const(m_retired))
        delete w.data();
    if (m_tabs && !m_tabs->parent())
        delete m_tabs.data(); // no window took it
}

// The order matters: `retranslate` picks the footer's letters around those the tabs already carry,
// and `markLetters` then gives the new sections letters that neither uses. The buttons come last,
// since their enabled state decides a text that `retranslate` leaves out.
void BatchRenameView::buildControls()
{
    m_tabs->refresh(m_updateCounter);
    rebuildModeContent();
    rebuildAIButton();
    retranslate();
    markLetters();
    showRows();
    updateButtons();
}

void BatchRenameView::markLetters()
{
    // Not in its window yet: the window asks once the tabs are in its toolbar.
    QWidget* frame = window();
    if (!m_tabs || m_tabs->window() != frame)
        return;
    // The tabs' letters and the footer's are set with their texts.
    QSet<QChar> used;
    const QList<const QAbstractButton*> lettered{m_tabs->segment(0), m_tabs->segment(1), m_cancel, m_apply,
                                                 m_applyAndClose};
    for (const QAbstractButton* b : lettered)
        if (const QChar letter = Mnemonics::markedLetter(b->text()); !letter.isNull())
            used.insert(letter);
    // The sections' options and field labels, in the order they were made.
    QList<QWidget*> holders;
    QStringList texts;
    // Sections just made show a turn later: only those hidden on purpose are passed over.
    const auto hidden = [this](const QWidget* w) {
        // An option inside a hidden group counts as hidden too, so the walk climbs through the
        // parents and stops short of `m_modeContent` itself.
        for (; w && w != m_modeContent; w = w->parentWidget())
            if (w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide))
                return true;
        return false;
    };
    for (QWidget* w : m_modeContent->findChildren<QWidget*>()) {
        if (hidden(w))
            continue;
        // A label takes part only if it has a buddy, the control its letter moves the focus to.
        // Rich text is passed over because QLabel offers no mnemonics there.
        if (auto* box = qobject_cast<QCheckBox*>(w); box && !box->text().isEmpty()) {
            holders << w;
            // Earlier marks are stripped first, so that running this again on the same sections
            // starts from the bare text.
            texts << Mnemonics::plainText(box->text());
        } else if (auto* label = qobject_cast<QLabel*>(w);
                   label && label->buddy() && !label->text().isEmpty() && label->textFormat() != Qt::RichText) {
            holders << w;
            texts << Mnemonics::plainText(label->text());
        }
    }
    const QStringList marked = Mnemonics::marked(texts, used);
    // `marked` is read by the index of `holders`, so the two lists above must grow together. A
    // holder that is not a check box is a label, which makes the cast below valid.
    for (qsizetype i = 0; i < holders.size(); ++i) {
        if (auto* box = qobject_cast<QCheckBox*>(holders[i]))
            box->setText(marked[i]);
        else
            static_cast<QLabel*>(holders[i])->setText(marked[i]);
    }
}

// The old sections leave the layout before the new host enters it. A factory that returns null
// leaves an empty host.
void BatchRenameView::rebuildModeContent()
{
    retire(m_modeLayout);
    const bool basic = m_state->renameMode() == Mode::basic;
    auto* host = new QWidget(m_modeContent);
    host->setObjectName(basic ? QStringLiteral("batchrename.basicHost") : QStringLiteral("batchrename.regexHost"));
    auto* row = new QHBoxLayout(host);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    row->setAlignment(Qt::AlignTop);
    QWidget* content = basic ? BatchRenameModeSlots::makeBasicModeContent(*m_state, host)
                             : BatchRenameModeSlots::makeRegexModeContent(*m_state, host);
    if (content)
        row->addWidget(content);
    m_modeLayout->addWidget(host);
    m_modeContent->updateGeometry();
}

void BatchRenameView::rebuildAIButton()
{
    QLayout* layout = m_aiHost->layout();
    retire(layout);
    if (QWidget* button = BatchRenameModeSlots::makeEnhanceWithAIButton(*m_state, m_aiHost))
        layout->addWidget(button);
}

void BatchRenameView::retranslate()
{
    m_previewTitle->setText(QStringLiteral("3. ")
                            + tr_text("batchrename.preview.title", "Before & After", "Preview section title"));
    m_list->setAccessibleName(
        tr_text("batchrename.preview.list.label", "Preview of rename changes", "Accessibility label for preview list"));
    // Mnemonics unique in the window, around the letters of the tabs.
    QSet<QChar> used;
    for (int i = 0; i < 2; ++i)
        if (const QChar letter = Mnemonics::markedLetter(m_tabs->segment(i)->text()); !letter.isNull())
            used.insert(letter.toLower());
    const QStringList marked = Mnemonics::marked({cancelTitle(), applyTitle(), applyAndCloseTitle()}, used);
    m_cancel->setText(marked.at(0));
    m_apply->setText(marked.at(1));
    m_applyAndClose->setText(marked.at(2));
    m_cancel->setToolTip(tr_text("batchrename.button.cancel.tooltip", "Close without applying changes"));
    m_apply->setToolTip(tr_text("batchrename.button.apply.tooltip", "Apply changes and continue editing"));
    m_applyAndClose->setToolTip(tr_text("batchrename.button.done.tooltip", "Apply all changes and close window"));
    m_cancel->setAccessibleName(tr_text("batchrename.button.cancel.a11y.label", "Cancel"));
    m_apply->setAccessibleName(tr_text("batchrename.button.apply.a11y.label", "Apply"));
    m_applyAndClose->setAccessibleName(tr_text("batchrename.button.done.a11y.label", "Apply and Close"));
    // Apply & Close gets no description here: its wording depends on whether it is enabled, so
    // `updateButtons` sets it.
    m_cancel->setAccessibleDescription(
        tr_text("batchrename.button.cancel.hint", "Closes the window without applying changes"));
    m_apply->setAccessibleDescription(
        tr_text("batchrename.button.apply.hint", "Applies current changes to preview, allows further modifications"));
}

// The two buttons can differ: once an Apply has left working titles and nothing has changed since,
// Apply is disabled while Apply & Close stays enabled.
void BatchRenameView::updateButtons()
{
    m_apply->setEnabled(m_state->hasChanges());
    const bool canClose = m_state->canApplyAndClose();
    m_applyAndClose->setEnabled(canClose);
    m_applyAndClose->setAccessibleDescription(
        canClose ? tr_text("batchrename.button.done.hint", "Applies all changes and closes the window")
                 : tr_text("batchrename.button.done.disabled.hint", "Make changes to enable"));
}

void BatchRenameView::showRows()
{
    m_list->rowsModel()->setRows(m_state->previewRows(), m_state->usesCharacterDiff());
}

void BatchRenameView::cancel()
{
    m_state->cancel();
}

// The waiting variant is used so that a click made while a large batch's rows are still being
// computed commits those rows once they are shown.
void BatchRenameView::applyChanges()
{
    m_state->applyWhenReady();
}

void BatchRenameView::applyAndClose()
{
    m_state->applyAndCloseWhenReady();
}

// `isVisibleTo` asks whether a widget would show if this view did, so this also works before the
// window is on screen. The focus policy is tested by bit: StrongFocus (11) contains TabFocus (1),
// ClickFocus (2) does not. With no match, the current mode's tab gets the focus.
void BatchRenameView::focusFirstControl()
{
    for (QWidget* w : m_modeContent->findChildren<QWidget*>())
        if (w->isVisibleTo(this) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
            w->setFocus(Qt::OtherFocusReason);
            return;
        }
    m_tabs->segment(m_state->modeTabIndex())->setFocus(Qt::OtherFocusReason);
}

void BatchRenameView::disappear()
{
    m_state->disappear();
}

void BatchRenameView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A show event can come again, for instance when a minimised window is restored; the preview
    // is computed on the first one only.
    if (m_appeared)
        return;
    m_appeared = true;
    m_state->recomputePreview();
}

// A press that a child widget ignores travels up to its parents and ends here. Focus held in
// another window is left alone.
void BatchRenameView::mousePressEvent(QMouseEvent* event)
{
    // A click that no control takes ends editing in the focused field.
    if (QWidget* focus = QApplication::focusWidget(); focus && focus->window() == window())
        focus->clearFocus();
    QWidget::mousePressEvent(event);
}
