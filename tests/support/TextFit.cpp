#include "TextFit.h"

#include "MenuText.h"
#include "ui/components/WordFit.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTest>
#include <QTextDocumentFragment>
#include <QToolButton>

namespace TextFit {

namespace {

QString nameOf(const QWidget* w)
{
    return w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
}

bool shown(const QWidget* w, const QWidget* root)
{
    return w->isVisibleTo(root) && w->width() > 0 && w->height() > 0;
}

// The room a button's text needs. A push button's size hint has a least
// width of the style's (80 px in most), which a short text does not need:
// there the text, its icon and the style's margins count.
QSize textNeed(const QAbstractButton* button)
{
    const QSize hint = button->sizeHint();
    const auto* push = qobject_cast<const QPushButton*>(button);
    if (!push || push->menu())
        return hint;
    QStyleOptionButton option;
    option.initFrom(push);
    const QStyle* style = push->style();
    int width = push->fontMetrics().horizontalAdvance(withoutMnemonic(push->text()));
    if (!push->icon().isNull())
        width += push->iconSize().width() + 4;
    width += 2 * style->pixelMetric(QStyle::PM_ButtonMargin, &option, push)
             + 2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, push);
    return {qMin(hint.width(), width), hint.height()};
}

// The part of `w`, in its own coordinates, that its parents up to `root`
// leave in view. A scroll area's viewport cuts nothing: what lies past its
// edge scrolls into view.
QRect visiblePart(const QWidget* w, const QWidget* root)
{
    QRect visible = w->rect();
    for (const QWidget* p = w->parentWidget(); p && w != root; p = p->parentWidget()) {
        if (auto* area = qobject_cast<const QAbstractScrollArea*>(p->parentWidget()); area && area->viewport() == p)
            break;
        visible &= p->rect().translated(-w->mapTo(p, QPoint(0, 0)));
        if (p == root)
            break;
    }
    return visible;
}

// Where a label's text lies inside it: its needed size, placed by its alignment.
QRect textArea(const QLabel* label, QSize need)
{
    need = need.boundedTo(label->size());
    const Qt::Alignment a = QStyle::visualAlignment(label->layoutDirection(), label->alignment());
    const int x = a & Qt::AlignRight ? label->width() - need.width()
                  : a & Qt::AlignHCenter ? (label->width() - need.width()) / 2
                                         : 0;
    const int y = a & Qt::AlignBottom ? label->height() - need.height()
                  : a & Qt::AlignVCenter ? (label->height() - need.height()) / 2
                                         : 0;
    return {QPoint(x, y), need};
}

// A clip when the parents cut into `area` (more than a pixel).
bool cutByParents(const QWidget* w, const QWidget* root, QRect area, QList<Clip>& out, const QString& text)
{
    const QRect visible = visiblePart(w, root);
    if (visible.adjusted(-1, -1, 1, 1).contains(area))
        return false;
    out << Clip{nameOf(w) + QStringLiteral(" (cut by its window or a parent)"), text, area.size(), visible.size()};
    return true;
}

// The text a label shows, without its markup.
QString shownText(const QLabel* label)
{
    const bool rich = label->textFormat() == Qt::RichText
                      || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    return rich ? QTextDocumentFragment::fromHtml(label->text()).toPlainText() : label->text();
}

// A clip when a text that wraps in `room` pixels has a word wider than that:
// the word would break inside.
bool wordBreaks(const QWidget* w, const QString& text, int room, QList<Clip>& out)
{
    const int widest = WordFit::widestUnbreakable(text, w->font());
    if (widest <= room + 1)
        return false;
    out << Clip{nameOf(w) + QStringLiteral(" (a word breaks inside)"), text, QSize(widest, w->height()),
                QSize(room, w->height())};
    return true;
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
        if (auto* label = qobject_cast<QLabel*>(w)) {
            if (label->text().isEmpty() || !label->pixmap().isNull())
                continue;
            if (label->wordWrap()) {
                const int need = label->heightForWidth(label->width());
                if (wordBreaks(label, shownText(label), label->contentsRect().width() - 2 * label->margin(), out))
                    continue;
                if (need > label->height() + 1)
                    out << Clip{nameOf(w), label->text(), QSize(label->width(), need), label->size()};
                else
                    cutByParents(w, root, textArea(label, QSize(label->width(), need)), out, label->text());
            } else if (label->sizeHint().width() > label->width() + 1 || label->sizeHint().height() > label->height() + 1) {
                out << Clip{nameOf(w), label->text(), label->sizeHint(), label->size()};
            } else {
                cutByParents(w, root, textArea(label, label->sizeHint()), out, label->text());
            }
            continue;
        }
        if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            if (button->text().isEmpty())
                continue;
            // A tool button showing only its icon has no text to cut.
            if (auto* tool = qobject_cast<QToolButton*>(w); tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly)
                continue;
            // A button that wraps its text is cut off only when it is shorter
            // than its lines need.
            if (button->hasHeightForWidth()) {
                const int need = button->heightForWidth(button->width());
                // Its room for text: its width less what its size hint adds to the text.
                const QString text = withoutMnemonic(button->text());
                const int padding = button->sizeHint().width() - button->fontMetrics().horizontalAdvance(text);
                if (wordBreaks(button, text, button->width() - padding, out))
                    continue;
                if (need > button->height() + 1)
                    out << Clip{nameOf(w), button->text(), QSize(button->width(), need), button->size()};
                else
                    cutByParents(w, root, button->rect(), out, button->text());
                continue;
            }
            const QSize need = textNeed(button);
            if (need.width() > button->width() + 1)
                out << Clip{nameOf(w), button->text(), need, button->size()};
            else
                cutByParents(w, root, button->rect(), out, button->text());
            continue;
        }
        if (auto* group = qobject_cast<QGroupBox*>(w)) {
            if (group->title().isEmpty())
                continue;
            if (group->minimumSizeHint().width() > group->width() + 1)
                out << Clip{nameOf(w), group->title(), group->minimumSizeHint(), group->size()};
            else
                cutByParents(w, root, QRect(0, 0, group->minimumSizeHint().width(), group->fontMetrics().height()),
                             out, group->title());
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

namespace {

// What a settled window keeps from one check to the next: where each widget
// is, whether it shows, what it says and how big it asks to be.
QString layoutState(QWidget* window)
{
    QStringList state{QStringLiteral("%1x%2 min %3x%4")
                          .arg(window->width())
                          .arg(window->height())
                          .arg(window->minimumWidth())
                          .arg(window->minimumHeight())};
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (w->window() != window)
            continue;
        const QRect g = w->geometry();
        QString text;
        if (auto* label = qobject_cast<QLabel*>(w))
            text = label->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            text = button->text();
        state << QStringLiteral("%1 %2 %3,%4 %5x%6 %7 %8")
                     .arg(nameOf(w))
                     .arg(w->isVisible())
                     .arg(g.x())
                     .arg(g.y())
                     .arg(g.width())
                     .arg(g.height())
                     .arg(w->sizeHint().width())
                     .arg(text);
    }
    return state.join(QLatin1Char('\n'));
}

} // namespace

bool waitForLayout(QWidget* window, int timeoutMs)
{
    // A window closed and deleted while it settles has nothing left to wait for.
    const QPointer<QWidget> watched(window);
    QString last;
    int unchanged = 0;
    return QTest::qWaitFor(
        [&] {
            // Layout requests and queued calls first, then the window's own layout.
            QCoreApplication::sendPostedEvents();
            if (!watched)
                return true;
            if (QLayout* layout = window->layout())
                layout->activate();
            QCoreApplication::sendPostedEvents();
            if (!watched)
                return true;
            const QString now = layoutState(window);
            unchanged = now == last ? unchanged + 1 : 0;
            last = now;
            return unchanged >= 3;
        },
        timeoutMs);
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
