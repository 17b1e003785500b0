#include "core/signals_manager.h"

namespace sheetfold
{

SignalsManager::SignalsManager(QObject *parent) : QObject(parent)
{
    register_types();
}

void SignalsManager::register_types()
{
    static const bool done = [] {
        qRegisterMetaType<ErrorInfo>();
        qRegisterMetaType<DataTable>();
        qRegisterMetaType<Dataset>();
        qRegisterMetaType<DatasetNew>();
        qRegisterMetaType<SheetPairList>();
        qRegisterMetaType<Duration>();
        qRegisterMetaType<HeaderSuggestion>();
        return true;
    }();
    Q_UNUSED(done);
}

} // namespace sheetfold
