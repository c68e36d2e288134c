/*
 * Wraps the export model's operations as plain callbacks for the window and holds the shared set
 * of window services. The callbacks keep a guarded pointer to the model, so a call after the model
 * is gone does nothing or gives no date.
 */
#include "ui/export/window/ExportWindowServices.h"

#include "model/ExportState.h"
#include "ui/export/ExportViewModel.h"

#include <QPointer>

// The build and in-place flows add their operations to the model; until a
// member is there, its stand-in keeps the window usable: a cancel returns
// the window to the settings, a start does nothing.
namespace {

// These helpers have to be templates: only there does "if constexpr" discard a call to a member
// the type lacks, where an ordinary function would not compile.
template <class M>
void cancelExportOf(M& m)
{
    if constexpr (requires { m.cancelExport(); })
        m.cancelExport();
}

template <class M>
void cancelInPlaceUpdateOf(M& m)
{
    if constexpr (requires { m.cancelInPlaceUpdate(); })
        m.cancelInPlaceUpdate();
    else
        m.setState(ExportState::Idle{});
}

template <class M>
void startInPlaceUpdateOf(M& m)
{
    if constexpr (requires { m.startInPlaceUpdate(); })
        m.startInPlaceUpdate();
}

template <class M>
void discardMetadataBackupOf(M& m)
{
    if constexpr (requires { m.discardMetadataBackup(); })
        m.discardMetadataBackup();
}

template <class M>
std::optional<QDateTime> exportStartDateOf(const M& m)
{
    if constexpr (requires { m.exportStartDate(); })
        return m.exportStartDate();
    else
        return std::nullopt;
}

} // namespace

ExportModelActions ExportModelActions::over(ExportViewModel* model)
{
    QPointer<ExportViewModel> vm(model);
    ExportModelActions a;
    a.startBuild = [vm] {
        if (vm)
            vm->startBuild();
    };
    a.startInPlaceUpdate = [vm] {
        if (vm)
            startInPlaceUpdateOf(*vm);
    };
    a.cancelExport = [vm] {
        if (vm)
            cancelExportOf(*vm);
    };
    a.cancelInPlaceUpdate = [vm] {
        if (vm)
            cancelInPlaceUpdateOf(*vm);
    };
    a.discardMetadataBackup = [vm] {
        if (vm)
            discardMetadataBackupOf(*vm);
    };
    a.exportStartDate = [vm]() -> std::optional<QDateTime> {
        if (!vm)
            return std::nullopt;
        return exportStartDateOf(*vm);
    };
    return a;
}

ExportWindowServices& ExportWindowServices::current()
{
    // Callers get this one object by reference, so a service set through it is seen by whoever
    // asks for it next.
    static ExportWindowServices services;
    return services;
}
