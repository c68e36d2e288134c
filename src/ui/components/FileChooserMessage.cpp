#include "ui/components/FileChooserMessage.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QBoxLayout>

#include <algorithm>

QLabel* FileChooserMessage::show(QFileDialog* dialog, const QString& message)
{
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    auto* label = new QLabel(message, dialog);
    label->setObjectName(QStringLiteral("fileChooser.message"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    auto* grid = qobject_cast<QGridLayout*>(dialog->layout());
    if (!grid) {
        // Qt's chooser is laid out in a grid; any other layout gets the label on top.
        if (auto* box = qobject_cast<QBoxLayout*>(dialog->layout()))
            box->insertWidget(0, label);
        return label;
    }
    // Every row of the chooser moves down one, and the label takes the top
    // row across all columns.
    struct Placed {
        QLayoutItem* item;
        int row;
        int column;
        int rowSpan;
        int columnSpan;
    };
    QList<Placed> placed;
    while (grid->count() > 0) {
        Placed p {nullptr, 0, 0, 1, 1};
        grid->getItemPosition(0, &p.row, &p.column, &p.rowSpan, &p.columnSpan);
        p.item = grid->takeAt(0);
        placed << p;
    }
    const int rows = grid->rowCount();
    for (int row = rows - 1; row >= 0; --row) {
        grid->setRowStretch(row + 1, grid->rowStretch(row));
        grid->setRowMinimumHeight(row + 1, grid->rowMinimumHeight(row));
    }
    grid->setRowStretch(0, 0);
    grid->setRowMinimumHeight(0, 0);
    int columns = 1;
    for (const Placed& p : placed) {
        grid->addItem(p.item, p.row + 1, p.column, p.rowSpan, p.columnSpan);
        columns = std::max(columns, p.column + std::max(1, p.columnSpan));
    }
    grid->addWidget(label, 0, 0, 1, columns);
    return label;
}
