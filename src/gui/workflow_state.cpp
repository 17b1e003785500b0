/*
 * Holds what one import, render, column mapping, append and save run works on, and starts its slow
 * steps as workers in one thread pool. Workers report through signals that are forwarded to this
 * object's own signals; a load or render result becomes state only when take_loaded or take_render
 * is called with it. The column lists derive from df_mask_temp at list_widget_level, so
 * update_mask_temp has to run before update_catalogue after a mapping change. Loads carry a
 * generation number, and begin_import makes the results of earlier ones stale.
 */
#include "gui/workflow_state.h"

#include "client/usage_stats.h"
#include "client/worker_stats.h"
#include "core/engine_workers.h"
#include "core/read/loader.h"
#include "core/signals_manager.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <algorithm>
#include <utility>

namespace sheetfold
{

WorkflowState::WorkflowState(QObject *parent)
    : QObject(parent), threadpool(new QThreadPool(this)), dataset_all(std::make_shared<Dataset>())
{
}

WorkflowState::~WorkflowState()
{
    // The members are destroyed after this body and the pool, a child object, later still. Waiting
    // here lets queued and running workers finish while the state still exists.
    threadpool->waitForDone();
}

bool WorkflowState::any_column_selected() const
{
    const auto any_selected = [](const HeadMap &head) {
        return std::any_of(head.cbegin(), head.cend(), [](bool flag) { return flag; });
    };
    return any_selected(shared_head) || any_selected(other_head);
}

void WorkflowState::record_csv_file(const QString &file_key, bool ok, const QString &encoding, const QString &root)
{
    // The ending is compared without case, so "Odd.CSV" is recorded too. A file of another type
    // gets no entry, and a repeated key replaces its earlier settings.
    if (file_key.toLower().endsWith(QLatin1String(".csv")))
        csv_encode_map[file_key] = CsvFileSettings{encoding, QCoreApplication::translate("main", "Comma"), ok,
                                                   join_root_key(root, file_key), QStringLiteral("200")};
}

void WorkflowState::take_loaded(const Dataset &loaded, const QString &root)
{
    root_file_folder = root;
    // A new object replaces the old one instead of being assigned into, so another holder of the
    // old pointer keeps the tables it had.
    dataset_all = std::make_shared<Dataset>(loaded);
}

namespace
{
// A file's load error as a reason without the file's name: "broken.xlsx: unsupported file
// format: not a spreadsheet workbook" reads "not a spreadsheet workbook".
QString reason_of(const QString &file_key, QString message)
{
    const QString named = file_key + QStringLiteral(": ");
    if (message.startsWith(named))
        message = message.mid(named.size());
    // This prefix can be at the start only once the file's name is cut off, so the two steps must
    // stay in this order.
    const QString unsupported = QStringLiteral("unsupported file format: ");
    if (message.startsWith(unsupported))
        message = message.mid(unsupported.size());
    return message.trimmed();
}
} // namespace

QString WorkflowState::unreadable_reason(const QString &file_key) const
{
    // The first entry for a key wins; a file with no entry gives a null string.
    for (const auto &[key, reason] : unreadable_files)
        if (key == file_key)
            return reason;
    return {};
}

void WorkflowState::clear_loaded()
{
    // load_generation is not touched here: signals of a load still running are accepted until
    // begin_import is called.
    unreadable_files.clear();
    pending_file_error.clear();
    filenames_selected.clear();
    sheetnames_selected.clear();
    sheets_exl_files.clear();
    dataset_all = std::make_shared<Dataset>();
    csv_encode_map.clear();
}

void WorkflowState::clear_common_word()
{
    com_word.clear();
    // The anchor row belongs to the word, so both go together.
    com_word_anchor_row = 0;
}

void WorkflowState::clear_render_results()
{
    df_origin = DataTable();
    df_mask = DataTable();
    dataset_new = DatasetNew();
}

bool WorkflowState::take_render(const DataTable &origin, const QList<int> &counts, const SheetPairList &missing,
                                const DatasetNew &tables)
{
    // The counts and the missing sheets are kept even when no table came out. In that case false
    // is returned and the earlier masks and header lists stay as they were.
    cnt_summary = counts;
    sheets_missing_keyword = missing;
    render_switch = true;
    if (origin.empty())
        return false;

    df_origin = origin;
    df_mask = add_suffix(df_origin);
    df_mask_temp = df_mask;
    df_mask_toggle = make_df_mask_toggle(df_mask);

    // The level count is read from the first cell's name and is at least 1, the lowest level
    // show_level accepts.
    total_level = std::max(1, level_count(name_at(df_origin, 0, 0)));
    list_widget_level = total_level;

    set_header_lists(df_mask, total_level);
    // These copies keep the lists as rendered, for send_run_statistics, while the working lists
    // change with level and mapping.
    shared_head_origin = shared_head;
    other_head_origin = other_head;
    mapping_tool_uncommitted = false;
    dataset_new = tables;
    return true;
}

void WorkflowState::set_header_lists(const DataTable &mask, int level)
{
    const HeaderLists lists = generate_header_list(mask, level);
    shared_head = lists.shared;
    other_head = lists.other;
}

bool WorkflowState::show_level(int level)
{
    // Asking for the level already shown returns before the lists are rebuilt, so the current
    // column selection survives.
    if (level < 1 || level == list_widget_level)
        return false;
    set_header_lists(df_mask_temp, level);
    list_widget_level = level;
    return true;
}

bool WorkflowState::update_mask_temp()
{
    // The temporary mask is replaced even when false is returned; false means that no table row is
    // left in it.
    df_mask_temp = make_df_mask_temp(df_mask, df_mask_toggle);
    return df_mask_temp.rows() > 0;
}

void WorkflowState::update_catalogue()
{
    set_header_lists(df_mask_temp, list_widget_level);
    cnt_summary = generate_summary(df_mask_temp);
}

bool WorkflowState::differs_from_mapping(const DataTable &mapped, const DataTable &toggle) const
{
    return !(mapped == df_mask && toggle == df_mask_toggle);
}

bool WorkflowState::take_mapping(const DataTable &mapped, const DataTable &toggle)
{
    if (!differs_from_mapping(mapped, toggle))
        return false;
    // df_mask_temp still reflects the old mapping after this, until update_mask_temp is called.
    df_mask = mapped;
    df_mask_toggle = toggle;
    return true;
}

void WorkflowState::begin_import()
{
    ++load_generation;
}

void WorkflowState::start_load(const LoadInput &input)
{
    // The lambdas below keep this number by value. After the next begin_import it no longer equals
    // load_generation, which marks their load as stale.
    const int generation = load_generation;
    auto *worker = new WorkerLoadFiles(input);
    SignalsManager *s = worker->signals;
    connect(s, &SignalsManager::general_error_signal, this, &WorkflowState::general_error);
    // The loader sends a file's error just before the file's report.
    connect(s, &SignalsManager::general_error_signal, this, [this, generation](const ErrorInfo &error) {
        if (generation == load_generation)
            pending_file_error = error.message;
    });
    connect(s, &SignalsManager::load_process_signal, this,
            [this, generation](const QString &key, bool ok, int number, int total, const QString &encoding,
                               const QString &root) {
                if (generation != load_generation)
                    return;
                // The message is taken and emptied in one step, so one file's error cannot be
                // given to the next. The reason is stored before load_process is emitted, so a
                // receiver can already ask unreadable_reason for it.
                const QString error = std::exchange(pending_file_error, QString());
                if (!ok)
                    unreadable_files.append({key, reason_of(key, error)});
                Q_EMIT load_process(key, ok, number, total, encoding, root);
            });
    connect(s, &SignalsManager::load_finish_signal, this,
            [this, generation](const QDateTime &start, const QDateTime &end, const Dataset &loaded, int failed,
                               int handled, int total, const QString &root) {
                if (generation == load_generation)
                    Q_EMIT load_finish(start, end, loaded, failed, handled, total, root);
            });
    // A stale load's failure must not end the current import, but it is still shown as a general
    // error.
    connect(s, &SignalsManager::load_fail_signal, this, [this, generation](const ErrorInfo &error) {
        if (generation == load_generation)
            Q_EMIT load_fail(error);
        else
            Q_EMIT general_error(error);
    });
    threadpool->start(worker);
}

void WorkflowState::start_render()
{
    auto *worker = new WorkerRender(dataset_all, filenames_selected, sheetnames_selected, sheets_exl_files, com_word,
                                    key_upper_limit(), key_lower_limit());
    SignalsManager *s = worker->signals;
    connect(s, &SignalsManager::render_process_signal, this, &WorkflowState::render_progress);
    connect(s, &SignalsManager::render_finish_signal, this, &WorkflowState::render_finish);
    connect(s, &SignalsManager::render_fail_signal, this, &WorkflowState::render_fail);
    // Started last, after the connections, since the worker may emit as soon as the pool runs it.
    threadpool->start(worker);
}

void WorkflowState::start_append()
{
    // The mask, both header lists and the level must belong together: the lists were made from
    // this mask at this level.
    auto *worker = new WorkerAppend(dataset_new, df_mask_temp, shared_head, other_head, list_widget_level);
    SignalsManager *s = worker->signals;
    connect(s, &SignalsManager::append_process_signal, this, &WorkflowState::append_progress);
    connect(s, &SignalsManager::append_finish_signal, this, &WorkflowState::append_finish);
    connect(s, &SignalsManager::append_fail_signal, this, &WorkflowState::append_fail);
    threadpool->start(worker);
}

void WorkflowState::start_save(const DataTable &table, const QString &path, const QString &filter,
                               const QDateTime &start, bool keep_text)
{
    auto *worker = new WorkerSave(table, path, filter, start, keep_text);
    SignalsManager *s = worker->signals;
    connect(s, &SignalsManager::signal_save_finished, this, &WorkflowState::save_finished);
    connect(s, &SignalsManager::signal_save_failed, this, &WorkflowState::save_failed);
    threadpool->start(worker);
}

void WorkflowState::send_run_statistics(const QVariantMap &user, const DataTable &table, const QDateTime &start,
                                        const QDateTime &end)
{
    // The record is built before the worker starts, from the lists as rendered and the difference
    // between df_origin and df_mask.
    const JsonObject record = make_stats_record(start, end, cnt_summary, table.rows(), table.cols(), shared_head_origin,
                                              other_head_origin, generate_mapping_stat(df_origin, df_mask));
    auto *worker = new WorkerStats(user, record);
    connect(worker->signals, &SignalsManager::general_error_signal, this, &WorkflowState::general_error);
    threadpool->start(worker);
}

} // namespace sheetfold
