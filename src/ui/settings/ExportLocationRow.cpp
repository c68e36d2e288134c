/*
 * Shows and edits the folder that exports go to by default. The view model reads the stored folder
 * through the settings service, caches its path and a flag, and announces each reading with
 * changed(); the row answers that signal by rewriting its label, path field and buttons. A click
 * on the choose button runs a folder panel, stores the result and reads it back, so the widgets
 * show what the service resolves and not what the panel returned. The clear button takes the same
 * route after removing the stored folder.
 */
#include "ui/settings/ExportLocationRow.h"

#include "model/AppSettingsService.h"
#include "platform/AppearancePrefs.h"
#include "platform/Localization.h"
#include "ui/components/MonospaceFont.h"
#include "ui/components/Symbols.h"
#include "ui/settings/SettingsLayout.h"

#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyle>
#include <QToolButton>

namespace export_location_detail {

// A one-line label that cuts its text at the start, so the end of a path stays.
class HeadElidedLabel : public QLabel {
public:
    using QLabel::QLabel;

    // The uncut text is kept apart because refit() overwrites the QLabel's own text with the cut
    // form; cutting again from that form would lose more of the path at every resize.
    void setFullText(const QString& text)
    {
        m_full = text;
        // The size hints are measured from m_full, so the layout has to ask again. refit() still
        // follows, because a resize event comes only if the layout really changes the label's
        // size.
        updateGeometry();
        refit();
    }
    QString fullText() const { return m_full; }
    // A path gives way from its head; a sentence ("Always ask") stays whole.
    void setElides(bool elides)
    {
        m_elides = elides;
        updateGeometry();
        refit();
    }
    // While eliding, the field may shrink to the width of "…/" plus 20 pixels, however long the
    // path is. Otherwise the minimum is the full width, which asks the layout not to squeeze the
    // sentence.
    QSize minimumSizeHint() const override
    {
        if (!m_elides)
            return sizeHint();
        return {fontMetrics().horizontalAdvance(QStringLiteral("…/")) + 20, QLabel::minimumSizeHint().height()};
    }
    // Measured from the full text and not the shown one: a hint taken from cut text would shrink
    // along with it, and the label would not ask for its width back.
    QSize sizeHint() const override
    {
        return {fontMetrics().horizontalAdvance(m_full) + 4, QLabel::sizeHint().height()};
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        refit();
    }

private:
    // Text that fits comes back from elidedText() unchanged, so a widened label regains its whole
    // path. max() guards against margins wider than the label, which would give a negative width.
    void refit() { setText(fontMetrics().elidedText(m_full, Qt::ElideLeft, std::max(0, contentsRect().width()))); }

    QString m_full;
    // Changes only the minimum width; refit() cuts in either mode once the text does not fit.
    bool m_elides = true;
};

} // namespace export_location_detail

using export_location_detail::HeadElidedLabel;

// ------------------------------------------------------------ model

ExportLocationViewModel::ExportLocationViewModel(AppSettingsService& settings, QObject* parent)
    : QObject(parent), m_settings(settings)
{
    refresh();
}

// Flag and path change together, so displayPath() is empty while hasCustomLocation() is false. The
// signal is sent even if nothing differs from the last reading.
void ExportLocationViewModel::refresh()
{
    if (const auto folder = m_settings.resolveExportSaveLocation()) {
        m_displayPath = folder->toLocalFile();
        m_hasCustomLocation = true;
    } else {
        m_displayPath.clear();
        m_hasCustomLocation = false;
    }
    emit changed();
}

QString ExportLocationViewModel::abbreviatingHome(const QString& path, const QString& home)
{
    QString prefix = home;
    // Trailing slashes go, so "/home/user/" and "/home/user" act alike; the size test stops at one
    // character and leaves a lone "/" for the next check.
    while (prefix.size() > 1 && prefix.endsWith(QLatin1Char('/')))
        prefix.chop(1);
    // With an empty home every absolute path would pass the prefix test below, "/data" becoming
    // "~/data"; with "/" the root itself would turn into "~".
    if (prefix.isEmpty() || prefix == QLatin1String("/"))
        return path;
    if (path == prefix)
        return QStringLiteral("~");
    // The added slash demands a whole folder name: for the home "/home/user", "/home/user2/a"
    // fails, while "/home/user/Books" loses its first 10 characters and becomes "~/Books".
    if (path.startsWith(prefix + QLatin1Char('/')))
        return QStringLiteral("~") + path.mid(prefix.size());
    return path;
}

QString ExportLocationViewModel::displayText() const
{
    if (!m_hasCustomLocation)
        return tr_text("settings.export.location.placeholder", "Always ask");
    return abbreviatingHome(m_displayPath, QDir::homePath());
}

// Leaving early, for a missing panel, a cancelled one or an empty path, keeps the stored folder
// and sends no signal.
void ExportLocationViewModel::chooseFolder(const FolderPanel& panel)
{
    if (!panel)
        return;
    const auto current = m_settings.resolveExportSaveLocation();
    const auto chosen = panel(current ? current->toLocalFile() : QString());
    if (!chosen || chosen->isEmpty())
        return;
    // Store first, then refresh: refresh() takes its state from the service, so the other order
    // would show the former folder.
    m_settings.saveExportSaveLocation(QUrl::fromLocalFile(*chosen));
    refresh();
}

void ExportLocationViewModel::clearLocation()
{
    m_settings.clearExportSaveLocation();
    refresh();
}

// ------------------------------------------------------------ row

ExportLocationRow::ExportLocationRow(AppSettingsService& settings, AppearancePrefs* appearance,
                                     std::function<std::optional<QString>(QWidget*, const QString&)> panel,
                                     QWidget* parent)
    : QWidget(parent), m_appearance(appearance ? appearance : &AppearancePrefs::shared())
{
    setObjectName(QStringLiteral("settings.row.exportLocation"));
    // The row owns the model as its QObject parent. The settings service is held by reference only
    // and has to outlive both.
    m_model = new ExportLocationViewModel(settings, this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);

    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("settings.export.location.label"));
    // A longer language's label takes a second line rather than the path's room.
    m_label->setWordWrap(true);
    row->addWidget(m_label);
    row->addSpacing(12);

    // m_path is declared as a plain QLabel, since the eliding class is known only in this source.
    // update() casts it back without a check, so no other kind of label may be put there.
    auto* path = new HeadElidedLabel(this);
    m_path = path;
    m_path->setObjectName(QStringLiteral("settings.export.location.path"));
    m_path->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_path->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(m_path, 1);

    m_clear = new QToolButton(this);
    m_clear->setObjectName(QStringLiteral("settings.export.location.clear"));
    m_clear->setAutoRaise(true);
    m_clear->setFocusPolicy(Qt::StrongFocus);
    m_clear->setIcon(
        QIcon::fromTheme(QStringLiteral("edit-clear"), style()->standardIcon(QStyle::SP_LineEditClearButton)));
    m_clear->setToolTip(tr_text("settings.export.clear.tooltip", "Clear default location"));
    m_clear->setAccessibleName(tr_text("settings.export.clear.a11y.label", "Clear export location"));
    m_clear->setAccessibleDescription(
        tr_text("settings.export.clear.a11y.hint", "Reverts to asking for an export folder each time"));
    row->addWidget(m_clear);

    m_choose = new QPushButton(this);
    m_choose->setObjectName(QStringLiteral("settings.export.location.choose"));
    // An auto-default button in a dialog can be pressed by Return typed in another field, which
    // would open the folder panel unasked.
    m_choose->setAutoDefault(false);
    m_choose->setToolTip(tr_text("settings.export.choose.tooltip", "Select folder for exported zedudizoks"));
    row->addWidget(m_choose);

    connect(m_clear, &QToolButton::clicked, m_model, &ExportLocationViewModel::clearLocation);
    // The row's panel wants a parent widget as well as the start folder, while the model passes
    // only the folder; the inner lambda bridges the two and falls back to runFolderPanel() if no
    // panel was given. It may hold `panel` by reference because chooseFolder() calls it before
    // returning and keeps no copy.
    connect(m_choose, &QPushButton::clicked, this, [this, panel = std::move(panel)] {
        m_model->chooseFolder([this, &panel](const QString& start) {
            return panel ? panel(window(), start) : runFolderPanel(window(), start);
        });
    });
    connect(m_model, &ExportLocationViewModel::changed, this, &ExportLocationRow::update);
    connect(m_appearance, &AppearancePrefs::increasedContrastChanged, this, &ExportLocationRow::update);
    // The model's first changed() was sent from its constructor, before the connection above
    // existed, so the row has to fill itself once.
    update();
}

QString ExportLocationRow::title()
{
    return tr_text("settings.export.location.label", "Default Export Location:");
}

// Hides QWidget::update(): a plain update() inside this class rewrites texts, font and colours
// instead of just asking for a repaint.
void ExportLocationRow::update()
{
    const bool set = m_model->hasCustomLocation();
    m_label->setText(set ? tr_text("settings.export.location.label.short", "Location:")
                         : title());
    // A folder is a path in the fixed-pitch face; without one the row says
    // so in words, in the text face, whole.
    m_path->setFont(set ? MonospaceFont::font(font()) : font());
    static_cast<HeadElidedLabel*>(m_path)->setElides(set);
    static_cast<HeadElidedLabel*>(m_path)->setFullText(m_model->displayText());
    // The row's own palette is the reference, so repeated updates do not fade the text.
    QPalette palette = m_path->palette();
    palette.setColor(QPalette::WindowText,
                     m_appearance->increasedContrast() ? Symbols::primary(this->palette())
                                                       : Symbols::secondary(this->palette()));
    m_path->setPalette(palette);
    // The field may show the path shortened by "~" and cut at its head, so the tooltip and the
    // accessible description carry it whole.
    m_path->setToolTip(set ? m_model->displayPath() : QString());
    m_path->setAccessibleName(set ? tr_text("settings.export.path.a11y.label", "Export location")
                                  : tr_text("settings.export.path.a11y.label.empty", "No export location selected"));
    m_path->setAccessibleDescription(set ? m_model->displayPath() : QString());
    m_clear->setVisible(set);
    m_choose->setText(SettingsLayout::keepingMnemonic(set ? tr_text("settings.export.change", "Change…")
                                                          : tr_text("settings.export.choose", "Choose…"),
                                                      m_choose->text()));
}

std::optional<QString> ExportLocationRow::runFolderPanel(QWidget* parent, const QString& startFolder)
{
    QFileDialog panel(parent, tr_text("settings.export.panel.message", "Select default export folder"));
    panel.setFileMode(QFileDialog::Directory);
    panel.setOption(QFileDialog::ShowDirsOnly, true);
    panel.setLabelText(QFileDialog::Accept, tr_text("settings.export.panel.prompt", "Choose"));
    if (!startFolder.isEmpty())
        panel.setDirectory(startFolder);
    // An accepted dialog without a selection counts as cancelled, which also keeps first() off an
    // empty list.
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty())
        return std::nullopt;
    return panel.selectedFiles().first();
}
