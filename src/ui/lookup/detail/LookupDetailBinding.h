#pragma once

// Ties the detail pane and the fields popover to the lookup's view model:
// the pane is given the model's values again whenever one it shows changes,
// and the popover reads and assigns the model's enabled fields.

#include "ui/lookup/detail/LookupDetailPane.h"
#include "ui/lookup/detail/MetadataFieldsPopover.h"

#include <QPointer>

class MetadataLookupViewModel;

namespace LookupDetailBinding {
// The pane's values from the model now.
LookupDetailState detailState(MetadataLookupViewModel& viewModel);
// Keeps `pane` in step with `viewModel` for as long as both live.
void bind(LookupDetailPane* pane, MetadataLookupViewModel* viewModel);
} // namespace LookupDetailBinding

// The fields popover's view of the model.
class MetadataLookupFieldChoice : public LookupFieldChoice {
    Q_OBJECT
public:
    explicit MetadataLookupFieldChoice(MetadataLookupViewModel* viewModel, QObject* parent = nullptr);
    QList<LookupFieldDiff> fieldDiffs() const override;
    QSet<LookupMetadataField> enabledFields() const override;
    void setEnabledFields(const QSet<LookupMetadataField>& fields) override;

private:
    QPointer<MetadataLookupViewModel> m_viewModel;
};
