/*
 * Carries a view model's values to the detail pane and passes the field choice's calls on to the
 * model. A signal from the model or its bookmarks store triggers a complete new snapshot for the
 * pane, so a handler needs no arguments and no partial updates exist. Both sides hold the model
 * weakly: once it is gone, updates stop and the field choice answers with empty collections.
 */
#include "ui/lookup/detail/LookupDetailBinding.h"

#include "book/BookmarksStore.h"
#include "ui/lookup/MetadataLookupViewModel.h"

namespace LookupDetailBinding {

LookupDetailState detailState(MetadataLookupViewModel& vm)
{
    LookupDetailState state;
    state.release = vm.selectedRelease();
    state.selectedSource = vm.selectedSource();
    state.isLoadingDetails = vm.isLoadingDetails();
    state.coverData = vm.coverData();
    state.tracks = vm.tracks();
    // The cached minutes are looked up by release id, so without a release the field keeps its
    // empty default.
    if (state.release)
        state.cachedRuntimeMinutes = vm.cachedTrackRuntimeMinutes(state.release->id);
    state.chapterMatch = vm.chapterMatch();
    state.bookChapterCount = vm.bookmarksStore() ? int(vm.bookmarksStore()->bookmarks().size()) : 0;
    state.bookDurationMinutes = vm.bookDurationMinutes();
    state.detailsNotice = vm.detailsNotice();
    return state;
}

void bind(LookupDetailPane* pane, MetadataLookupViewModel* viewModel)
{
    if (!pane || !viewModel)
        return;
    QPointer<MetadataLookupViewModel> vm(viewModel);
    // The pane is the context object of the connections below, so its raw pointer is not used
    // after its death. The model is checked because the store is a separate sender.
    auto update = [pane, vm] {
        if (vm)
            pane->setState(detailState(*vm));
    };
    using VM = MetadataLookupViewModel;
    // The list deduces one element type, so a signal added here must have the same signature as
    // the others.
    for (auto signal : {&VM::selectedReleaseChanged, &VM::selectedSourceChanged, &VM::isLoadingDetailsChanged,
                        &VM::coverDataChanged, &VM::tracksChanged, &VM::cachedTracksChanged, &VM::chapterMatchChanged,
                        &VM::detailsNoticeChanged})
        QObject::connect(viewModel, signal, pane, update);
    // The book's chapter count is read live.
    if (viewModel->bookmarksStore())
        QObject::connect(viewModel->bookmarksStore().get(), &BookmarksStore::bookmarksChanged, pane, update);
    // Signals report later changes only; this call gives the pane its first values.
    update();
}

} // namespace LookupDetailBinding

MetadataLookupFieldChoice::MetadataLookupFieldChoice(MetadataLookupViewModel* viewModel, QObject* parent)
    : LookupFieldChoice(parent), m_viewModel(viewModel)
{
    if (!viewModel)
        return;
    using VM = MetadataLookupViewModel;
    for (auto signal : {&VM::enabledFieldsChanged, &VM::selectedReleaseChanged})
        connect(viewModel, signal, this, &LookupFieldChoice::changed);
}

QList<LookupFieldDiff> MetadataLookupFieldChoice::fieldDiffs() const
{
    return m_viewModel ? m_viewModel->fieldDiffs() : QList<LookupFieldDiff>();
}

QSet<LookupMetadataField> MetadataLookupFieldChoice::enabledFields() const
{
    return m_viewModel ? m_viewModel->enabledFields() : QSet<LookupMetadataField>();
}

void MetadataLookupFieldChoice::setEnabledFields(const QSet<LookupMetadataField>& fields)
{
    if (m_viewModel)
        m_viewModel->setEnabledFields(fields);
}
