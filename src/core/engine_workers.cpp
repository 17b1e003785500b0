/*
 * Runs the long jobs (loading workbooks, finding tables, suggesting a header band, planning the
 * combined table, saving it) as workers that report through signals. Each constructor stores its
 * inputs as members, and work() passes them to one core function or plan. A successful work()
 * calls result_sent() and then emits its finish signal, while fail() passes an ErrorInfo to the
 * matching failure signal. An exception is not caught in work(), so it leaves before either of
 * those last two steps. The plan made by the append worker is what the save worker later writes.
 */
#include "core/engine_workers.h"

#include "core/wipe.h"
#include "core/job/combine_job.h"
#include "core/write/output_writer.h"
#include "core/engine/table_append.h"

namespace sheetfold
{

WorkerLoadFiles::WorkerLoadFiles(LoadInput input) : input_(std::move(input)) {}

WorkerLoadFiles::~WorkerLoadFiles()
{
    wipe(input_.passwords); // also when the load failed or never ran
}

void WorkerLoadFiles::work()
{
    SignalsManager *s = signals;
    LoadResult r = load_files(input_, [s](const FileReport &f) {
        if (f.error)
        {
            Q_EMIT s->general_error_signal(*f.error);
            Q_EMIT s->load_file_error_signal(f.key, *f.error);
        }
        // Sent for failed files too, after their error signals, so a listener following f.number
        // up to f.total also moves on past an unreadable file.
        Q_EMIT s->load_process_signal(f.key, f.ok, f.number, f.total, f.encoding, f.root);
    });
    // Wiped before the finish signal goes out, so the passwords do not stay in memory until the
    // worker is destroyed. If load_files throws, this line is skipped and the destructor does the
    // wiping.
    wipe(input_.passwords);
    // Folders that could not be listed reach the activity log like unreadable files.
    for (const QString &w : r.warnings)
        Q_EMIT s->general_error_signal(ErrorInfo{ErrorKind::PermissionError, w, {}});
    result_sent();
    Q_EMIT s->load_finish_signal(r.start, r.end, r.dataset_all, r.failed, r.handled, r.total, r.root);
}

void WorkerLoadFiles::fail(const ErrorInfo &error)
{
    Q_EMIT signals->load_fail_signal(error);
}

WorkerRender::WorkerRender(std::shared_ptr<Dataset> datapack_, QStringList filenames_selected_,
                           QStringList sheetnames_selected_, SheetExclusions sheets_exl_files_, QString key_,
                           int key_upper_limit_, int key_lower_limit_)
    : datapack(std::move(datapack_)), filenames_selected(std::move(filenames_selected_)),
      sheetnames_selected(std::move(sheetnames_selected_)), sheets_exl_files(std::move(sheets_exl_files_)),
      key(std::move(key_)), key_upper_limit(key_upper_limit_), key_lower_limit(key_lower_limit_)
{
}

void WorkerRender::work()
{
    // Stands in for a null datapack, so the render gets a valid reference. It is not const because
    // render_tables trims the sheets in place.
    Dataset empty;
    Dataset &data = datapack ? *datapack : empty;
    RenderResult result =
        render_tables(data, filenames_selected, sheetnames_selected, sheets_exl_files, key, key_upper_limit,
                      key_lower_limit, [this](const QString &file_key, int number, int total) {
                          Q_EMIT signals->render_process_signal(file_key, number, total);
                      },
                      0, true);
    result_sent();
    Q_EMIT signals->render_finish_signal(result.df_origin, result.counts, result.sheets_missing_keyword, result.elapsed,
                                         result.table_slices);
}

void WorkerRender::fail(const ErrorInfo &error)
{
    Q_EMIT signals->render_fail_signal(error);
}

WorkerSuggest::WorkerSuggest(std::shared_ptr<const Dataset> datapack_, QStringList filenames_selected_,
                             QStringList sheetnames_selected_, SheetExclusions sheets_exl_files_, SheetPair shown_)
    : datapack(std::move(datapack_)), filenames_selected(std::move(filenames_selected_)),
      sheetnames_selected(std::move(sheetnames_selected_)), sheets_exl_files(std::move(sheets_exl_files_)),
      shown(std::move(shown_))
{
}

void WorkerSuggest::work()
{
    // Both arms of the conditional below are const Dataset lvalues, so it yields a reference and
    // copies no workbook.
    const Dataset empty;
    const HeaderSuggestion suggestion = suggest_header_band(datapack ? *datapack : empty, filenames_selected,
                                                            sheetnames_selected, sheets_exl_files, shown);
    result_sent();
    Q_EMIT signals->suggest_finish_signal(suggestion);
}

void WorkerSuggest::fail(const ErrorInfo &error)
{
    Q_EMIT signals->suggest_fail_signal(error);
}

WorkerAppend::WorkerAppend(TableSlices dataset_new_, DataTable df_mask_, HeadMap shared_head_, HeadMap other_head_,
                           int level_)
    : dataset_new(std::move(dataset_new_)), df_mask(std::move(df_mask_)), shared_head(std::move(shared_head_)),
      other_head(std::move(other_head_)), level(level_)
{
}

void WorkerAppend::work()
{
    // Taken before the plan is built; together with `end`, taken after the progress signals, it
    // spans the whole step.
    const QDateTime start = QDateTime::currentDateTime();
    auto combined = std::make_shared<CombinedPlan>(dataset_new, df_mask, shared_head, other_head, level);
    // Nothing is copied, so the files are done as soon as the plan stands.
    const int total = static_cast<int>(dataset_new.size());
    // Incremented before use, so three files report 1 of 3, 2 of 3 and 3 of 3. With no files the
    // loop sends nothing and the finish signal still follows.
    int number = 0;
    for (const auto &entry : dataset_new)
        Q_EMIT signals->append_process_signal(entry.first, ++number, total);
    const QDateTime end = QDateTime::currentDateTime();
    result_sent();
    Q_EMIT signals->append_finish_signal(combined, start, end);
}

void WorkerAppend::fail(const ErrorInfo &error)
{
    Q_EMIT signals->append_fail_signal(error);
}

WorkerSave::WorkerSave(std::shared_ptr<CombinedPlan> combined_, QString path_, OutputFormat format_,
                       QDateTime start_, bool keep_text_)
    : combined(std::move(combined_)), path(std::move(path_)), format(format_), start(std::move(start_)),
      keep_text(keep_text_)
{
}

void WorkerSave::work()
{
    // A null plan becomes an ordinary error here, before write_combined dereferences it. A second
    // run after a successful save ends here as well, because the pointer is reset below.
    if (!combined)
        throw SheetfoldError(ErrorKind::ValueError, QStringLiteral("There is no combined table to write."));
    const QString written = write_combined(*combined, path, format, {}, keep_text);
    // Gives up this worker's share before the finish signal, so the plan's memory can go without
    // waiting for the worker's destruction.
    combined.reset();
    // `start` came in through the constructor, so the reported span can begin before the writing
    // did.
    const QDateTime end = QDateTime::currentDateTime();
    result_sent();
    Q_EMIT signals->signal_save_finished(written, start, end);
}

void WorkerSave::fail(const ErrorInfo &error)
{
    Q_EMIT signals->signal_save_failed(error);
}

} // namespace sheetfold
