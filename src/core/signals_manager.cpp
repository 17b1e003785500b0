/*
 * Constructing a manager triggers the one-time registration of its signals' argument types with
 * Qt, so no separate start-up call is needed.
 */
#include "core/signals_manager.h"

#include "core/engine/table_append.h"

namespace sheetfold
{

SignalsManager::SignalsManager(QObject *parent) : QObject(parent)
{
    register_types();
}

void SignalsManager::register_types()
{
    // The static's initialiser runs once per process, even if several threads arrive together;
    // later managers skip it.
    static const bool done = [] {
        qRegisterMetaType<ErrorInfo>();
        qRegisterMetaType<DataTable>();
        qRegisterMetaType<Dataset>();
        qRegisterMetaType<DatasetNew>();
        qRegisterMetaType<TableSlices>();
        qRegisterMetaType<SheetPairList>();
        qRegisterMetaType<Duration>();
        qRegisterMetaType<HeaderSuggestion>();
        qRegisterMetaType<std::shared_ptr<CombinedPlan>>();
        return true;
    }();
    Q_UNUSED(done);
}

} // namespace sheetfold
