#include "TextFit.h"

#include <algorithm>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QToolButton>

namespace TextFit {

namespace {

QString nameOf(const QWidget* w)
{
    return w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
}

bool shown(const QWidget* w, const QWidget* root)
{
    return w->isVisibleTo(root);
}

// The size of the part of `w` that its ancestors up to `root` leave visible.
// Inside a scroll area's viewport the content scrolls, so the part scrolled
// out of view is not cut off: past a viewport, an axis its scroll bar can
// scroll is no longer clipped. A scroll area whose bar is always off hides
// what lies beyond its edge.
QSize visibleSize(const QWidget* w, const QWidget* root)
{
    QRect r = w->rect();
    bool clipX = true;
    bool clipY = true;
    const QWidget* current = w;
    while (current != root && current->parentWidget() && !current->isWindow() && (clipX || clipY)) {
        const QWidget* parent = current->parentWidget();
        r.translate(current->pos());
        if (const auto* area = qobject_cast<const QAbstractScrollArea*>(parent->parentWidget());
            area && area->viewport() == parent) {
            clipX = clipX && area->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff;
            clipY = clipY && area->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff;
        }
        const QRect bounds = parent->rect();
        if (clipX) {
            r.setLeft(std::max(r.left(), bounds.left()));
            r.setRight(std::min(r.right(), bounds.right()));
        }
        if (clipY) {
            r.setTop(std::max(r.top(), bounds.top()));
            r.setBottom(std::min(r.bottom(), bounds.bottom()));
        }
        current = parent;
    }
    return QSize(std::max(0, r.width()), std::max(0, r.height()));
}

// A widget given no room at all by its layout (not one fixed at zero by design).
bool squeezedAway(const QWidget* w, const QSize& have)
{
    return (have.width() <= 0 && w->maximumWidth() > 0) || (have.height() <= 0 && w->maximumHeight() > 0);
}

} // namespace

QList<Clip> clipped(QWidget* root, const QStringList& elidedOnPurpose)
{
    QList<Clip> out;
    if (!root)
        return out;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* w : widgets) {
        if (!shown(w, root) || elidedOnPurpose.contains(w->objectName()))
            continue;
        const QSize have = visibleSize(w, root);
        if (auto* label = qobject_cast<QLabel*>(w)) {
            if (label->text().isEmpty() || !label->pixmap().isNull())
                continue;
            if (squeezedAway(w, have)) {
                out << Clip{nameOf(w), label->text(), label->sizeHint(), have};
            } else if (label->wordWrap()) {
                const int need = label->heightForWidth(label->width());
                if (need > have.height() + 1 || (label->width() > have.width() + 1))
                    out << Clip{nameOf(w), label->text(), QSize(label->width(), need), have};
            } else if (label->sizeHint().width() > have.width() + 1 || label->sizeHint().height() > have.height() + 1) {
                out << Clip{nameOf(w), label->text(), label->sizeHint(), have};
            }
            continue;
        }
        if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            if (button->text().isEmpty())
                continue;
            // A tool button showing only its icon has no text to cut.
            if (auto* tool = qobject_cast<QToolButton*>(w); tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly)
                continue;
            const QSize hint = button->sizeHint();
            if (squeezedAway(w, have) || hint.width() > have.width() + 1 || have.height() + 1 < button->height())
                out << Clip{nameOf(w), button->text(), hint, have};
            continue;
        }
        if (auto* group = qobject_cast<QGroupBox*>(w)) {
            if (!group->title().isEmpty()
                && (squeezedAway(w, have) || group->minimumSizeHint().width() > have.width() + 1))
                out << Clip{nameOf(w), group->title(), group->minimumSizeHint(), have};
            continue;
        }
        if (auto* tabs = qobject_cast<QTabBar*>(w)) {
            // A tab's text with the frame's padding on both sides.
            for (int i = 0; i < tabs->count(); ++i) {
                const QString text = QString(tabs->tabText(i)).remove(QLatin1Char('&'));
                const QSize need(tabs->fontMetrics().horizontalAdvance(text) + 12, tabs->tabRect(i).height());
                if (tabs->isTabVisible(i) && need.width() > tabs->tabRect(i).width())
                    out << Clip{nameOf(w), text, need, tabs->tabRect(i).size()};
            }
            continue;
        }
    }
    return out;
}

QString describe(const QList<Clip>& clips)
{
    QStringList lines;
    for (const Clip& c : clips)
        lines << QStringLiteral("%1 \"%2\": needs %3x%4, has %5x%6")
                     .arg(c.widget, c.text.left(60))
                     .arg(c.need.width())
                     .arg(c.need.height())
                     .arg(c.have.width())
                     .arg(c.have.height());
    return lines.join(QLatin1Char('\n'));
}

bool menuBarOverflows(QMenuBar* bar)
{
    if (!bar)
        return false;
    for (QToolButton* b : bar->findChildren<QToolButton*>())
        if (b->objectName() == QLatin1String("qt_menubar_ext_button") && b->isVisibleTo(bar))
            return true;
    return false;
}

} // namespace TextFit
