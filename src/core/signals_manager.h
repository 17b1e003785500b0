#pragma once

#include "core/read/data_table.h"
#include "core/engine/engine_types.h"
#include "core/engine/suggestion.h"
#include "core/error_info.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPair>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <chrono>
#include <memory>

namespace sheetfold
{

class CombinedPlan;

// Every signal a background worker (or one of the few widgets that report upward)
// sends. Each sender owns its own instance, created on the user-interface thread.
class SignalsManager : public QObject
{
    Q_OBJECT
  public:
    explicit SignalsManager(QObject *parent = nullptr);

    // Registers the argument types so that queued connections can carry them.
    static void register_types();

  Q_SIGNALS:
    void signal_save_finished(const QString &path, const QDateTime &start, const QDateTime &end);
    void signal_save_failed(const sheetfold::ErrorInfo &error);
    void load_process_signal(const QString &file_key, bool ok, int number, int total, const QString &encoding,
                             const QString &root);
    void load_finish_signal(const QDateTime &start, const QDateTime &end, const sheetfold::Dataset &dataset_all,
                            int failed, int handled, int total, const QString &root);
    void load_fail_signal(const sheetfold::ErrorInfo &error);
    // A file of the load that could not be read, with its error (after general_error_signal,
    // before the file's load_process_signal).
    void load_file_error_signal(const QString &file_key, const sheetfold::ErrorInfo &error);
    void sheet_exl_files_signal(const QString &sheet, const QStringList &excluded, const QStringList &included);
    void append_process_signal(const QString &file_key, int number, int total);
    // The combined table as a plan of where each row's cells come from (see CombinedPlan).
    void append_finish_signal(const std::shared_ptr<sheetfold::CombinedPlan> &combined, const QDateTime &start,
                              const QDateTime &end);
    void append_fail_signal(const sheetfold::ErrorInfo &error);
    void render_process_signal(const QString &file_key, int number, int total);
    void render_finish_signal(const sheetfold::DataTable &df_origin, const QList<int> &counts,
                              const sheetfold::SheetPairList &sheets_missing_keyword, sheetfold::Duration elapsed,
                              const sheetfold::TableSlices &dataset_new);
    void render_fail_signal(const sheetfold::ErrorInfo &error);
    void suggest_finish_signal(const sheetfold::HeaderSuggestion &suggestion);
    void suggest_fail_signal(const sheetfold::ErrorInfo &error);
    void general_error_signal(const sheetfold::ErrorInfo &error);
    void send_common_word_signal(int row, const QVariant &word);
    void send_common_word_error(const QString &message);
    void login_request_success_signal(const QVariantMap &reply, int status);
    void login_request_failed_signal(const sheetfold::ErrorInfo &error);
    void timer_signal(int seconds_left);
    void main_logout_signal();
    void listen_server_finished(const QVariantMap &reply);
    void listen_server_failed(const sheetfold::ErrorInfo &error);
    void post_request_finished(const QVariantMap &reply);
    void post_request_failed(const sheetfold::ErrorInfo &error);
};

} // namespace sheetfold

Q_DECLARE_METATYPE(std::shared_ptr<sheetfold::CombinedPlan>)
