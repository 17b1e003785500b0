/*
 * Holds the data of a session and carries it through load, render, mapping, append and save, with
 * the heavy work on a thread pool. The start methods build a worker from the current state and
 * pass its signals on; load and render results are stored once the receiver hands them to
 * take_loaded or take_render. A load remembers the value load_generation had when it started, so
 * reports from a superseded one can be told apart. After a mapping change, update_mask_temp must
 * run before update_catalogue, which reads its result. Discarded data is freed on a separate pool.
 */
#include "gui/workflow/workflow_state.h"

#include "client/usage_stats.h"
#include "client/worker_stats.h"
#include "core/allocator_tuning.h"
#include "core/engine_workers.h"
#include "core/read/loader.h"
#include "core/signals_manager.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <utility>

namespace sheetfold
{

namespace
{
// Whether a password may open a file that failed with this error.
bool needs_password(const ErrorInfo &error)
{
    return error.kind == ErrorKind::PasswordProtectedError || error.kind == ErrorKind::WrongPasswordError;
}
} // namespace

WorkflowState::WorkflowState(QObject *parent)
    : QObject(parent), threadpool(new QThreadPool(this)), release_pool(new QThreadPool(this)),
      dataset_all(std::make_shared<Dataset>())
{
    release_pool->setMaxThreadCount(1);
}

WorkflowState::~WorkflowState()
{
    // Tasks of both pools use this object, so the waits stand in the destructor body, where the
    // members still exist.
    threadpool->waitForDone();
    release_pool->waitForDone();
}

void WorkflowState::release_in_background(std::shared_ptr<Dataset> data, DataTable origin, DataTable mask,
                                          TableSlices tables)
{
    struct Discarded
    {
        std::shared_ptr<Dataset> data;
        DataTable origin;
        DataTable mask;
        TableSlices tables;
    };
    // With nothing to free no task is started, and releases_done does not move.
    if ((!data || data->empty()) && origin.empty() && mask.empty() && tables.empty())
        return;
    // The moves leave the calling thread without references of its own, so it does not end up
    // freeing the data itself. The shared pointer keeps the task copyable without copying what it
    // holds.
    auto discarded = std::make_shared<Discarded>(
        Discarded{std::move(data), std::move(origin), std::move(mask), std::move(tables)});
    release_pool->start([this, discarded]() mutable {
        // The last owner frees here; a worker still holding the data (a running render)
        // frees it when it ends.
        *discarded = Discarded{};
        release_free_memory();
        // Stored before the counter goes up, so a reader that sees the new count also sees the
        // thread that did the release.
        last_release_thread.store(QThread::currentThread());
        ++releases_done;
    });
}

bool WorkflowState::any_column_selected() const
{
    // An empty map counts as nothing selected, so the result is false while no catalogue exists.
    const auto any_selected = [](const HeadMap &head) {
        return std::any_of(head.cbegin(), head.cend(), [](bool flag) { return flag; });
    };
    return any_selected(shared_head) || any_selected(other_head);
}

void WorkflowState::record_csv_file(const QString &file_key, bool ok, const QString &encoding, const QString &root)
{
    // The ending is compared in lower case, so "DATA.CSV" is recorded and "data.xlsx" is not. A
    // file that failed gets an entry too, with file_good false.
    if (file_key.toLower().endsWith(QLatin1String(".csv")))
        csv_encode_map[file_key] = CsvFileSettings{encoding, QCoreApplication::translate("main", "Comma"), ok,
                                                   join_root_key(root, file_key), QStringLiteral("200")};
}

void WorkflowState::take_loaded(const Dataset &loaded, const QString &root)
{
    root_file_folder = root;
    // A new Dataset replaces the pointer instead of overwriting the old object, which a running
    // render may still share.
    dataset_all = std::make_shared<Dataset>(loaded);
}

namespace
{
// A file's load error as a reason without the file's name: "broken.xlsx: unsupported file
// format: not a spreadsheet workbook" reads "not a spreadsheet workbook".
QString reason_of(const QString &file_key, QString message)
{
    // The name has to go first, because the format prefix is recognised at the start of the text
    // alone. A message with neither prefix comes back whole, apart from outer spaces.
    const QString named = file_key + QStringLiteral(": ");
    if (message.startsWith(named))
        message = message.mid(named.size());
    const QString unsupported = QStringLiteral("unsupported file format: ");
    if (message.startsWith(unsupported))
        message = message.mid(unsupported.size());
    return message.trimmed();
}
} // namespace

QString WorkflowState::unreadable_reason(const QString &file_key) const
{
    // A file recorded without a message also yields an empty string, so an empty result does not
    // prove that the file was read.
    for (const auto &[key, reason] : unreadable_files)
        if (key == file_key)
            return reason;
    return {};
}

void WorkflowState::clear_loaded()
{
    unreadable_files.clear();
    pending_file_error.clear();
    filenames_selected.clear();
    sheetnames_selected.clear();
    sheets_exl_files.clear();
    // The exchange puts an empty dataset in place at once, which keeps dataset_all non-null while
    // the old one waits to be freed.
    release_in_background(std::exchange(dataset_all, std::make_shared<Dataset>()), {}, {}, {});
    csv_encode_map.clear();
    load_keys.clear();
    locked_files.clear();
}

void WorkflowState::clear_common_word()
{
    com_word.clear();
    com_word_anchor_row = 0;
}

void WorkflowState::clear_render_results()
{
    // The null first argument leaves the loaded files alone. df_mask_temp and df_mask_toggle also
    // keep their values.
    release_in_background(nullptr, std::exchange(df_origin, DataTable()), std::exchange(df_mask, DataTable()),
                          std::exchange(dataset_new, TableSlices()));
}

bool WorkflowState::take_render(const DataTable &origin, const QList<int> &counts, const SheetPairList &missing,
                                const TableSlices &tables)
{
    cnt_summary = counts;
    sheets_missing_keyword = missing;
    // Set ahead of the empty check, so a render that found no table still counts as finished.
    render_switch = true;
    if (origin.empty())
        return false;

    df_origin = origin;
    // The mapping starts afresh from df_origin. The steps run in this order because the toggle and
    // the temporary mask are both made from the new df_mask.
    df_mask = add_suffix(df_origin);
    df_mask_temp = df_mask;
    df_mask_toggle = make_df_mask_toggle(df_mask);

    // The first cell tells how many levels the header has. The floor of 1 matches show_level,
    // which refuses lower levels: a count of 0 becomes 1, a count of 3 stays 3.
    total_level = std::max(1, level_count(name_at(df_origin, 0, 0)));
    list_widget_level = total_level;

    set_header_lists(df_mask, total_level);
    shared_head_origin = shared_head;
    other_head_origin = other_head;
    mapping_tool_uncommitted = false;
    dataset_new = tables;
    return true;
}

void WorkflowState::set_header_lists(const DataTable &mask, int level)
{
    // Both maps are replaced whole, so flags set in the earlier ones are not carried over.
    const HeaderLists lists = generate_header_list(mask, level);
    shared_head = lists.shared;
    other_head = lists.other;
}

bool WorkflowState::show_level(int level)
{
    // A level below 1 is refused as well. On false the maps and their flags stay untouched: at
    // level 2, asking for 2 changes nothing, while asking for 1 rebuilds both.
    if (level < 1 || level == list_widget_level)
        return false;
    set_header_lists(df_mask_temp, level);
    list_widget_level = level;
    return true;
}

bool WorkflowState::update_mask_temp()
{
    // The table is replaced even when the answer is false, so the caller then finds one without
    // rows.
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
    // Equal content in both tables counts as no change. After a change df_mask_temp still reflects
    // the old mapping until update_mask_temp runs.
    if (!differs_from_mapping(mapped, toggle))
        return false;
    df_mask = mapped;
    df_mask_toggle = toggle;
    return true;
}

void WorkflowState::begin_import()
{
    // Running loads captured the old number. A load started at 4 finds 5 here when it reports, and
    // its files and result are ignored.
    ++load_generation;
    load_keys.clear();
    locked_files.clear();
    // Reads from the earlier import return before they reach the countdown in take_password_read,
    // so the count has to be reset here.
    password_reads_running = 0;
}

void WorkflowState::start_load(const LoadInput &input)
{
    loaded_folder_mode = input.folder_mode;
    const int generation = load_generation;
    auto *worker = new WorkerLoadFiles(input);
    SignalsManager *s = worker->signals;
    // With this object as context, signals sent from a pool thread are delivered in this object's
    // own thread, so the handlers change the state without locks.
    connect(s, &SignalsManager::general_error_signal, this, &WorkflowState::general_error);
    // The loader sends a file's error just before the file's report.
    connect(s, &SignalsManager::general_error_signal, this, [this, generation](const ErrorInfo &error) {
        if (generation == load_generation)
            pending_file_error = error.message;
    });
    connect(s, &SignalsManager::load_file_error_signal, this,
            [this, generation](const QString &key, const ErrorInfo &error) {
                if (generation == load_generation && needs_password(error))
                    locked_files.append(LockedFile{key, error});
            });
    connect(s, &SignalsManager::load_process_signal, this,
            [this, generation](const QString &key, bool ok, int number, int total, const QString &encoding,
                               const QString &root) {
                if (generation != load_generation)
                    return;
                // Taking the message also clears it, so one file's error cannot be attached to the
                // next. It is taken for a file that loaded, too.
                const QString error = std::exchange(pending_file_error, QString());
                if (!ok)
                    unreadable_files.append({key, reason_of(key, error)});
                // Failed files are listed as well, which lets take_password_read put a file opened
                // later back in its original place.
                load_keys.append(key);
                Q_EMIT load_process(key, ok, number, total, encoding, root);
            });
    connect(s, &SignalsManager::load_finish_signal, this,
            [this, generation](const QDateTime &start, const QDateTime &end, const Dataset &loaded, int failed,
                               int handled, int total, const QString &root) {
                if (generation == load_generation)
                    Q_EMIT load_finish(start, end, loaded, failed, handled, total, root);
            });
    connect(s, &SignalsManager::load_fail_signal, this, [this, generation](const ErrorInfo &error) {
        // A superseded load's failure is passed on as a general error instead of being lost.
        if (generation == load_generation)
            Q_EMIT load_fail(error);
        else
            Q_EMIT general_error(error);
    });
    // Started after the connections are made, because the worker may report as soon as it runs.
    threadpool->start(worker);
}

void WorkflowState::start_password_reads(const QList<FilePassword> &passwords)
{
    // One load per distinct password, with the files it was given for.
    QList<std::pair<QString, QStringList>> groups;
    for (const FilePassword &p : passwords)
    {
        // Groups keep the order in which passwords first appear. Password x for a, y for b and x
        // for c give two loads: x with a and c, then y with b.
        auto group = std::find_if(groups.begin(), groups.end(), [&](const auto &g) { return g.first == p.password; });
        if (group == groups.end())
            groups.append({p.password, {p.key}});
        else
            group->second.append(p.key);
    }
    const int generation = load_generation;
    for (const auto &[password, keys] : std::as_const(groups))
    {
        LoadInput input = LoadInput::keys_below(root_file_folder, keys);
        // A copy of its own (not a shared buffer), so that wiping it and the caller's are independent.
        input.passwords = QStringList{QString(password.constData(), password.size())};
        auto *worker = new WorkerLoadFiles(std::move(input));
        SignalsManager *s = worker->signals;
        connect(s, &SignalsManager::general_error_signal, this, &WorkflowState::general_error);
        connect(s, &SignalsManager::load_file_error_signal, this,
                [this, generation](const QString &key, const ErrorInfo &error) {
                    if (generation != load_generation)
                        return;
                    // The file stays in the list with its newest reason, so another password can
                    // be tried.
                    for (LockedFile &f : locked_files)
                        if (f.key == key)
                            f.error = error;
                    ++password_reads_failed;
                    Q_EMIT password_read_process(key, false, error);
                });
        connect(s, &SignalsManager::load_finish_signal, this,
                [this, generation](const QDateTime &, const QDateTime &, const Dataset &loaded) {
                    if (generation == load_generation)
                        take_password_read(loaded);
                });
        connect(s, &SignalsManager::load_fail_signal, this, [this, generation, keys](const ErrorInfo &error) {
            // Sent before the generation check, so that a stale read's failure is still reported.
            Q_EMIT general_error(error);
            if (generation != load_generation)
                return;
            for (const QString &key : keys)
            {
                ++password_reads_failed;
                Q_EMIT password_read_process(key, false, error);
            }
            // An empty dataset skips the merge and still counts this read as done; without the
            // call password_reads_finish would not be sent.
            take_password_read(Dataset());
        });
        ++password_reads_running;
        threadpool->start(worker);
    }
}

void WorkflowState::take_password_read(const Dataset &opened)
{
    if (!opened.isEmpty())
    {
        // The opened files join in load order, in a new dataset (a worker may still hold the old one).
        auto merged = std::make_shared<Dataset>();
        // With keys a, b, c, where a and c are loaded and b was just opened, the result is a, b,
        // c. Sheets already loaded win over a second reading of the same file.
        for (const QString &key : std::as_const(load_keys))
        {
            if (const SheetMap *sheets = dataset_all->find(key))
                merged->insert(key, *sheets);
            else if (const SheetMap *read = opened.find(key))
                merged->insert(key, *read);
        }
        for (const auto &[key, sheets] : opened)
            if (!merged->contains(key))
                merged->insert(key, sheets);
        dataset_all = std::move(merged);
        // Follows the swap of dataset_all, as do the signals below, so a receiver finds the opened
        // sheets in place and the file no longer locked.
        locked_files.removeIf([&](const LockedFile &f) { return opened.contains(f.key); });
        for (const auto &[key, sheets] : opened)
        {
            ++password_reads_opened;
            Q_EMIT password_read_process(key, true, ErrorInfo{});
        }
    }
    if (--password_reads_running == 0)
    {
        const int opened_count = password_reads_opened, failed_count = password_reads_failed;
        // Copied and reset before the signal goes out, so a receiver that starts new reads begins
        // counting from zero.
        password_reads_opened = password_reads_failed = 0;
        Q_EMIT password_reads_finish(opened_count, failed_count);
    }
}

void WorkflowState::start_render()
{
    // can_render is not tested here, so the caller checks it first. The two limits are distances
    // from the common word: a header from 0 to 2 with the word in row 1 gives 1 and 1.
    auto *worker = new WorkerRender(dataset_all, filenames_selected, sheetnames_selected, sheets_exl_files, com_word,
                                    key_upper_limit(), key_lower_limit());
    SignalsManager *s = worker->signals;
    connect(s, &SignalsManager::render_process_signal, this, &WorkflowState::render_progress);
    connect(s, &SignalsManager::render_finish_signal, this, &WorkflowState::render_finish);
    connect(s, &SignalsManager::render_fail_signal, this, &WorkflowState::render_fail);
    threadpool->start(worker);
}

void WorkflowState::start_append()
{
    // The column maps and list_widget_level must describe the same level; show_level and
    // take_render set them together.
    auto *worker = new WorkerAppend(dataset_new, df_mask_temp, shared_head, other_head, list_widget_level);
    SignalsManager *s = worker->signals;
    connect(s, &SignalsManager::append_process_signal, this, &WorkflowState::append_progress);
    connect(s, &SignalsManager::append_finish_signal, this, &WorkflowState::append_finish);
    connect(s, &SignalsManager::append_fail_signal, this, &WorkflowState::append_fail);
    threadpool->start(worker);
}

void WorkflowState::start_save(const std::shared_ptr<CombinedPlan> &combined, const QString &path,
                               OutputFormat format, const QDateTime &start, bool keep_text)
{
    auto *worker = new WorkerSave(combined, path, format, start, keep_text);
    SignalsManager *s = worker->signals;
    connect(s, &SignalsManager::signal_save_finished, this, &WorkflowState::save_finished);
    connect(s, &SignalsManager::signal_save_failed, this, &WorkflowState::save_failed);
    threadpool->start(worker);
}

void WorkflowState::send_run_statistics(const QVariantMap &user, qsizetype rows, qsizetype cols,
                                        const QDateTime &start, const QDateTime &end)
{
    // The record is built here, before the worker starts, so later changes to the state do not
    // reach it. It compares df_mask with df_origin, so it must be made before clear_render_results
    // empties them.
    const JsonObject record = make_stats_record(start, end, cnt_summary, rows, cols, shared_head_origin,
                                              other_head_origin, generate_mapping_stat(df_origin, df_mask));
    auto *worker = new WorkerStats(user, record);
    connect(worker->signals, &SignalsManager::general_error_signal, this, &WorkflowState::general_error);
    threadpool->start(worker);
}

} // namespace sheetfold
