/*
 * Asks which audio track of a video to use, in a message box with a combo box fitted into its
 * layout. The box is first built without being shown, then run modally, and last the state of its
 * widgets is turned into a result. Combo box entries stand in the order of the streams, so
 * building and reading the answer need the same list. The Dialog must live until the answer is
 * read, because it owns the box and the box owns the widgets.
 */
#include "ui/import/VideoTrackPicker.h"

#include "platform/Localization.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>

namespace VideoTrackPicker {

Dialog build(const QString& fileName, const QList<VideoAudioStream>& streams, bool offerApplyToAll, QWidget* parent)
{
    Dialog dialog;
    dialog.box = std::make_unique<QMessageBox>(parent ? parent : QApplication::activeWindow());
    QMessageBox& box = *dialog.box;
    box.setIcon(QMessageBox::Information);
    box.setWindowModality(Qt::ApplicationModal);
    box.setText(Localization::text("video.picker.title", "Choose an audio track"));
    box.setInformativeText(Localization::text("video.picker.message",
                                              "“%@” has several audio tracks. Pick the one to use for the zedudizok.")
                               .replace(QStringLiteral("%@"), fileName));

    auto* popup = new QComboBox(&box);
    popup->setObjectName(QStringLiteral("video.picker.popup"));
    popup->setFixedWidth(260);
    popup->setAccessibleName(Localization::text("video.picker.popup.a11y", "Audio track"));
    // The first stream marked as default is preselected, else the first of the list: with marks on
    // indexes 1 and 2 it is 1. An empty list gives -1, which answer turns into no result.
    int selected = 0;
    bool foundDefault = false;
    for (qsizetype i = 0; i < streams.size(); ++i) {
        popup->addItem(streams[i].displayLabel());
        if (!foundDefault && streams[i].isDefault) {
            selected = int(i);
            foundDefault = true;
        }
    }
    popup->setCurrentIndex(streams.isEmpty() ? -1 : selected);
    dialog.popup = popup;

    if (offerApplyToAll) {
        // Created without a parent; setCheckBox passes its ownership to the box.
        auto* check = new QCheckBox(Localization::text("video.picker.applyall", "Apply to all remaining videos"));
        check->setObjectName(QStringLiteral("video.picker.applyall"));
        check->setChecked(false);
        box.setCheckBox(check);
        dialog.applyAll = check;
    }
    QPushButton* use = box.addButton(Localization::text("video.picker.use", "Use Track"), QMessageBox::AcceptRole);
    // pick recognises the accepted choice by this object name, so both strings must stay equal.
    use->setObjectName(QStringLiteral("video.picker.use"));
    QPushButton* cancel = box.addButton(Localization::text("alert.button.cancel", "Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("alert.button.cancel"));
    box.setDefaultButton(use);
    box.setEscapeButton(cancel);

    // The pop-up goes right below the texts, above the checkbox and the
    // buttons. The message box lays itself out again when its parts change,
    // so this is done last.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        QList<QWidget*> below;
        if (dialog.applyAll)
            below << dialog.applyAll;
        if (auto* buttonBox = box.findChild<QDialogButtonBox*>())
            below << buttonBox;
        struct Place {
            QWidget* widget;
            int row, column, rowSpan, columnSpan;
        };
        // Positions are noted before anything is removed; then the widgets are all taken out and
        // put back one row lower, so none shares a cell with the pop-up. With the checkbox in row
        // 2 and the buttons in row 3, firstRow is 2: the pop-up takes row 2 and the others move to
        // 3 and 4. If neither is in the grid, the pop-up gets a new row at the end.
        QList<Place> places;
        int firstRow = grid->rowCount();
        for (QWidget* w : below) {
            const int at = grid->indexOf(w);
            if (at < 0)
                continue;
            Place p{w, 0, 0, 0, 0};
            grid->getItemPosition(at, &p.row, &p.column, &p.rowSpan, &p.columnSpan);
            places << p;
            firstRow = std::min(firstRow, p.row);
        }
        for (const Place& p : places)
            grid->removeWidget(p.widget);
        grid->addWidget(popup, firstRow, 1, 1, std::max(1, grid->columnCount() - 1), Qt::AlignLeft);
        for (const Place& p : places)
            grid->addWidget(p.widget, p.row + 1, p.column, p.rowSpan, p.columnSpan);
    }
    return dialog;
}

std::optional<Result> answer(const Dialog& dialog, const QList<VideoAudioStream>& streams, bool usedTrack)
{
    if (!usedTrack || !dialog.popup)
        return std::nullopt;
    const int index = dialog.popup->currentIndex();
    // Covers the -1 of an empty list and an index beyond a list shorter than the one the box was
    // built from.
    if (index < 0 || index >= streams.size())
        return std::nullopt;
    return Result{streams[index], dialog.applyAll && dialog.applyAll->isChecked()};
}

std::optional<Result> pick(const QString& fileName, const QList<VideoAudioStream>& streams, bool offerApplyToAll)
{
    Dialog dialog = build(fileName, streams, offerApplyToAll);
    dialog.box->exec();
    const auto* clicked = dialog.box->clickedButton();
    const bool used = clicked && clicked->objectName() == QLatin1String("video.picker.use");
    return answer(dialog, streams, used);
}

} // namespace VideoTrackPicker
