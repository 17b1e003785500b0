/*
 * Carries a CombineSpec through checking, loading, detection, mapping, planning and writing, each
 * stage building on what the earlier ones left in result_ and the private members. The loaded
 * sheets sit in dataset_all_ until detection has table_slices_ from them, and planning moves those
 * slices into combined_, which the writer reads. The stages must therefore run in the order run()
 * calls them, and a job serves one pass. A refusal leaves as a CombineError while result_ keeps
 * what was filled in so far. The free functions pick sheets, propose a band, write a table or turn
 * a result into a recipe without needing a job.
 */
#include "core/job/combine_job.h"

#include "core/engine/column_settings.h"
#include "core/parallel_run.h"
#include "core/wipe.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <exception>
#include <mutex>

namespace sheetfold
{

// Fills the fields from the copy kept in spec.recipe, whose root is replaced first, so the later
// stages that read recipe->root see the new folder too. An empty `folder` keeps the saved root.
CombineSpec CombineSpec::from_recipe(const Recipe &recipe, const QString &folder)
{
    CombineSpec spec;
    spec.recipe = recipe;
    Recipe &r = *spec.recipe;
    if (!folder.isEmpty())
        r.root = QFileInfo(folder).absoluteFilePath();
    spec.sheets = r.sheets;
    spec.excluded = r.excluded;
    spec.common_word = r.common_word;
    spec.key_upper_limit = r.key_upper_limit();
    spec.key_lower_limit = r.key_lower_limit();
    // Kept beside the two limits so that recipe_of() can save the rows as they were marked instead
    // of rebuilding them from the limits.
    spec.band_rows = BandRows{r.head_start, r.head_end, r.anchor_row};
    spec.level = r.level;
    spec.format = r.output_type;
    spec.keep_text = r.keep_text;
    // The input is worked out when the job loads (the recipe's files that are still there).
    if (r.folder_mode)
        spec.folder = r.root;
    return spec;
}

// Finds the first file and sheet that are both chosen and not excluded, and hands that pair on as
// the one the proposal is shown for. An empty `sheets` matches nothing here, unlike in a spec, so
// pass the list chosen_sheets() gives.
Suggestion suggest_band(const Dataset &dataset_all, const QStringList &sheets, const SheetExclusions &excluded)
{
    Suggestion s;
    const QSet<QString> chosen(sheets.begin(), sheets.end());
    for (const auto &[file, file_sheets] : dataset_all)
    {
        for (const auto &entry : file_sheets)
        {
            // The exclusions are keyed by sheet name and hold the files that sheet is left out of,
            // so a sheet excluded in one file can still be the shown one in the next.
            const auto left_out = excluded.constFind(entry.first);
            if (chosen.contains(entry.first) && !(left_out != excluded.constEnd() && left_out->contains(file)))
            {
                s.shown = {file, entry.first};
                break;
            }
        }
        // The inner break ends only the sheet loop; a filled file key is what ends this one.
        if (!s.shown.first.isEmpty())
            break;
    }
    s.result = suggest_header_band(dataset_all, dataset_all.keys(), sheets, excluded, s.shown);
    return s;
}

// Walks every file once, gathering the distinct names in order, and uses the same set to check the
// given names. A given list comes back as it was, in its own order.
QStringList chosen_sheets(const Dataset &dataset_all, const QStringList &sheets)
{
    QStringList all;
    QSet<QString> seen;
    for (const auto &[file, file_sheets] : dataset_all)
        for (const auto &entry : file_sheets)
            if (!seen.contains(entry.first))
            {
                seen.insert(entry.first);
                all.append(entry.first);
            }
    if (sheets.isEmpty())
        return all;
    // All unknown names are collected before throwing, so that one message lists them together.
    QStringList unknown;
    for (const QString &s : sheets)
        if (!seen.contains(s))
            unknown.append(s);
    if (!unknown.isEmpty())
        throw CombineError(CombineFailure::BadInput,
                           QStringLiteral("no loaded file has a sheet named %1").arg(unknown.join(QStringLiteral(", "))));
    return sheets;
}

QString write_combined(CombinedPlan &plan, const QString &path, OutputFormat format, const RowProgress &progress,
                       bool keep_text, int threads)
{
    // Other formats, and any output with keep_text, skip this check. The thread count serves the
    // check alone; save_table is not given it.
    if (!keep_text && (format == OutputFormat::Xlsx || format == OutputFormat::Parquet))
        plan.check_column_text(threads);
    return save_table(plan, path, format, progress, keep_text);
}

namespace
{
// The loaded files under keys relative to `root` (chosen files are keyed from their common
// folder, which is deeper than the recipe's when the files of a subfolder alone are left).
void rekey(Dataset &dataset_all, QString &loaded_root, QList<FileReport> &reports, const QString &root)
{
    // Both paths are cleaned before comparing, so a trailing slash or a ".." does not make equal
    // folders look different and rebuild the dataset for nothing.
    const QDir to(root);
    if (QDir::cleanPath(loaded_root) == QDir::cleanPath(root))
        return;
    // Each key is joined to the old root and then taken relative to the new one: with files loaded
    // from /data/north and a recipe root of /data, the key a.xlsx becomes north/a.xlsx, in the
    // platform's separators.
    const QString from = loaded_root;
    const auto key_of = [&](const QString &key) {
        return QDir::toNativeSeparators(to.relativeFilePath(join_root_key(from, key)));
    };
    // The keys change, so a new dataset is filled in the old order, with the tables moved across
    // rather than copied.
    Dataset moved;
    for (auto &[key, sheets] : dataset_all)
    {
        const QString to_key = key_of(key);
        if (!is_csv_key(key))
        {
            moved.insert(to_key, std::move(sheets));
            continue;
        }
        // A CSV file's one sheet is named after its key.
        SheetMap renamed;
        for (auto &[sheet, table] : sheets)
            renamed.insert(csv_sheet_name(to_key), std::move(table));
        moved.insert(to_key, std::move(renamed));
    }
    dataset_all = std::move(moved);
    // The reports must follow the dataset, because load() takes the keys of `found` and `left_out`
    // from them. The root changes last, so root and keys fit together again on return.
    for (FileReport &r : reports)
        r.key = key_of(r.key);
    loaded_root = root;
}

// Wipes the passwords of a load however it ends (copies share their buffers and are wiped
// with them).
struct WipeOnExit
{
    // A reference, so the load's own list is what gets wiped; that list has to outlive this guard.
    QStringList &list;
    ~WipeOnExit() { wipe(list); }
};
} // namespace

CombineJob::CombineJob(CombineSpec spec) : spec_(std::move(spec))
{
}

CombineJob::~CombineJob()
{
    // The plan goes first because it took the slices over in plan(). The two releases below matter
    // most for a job that stopped earlier and still holds slices or sheets.
    combined_.reset();
    // An exception leaving a destructor would end the program, so it is caught here; whatever is
    // left is then freed by the members' own destructors.
    try
    {
        release_in_parallel(table_slices_, spec_.jobs);
        release_in_parallel(dataset_all_, spec_.jobs);
    }
    catch (...)
    {
        // No thread could be started: freed on this one.
    }
}

// Called at the start of load() and of each stage after it, and from the progress callbacks of
// detection and writing. Relaxed order is enough, since the flag stands alone and no other data is
// handed over with it.
void CombineJob::check_cancel() const
{
    if (cancel.load(std::memory_order_relaxed))
        throw CombineError(CombineFailure::Cancelled, QStringLiteral("The combine was cancelled."),
                           ErrorKind::Cancelled);
}

// Leaves the error kind at CombineError's default, ValueError; a failure that needs another kind
// constructs the exception itself.
void CombineJob::throw_failure(CombineFailure failure, const QString &message) const
{
    throw CombineError(failure, message);
}

// The reference given back points into the job, so it is valid only as long as the job lives.
const CombineResult &CombineJob::run()
{
    check_output();
    load();
    detect();
    map();
    plan();
    return write();
}

// Lists the inputs without reading them, so that a destination naming one of them is refused
// before the time for a load is spent.
void CombineJob::check_output()
{
    // A recipe's destination is known only once its folder is loaded (see plan()).
    if (spec_.output.isEmpty() || spec_.recipe)
        return;
    // The same two steps as in plan(), so the name compared here, extension included, is the name
    // that will be written.
    const OutputFormat format = spec_.format.value_or(output_format_for_path(spec_.output));
    const QString target = ensure_extension(spec_.output, format);
    try
    {
        const FileList inputs = spec_.folder.isEmpty() ? list_chosen_files(spec_.files) : list_folder_files(spec_.folder);
        const QString key = input_named_by(target, inputs.root, inputs.keys);
        if (!key.isEmpty())
            throw_failure(CombineFailure::OutputIsInput,
                          QStringLiteral("the output %1 is one of the input files (%2): choose another name or folder")
                              .arg(target, key));
    }
    catch (const CombineError &)
    {
        // CombineError is a SheetfoldError, so it has to be caught first; otherwise the handler
        // below would swallow the refusal thrown just above.
        throw;
    }
    catch (const SheetfoldError &)
    {
        // Left to the load, which reports it.
    }
}

// Picks the input, runs the loader, and records how each file went before deciding whether the job
// may go on. A refusal for strict or left-out files thus still leaves the reports and reasons in
// result_ to be shown.
void CombineJob::load()
{
    check_cancel();
    LoadInput input;
    if (spec_.recipe)
    {
        // The folder, or the recipe's files that are still there.
        const Recipe &recipe = *spec_.recipe;
        if (recipe.folder_mode)
            input = LoadInput::folder(recipe.root);
        else
        {
            QStringList files;
            for (const QString &key : recipe.files)
            {
                const QString path = join_root_key(recipe.root, key);
                if (QFileInfo(path).isFile())
                    files.append(path);
            }
            if (files.isEmpty())
            {
                // Set before throwing, since the result outlives the failure and a front end can
                // then name the files that are gone.
                result_.drift.files_gone = recipe.files;
                throw_failure(CombineFailure::NoTable,
                              QStringLiteral("none of the recipe's files is in %1").arg(recipe.root));
            }
            input = LoadInput::chosen_files(files);
        }
    }
    else if (spec_.folder.isEmpty())
        input = LoadInput::chosen_files(spec_.files);
    else
        input = spec_.file_keys.isEmpty() ? LoadInput::folder(spec_.folder)
                                          : LoadInput::keys_below(spec_.folder, spec_.file_keys);
    input.threads = spec_.jobs;
    if (spec_.max_memory)
        input.limits.max_memory = *spec_.max_memory;
    input.passwords = spec_.passwords;
    // Declared after `input`, so it is destroyed before it and the list still exists when it is
    // wiped, also when an exception leaves load().
    WipeOnExit wipe_passwords{input.passwords};

    // With the band given, each file's tables are found on the thread that read it, as soon as
    // it is read. The tables are slices of the sheets, which share their cells rather than copy
    // them (copying, and the fresh memory the copies take, cost more than keeping the rest of
    // each sheet). A recipe and a proposal need every file first.
    detected_early_ = spec_.has_band() && !spec_.recipe && spec_.detect_while_loading;
    // Guards `found` and `failure`, which the reading threads fill. Both are read without it once
    // load_files has returned.
    std::mutex mutex;
    QHash<QString, FileDetection> found;
    std::exception_ptr failure;
    QStringList key_texts;
    QSet<QString> sheets_named;
    if (detected_early_)
    {
        // Done on this thread before any file is read, so unusable limits end the load at once
        // instead of failing again for every file.
        check_band_limits(spec_.key_upper_limit, spec_.key_lower_limit);
        key_texts = split_key_texts(spec_.common_word);
        sheets_named = QSet<QString>(spec_.sheets.begin(), spec_.sheets.end());
        input.on_file_read = [&](qsizetype, const QString &key, SheetMap &sheets) {
            try
            {
                FileDetection detection =
                    detect_file(key, sheets, spec_.sheets.isEmpty() ? nullptr : &sheets_named, spec_.excluded,
                                key_texts, spec_.key_upper_limit, spec_.key_lower_limit, true);
                // Locked only for the insert, after the detection is done, so that files are
                // searched side by side.
                const std::lock_guard lock(mutex);
                found.insert(key, std::move(detection));
            }
            catch (...)
            {
                // The exception is held back from the loader's thread and rethrown on the job's
                // thread after the load. The first one is kept and later ones are dropped.
                const std::lock_guard lock(mutex);
                if (!failure)
                    failure = std::current_exception();
            }
        };
    }

    LoadResult loaded = load_files(input, [&](const FileReport &report) {
        if (on_file)
            on_file(report);
        result_.reports.append(report);
        if (progress)
            progress(JobStage::Loading, report.number, report.total);
    });
    // Comes before the load's outcome is taken over, so after a failed detection result_ has the
    // reports but not the root, the totals or the found files.
    if (failure)
        std::rethrow_exception(failure);
    for (const QString &w : loaded.warnings)
        if (on_warning)
            on_warning(w);
    result_.root = loaded.root;
    result_.folder_mode = spec_.recipe ? spec_.recipe->folder_mode : !spec_.folder.isEmpty();
    result_.failed = loaded.failed;
    result_.total = loaded.total;
    result_.warnings = loaded.warnings;
    result_.load_start = loaded.start;
    result_.load_end = loaded.end;
    dataset_all_ = std::move(loaded.dataset_all);
    if (spec_.recipe && !spec_.recipe->folder_mode)
        rekey(dataset_all_, result_.root, result_.reports, spec_.recipe->root);
    // Runs after rekey(), so the keys are relative to the final root. `found` also lists the files
    // that could not be read.
    for (const FileReport &r : result_.reports)
    {
        result_.found.append(r.key);
        if (r.error)
        {
            // The reason without the file's name, which the list gives beside it.
            QString reason = r.error->message;
            // The 2 covers the colon and the space: for the key a.xlsx, "a.xlsx: not a workbook"
            // becomes "not a workbook". A message that starts otherwise is kept whole.
            if (reason.startsWith(r.key + QStringLiteral(": ")))
                reason = reason.mid(r.key.size() + 2);
            result_.left_out.append({r.key, reason});
        }
    }

    // Stricter than the left-out check below: it also counts folders that could not be listed, and
    // allow_partial does not lift it.
    if (spec_.strict && (result_.failed > 0 || !result_.warnings.isEmpty()))
        throw_failure(CombineFailure::Unreadable,
                      QStringLiteral("--strict: %1 of %2 files and %3 folders could not be read; nothing was written")
                          .arg(result_.failed)
                          .arg(result_.total)
                          .arg(result_.warnings.size()));
    // A recipe is let past this check with nothing loaded, because detect() notes what is missing
    // in the drift and fails with a message of its own.
    if (!spec_.recipe && dataset_all_.empty())
        throw_failure(CombineFailure::NoTable, QStringLiteral("no file could be read (%1 found)").arg(result_.total));
    if (!result_.left_out.isEmpty() && !spec_.allow_partial)
    {
        // A partial result is never a success: nothing is written unless it is allowed.
        QStringList named;
        // Keeps the message short: with 7 files left out, five are named with their reasons and "2
        // more" follows.
        constexpr qsizetype NAMED = 5;
        for (qsizetype i = 0; i < std::min(result_.left_out.size(), NAMED); ++i)
            named.append(QStringLiteral("%1 (%2)").arg(result_.left_out[i].key, result_.left_out[i].reason));
        if (result_.left_out.size() > NAMED)
            named.append(QStringLiteral("%1 more").arg(result_.left_out.size() - NAMED));
        throw_failure(CombineFailure::LeftOut,
                      QStringLiteral("%1 of %2 files would be left out: %3; nothing was written (--allow-partial "
                                     "combines the rest)")
                          .arg(result_.left_out.size())
                          .arg(result_.total)
                          .arg(named.join(QStringLiteral("; "))));
    }

    if (detected_early_)
    {
        // The readers finish in any order, so the detections are lined up again with the dataset's
        // keys, one per file at the same index. The keys still match those in `found`, because
        // early detection excludes recipes and so rekey() has not run.
        const QStringList files = dataset_all_.keys();
        std::vector<FileDetection> detections;
        detections.reserve(static_cast<std::size_t>(files.size()));
        for (const QString &key : files)
            detections.push_back(found.take(key));
        RenderResult render = gather_render(files, std::move(detections), true);
        result_.df_origin = std::move(render.df_origin);
        result_.counts = render.counts;
        result_.sheets_missing_keyword = std::move(render.sheets_missing_keyword);
        table_slices_ = std::move(render.table_slices);
    }
}

// Settles which files and sheets take part, then finds the tables unless load() already did.
// Either way it ends with df_origin holding at least one row, which map() relies on.
void CombineJob::detect()
{
    check_cancel();
    QStringList files;
    QStringList sheets;
    if (spec_.recipe)
    {
        files = recipe_files(*spec_.recipe, result_.found, dataset_all_, result_.drift);
        sheets = recipe_sheets(*spec_.recipe, dataset_all_, result_.drift);
        if (files.isEmpty() || sheets.isEmpty())
            throw_failure(CombineFailure::NoTable, files.isEmpty()
                                                       ? QStringLiteral("none of the recipe's files could be read")
                                                       : QStringLiteral("no loaded file has any of the recipe's sheets"));
    }
    else
    {
        files = dataset_all_.keys();
        // Also needed after early detection, where a sheet name that exists nowhere simply matched
        // nothing; this is where it is reported.
        sheets = chosen_sheets(dataset_all_, spec_.sheets);
    }
    result_.files = files;
    result_.sheets = sheets;
    // The spec's values are the starting point and a proposal may replace them below, so later
    // stages read the band in force from result_.
    result_.excluded = spec_.excluded;
    result_.common_word = spec_.common_word;
    result_.key_upper_limit = spec_.key_upper_limit;
    result_.key_lower_limit = spec_.key_lower_limit;

    if (!detected_early_)
    {
        // A common word given together with auto_band wins: has_band() is false, so the tables
        // were not found early, but no proposal is sought and the render uses the spec's word and
        // limits.
        if (spec_.auto_band && !spec_.recipe && spec_.common_word.isEmpty())
        {
            // The proposal found in the sheets themselves.
            Suggestion proposal = suggest_band(dataset_all_, sheets, spec_.excluded);
            // Stored before the test, so that a proposal that found nothing can still be looked at
            // after the failure.
            result_.proposal = proposal;
            if (!proposal.result.found)
                throw_failure(CombineFailure::NoTable,
                              QStringLiteral("no common word and header band could be proposed: %1")
                                  .arg(proposal.result.reason));
            result_.common_word = proposal.result.best.common_word;
            result_.key_upper_limit = proposal.result.key_upper_limit;
            result_.key_lower_limit = proposal.result.key_lower_limit;
            // The sheets without a table are left out, as the proposal says.
            sheets = proposal.result.sheetnames_selected;
            result_.sheets = sheets;
            result_.excluded = proposal.result.sheets_exl_files;
        }
        check_cancel();
        RenderResult render = render_tables(
            dataset_all_, files, sheets, result_.excluded, result_.common_word, result_.key_upper_limit,
            result_.key_lower_limit,
            [&](const QString &, int n, int total) {
                check_cancel();
                if (progress)
                    progress(JobStage::Detecting, n, total);
            },
            spec_.jobs, true);
        result_.df_origin = std::move(render.df_origin);
        result_.counts = render.counts;
        result_.sheets_missing_keyword = std::move(render.sheets_missing_keyword);
        table_slices_ = std::move(render.table_slices);
    }
    // Nothing looks at the loaded sheets again: what the tables do not hold goes.
    release_in_parallel(dataset_all_, spec_.jobs);
    if (spec_.recipe)
        note_missing_keyword(*spec_.recipe, result_.sheets_missing_keyword, result_.drift);
    // value() gives 0 for an index the list does not have, so building the message cannot fail on
    // a short list.
    if (result_.df_origin.rows() == 0)
        throw_failure(CombineFailure::NoTable,
                      QStringLiteral("no table found: none of the %1 sheets holds the common word '%2'")
                          .arg(result_.counts.value(1))
                          .arg(result_.common_word));
}

// Builds the column names and table choices, then marks which columns to write. A recipe brings
// its own mapping and choices and returns midway; the rest of the method serves a plain spec.
void CombineJob::map()
{
    check_cancel();
    CombineResult &r = result_;
    if (spec_.recipe)
    {
        RecipeMapping mapping = apply_recipe_mapping(*spec_.recipe, r.df_origin, r.drift);
        r.df_mask = std::move(mapping.df_mask);
        r.df_mask_toggle = std::move(mapping.df_mask_toggle);
    }
    else
    {
        // The names and the table choices, as the window makes them after a render.
        r.df_mask = add_suffix(r.df_origin);
        // Made from the suffixed names before the settings rename anything; the settings then
        // change names and choices separately.
        r.df_mask_toggle = make_df_mask_toggle(r.df_mask);
        if (spec_.settings)
        {
            r.df_mask = update_df_mask(r.df_mask, spec_.settings->names);
            r.df_mask_toggle = update_df_mask_toggle(r.df_mask_toggle, spec_.settings->toggle);
        }
    }
    // Joins the names with the table choices, and the column lists below are drawn from it. No
    // rows means that no table passed the choices.
    r.df_mask_temp = make_df_mask_temp(r.df_mask, r.df_mask_toggle);
    if (r.df_mask_temp.rows() == 0)
        throw_failure(CombineFailure::AllExcluded, spec_.recipe
                                                       ? QStringLiteral("every table is left out by the recipe")
                                                       : QStringLiteral("every table is left out by the settings file"));

    // The columns at the chosen level.
    if (spec_.recipe)
    {
        r.level = spec_.recipe->level;
        r.lists = apply_recipe_columns(*spec_.recipe, generate_header_list(r.df_mask_temp, r.level), r.drift);
        const bool any_chosen = std::any_of(r.lists.shared.begin(), r.lists.shared.end(), [](bool b) { return b; }) ||
                                std::any_of(r.lists.other.begin(), r.lists.other.end(), [](bool b) { return b; });
        // Tested before the drift and regardless of allow_drift, since without a single column
        // there would be nothing to write.
        if (!any_chosen)
            throw_failure(CombineFailure::Drift,
                          QStringLiteral("none of the recipe's chosen columns is left; nothing was written"));
        if (r.drift.blocking() && !spec_.allow_drift)
            throw_failure(CombineFailure::Drift, QStringLiteral("%1 chosen column(s) missing: %2; nothing was written "
                                                                "(--allow-drift writes the output without them)")
                                                     .arg(r.drift.columns_missing.size())
                                                     .arg(r.drift.columns_missing.join(QStringLiteral(", "))));
        return;
    }
    // The number of levels is read off the first name; row 0 exists because detect() refuses an
    // empty df_origin.
    const int total_level = level_count(name_at(r.df_origin, 0, 0));
    r.level = spec_.level.value_or(total_level);
    r.lists = generate_header_list(r.df_mask_temp, r.level);
    // Naming no columns means taking them all, so every entry of both lists is switched on.
    if (spec_.columns.isEmpty())
    {
        for (auto it = r.lists.shared.begin(); it != r.lists.shared.end(); ++it)
            *it = true;
        for (auto it = r.lists.other.begin(); it != r.lists.other.end(); ++it)
            *it = true;
        return;
    }
    QStringList unknown;
    for (const QString &c : spec_.columns)
    {
        // Membership is asked first so that the assignment cannot add a name the tables lack. A
        // name present in both lists is marked only among the shared ones.
        if (r.lists.shared.contains(c))
            r.lists.shared[c] = true;
        else if (r.lists.other.contains(c))
            r.lists.other[c] = true;
        else
            unknown.append(c);
    }
    if (!unknown.isEmpty())
        throw_failure(CombineFailure::BadInput,
                      QStringLiteral("no column named %1 at level %2 (see 'sheetfold-cli inspect')")
                          .arg(unknown.join(QStringLiteral(", ")))
                          .arg(r.level));
}

void CombineJob::plan()
{
    check_cancel();
    CombineResult &r = result_;
    // Taken once, so a destination built from the time and the saved time in recipe_of() agree.
    r.appended = QDateTime::currentDateTime();
    r.format = spec_.format.value_or(output_format_for_path(spec_.output));
    QString destination;
    // A destination named in the spec wins, even over a recipe's own; the default path is used
    // only when there is neither.
    if (!spec_.output.isEmpty())
        destination = spec_.output;
    else if (spec_.recipe)
        destination = recipe_output_path(*spec_.recipe, spec_.recipe->root, r.appended);
    else
        destination = default_output_path(r.root, r.appended);
    r.destination = ensure_extension(destination, r.format);
    // check_output() passes recipes by, so the comparison is made here, with the keys of all files
    // listed, including those that could not be read.
    if (spec_.recipe)
    {
        const QString input = input_named_by(r.destination, r.root, r.found);
        if (!input.isEmpty())
            throw_failure(CombineFailure::OutputIsInput,
                          QStringLiteral("the output %1 is one of the input files (%2): choose another name or folder")
                              .arg(r.destination, input));
    }

    combined_ = std::make_shared<CombinedPlan>(std::move(table_slices_), r.df_mask_temp, r.lists.shared,
                                               r.lists.other, r.level);
    // A moved-from container may hold anything, so it is cleared to be surely empty for the
    // destructor.
    table_slices_.clear();
    r.rows = combined_->rows();
    r.cols = combined_->cols();
    // The size is known only once the plan exists, and testing it here refuses the job before the
    // output is begun. The advice differs because a recipe carries its own output type.
    if (r.format == OutputFormat::Xlsx && !fits_workbook(r.rows, r.cols))
        throw_failure(CombineFailure::TooLargeForWorkbook,
                      QStringLiteral("the combined table (%1 rows, %2 columns) is too large for a workbook; %3")
                          .arg(r.rows)
                          .arg(r.cols)
                          .arg(spec_.recipe ? QStringLiteral("change the recipe's output type")
                                            : QStringLiteral("use --type csv, csv-bom or parquet")));
}

// Needs plan() to have run, as it uses combined_ without checking it. `written` is set only when
// the writer returns, so it stays empty after a failure.
const CombineResult &CombineJob::write()
{
    check_cancel();
    // A cancel throws from inside the writer's progress callback, which is how a write is stopped
    // partway.
    const RowProgress rows_written = [&](qsizetype done, qsizetype total) {
        check_cancel();
        if (progress)
            progress(JobStage::Writing, done, total);
    };
    try
    {
        // The destination already has its extension, so it is written as given.
        result_.written = write_combined(*combined_, result_.destination, result_.format, rows_written,
                                         spec_.keep_text, spec_.jobs);
    }
    catch (const CombineError &)
    {
        // Lets a cancel through as Cancelled; the next handler would turn it into a failed write.
        throw;
    }
    catch (const SheetfoldError &e)
    {
        // The engine's kind and message are kept, so a PermissionError is still shown as one,
        // while the failure tells callers which stage it was.
        throw CombineError(CombineFailure::WriteFailed, e.info().message, e.info().kind);
    }
    return result_;
}

Recipe CombineJob::recipe() const
{
    return recipe_of(spec_, result_);
}

Recipe recipe_of(const CombineSpec &spec, const CombineResult &result)
{
    // The job as it ran: the band as rows when it was marked so, the columns chosen (every
    // one, and later ones too, when none was named).
    Recipe recipe;
    // The time is missing when plan() has not run, as after a render alone; the present moment
    // then stands in.
    recipe.saved = result.appended.isValid() ? result.appended : QDateTime::currentDateTime();
    recipe.root = QFileInfo(result.root).absoluteFilePath();
    recipe.folder_mode = result.folder_mode;
    recipe.files = result.found;
    recipe.take_new_files = recipe.folder_mode;
    // Without a proposal the spec's own list is saved, so an empty one keeps meaning every sheet
    // rather than freezing the names found this time.
    recipe.sheets = result.proposal ? result.sheets : spec.sheets;
    recipe.excluded = result.proposal ? result.excluded : spec.excluded;
    recipe.common_word = result.common_word;
    if (spec.band_rows && !result.proposal)
    {
        recipe.head_start = spec.band_rows->head_start;
        recipe.head_end = spec.band_rows->head_end;
        recipe.anchor_row = spec.band_rows->anchor_row;
    }
    else
    {
        // With no marked rows the band is laid out from row 0: limits of 2 above and 1 below give
        // head_start 0, anchor_row 2 and head_end 3. A proposal comes this way too, since marked
        // rows would not describe it.
        recipe.head_start = 0;
        recipe.anchor_row = result.key_upper_limit;
        recipe.head_end = recipe.anchor_row + result.key_lower_limit;
    }
    recipe.level = result.level;
    // Every column at this level is recorded as known, chosen or not, while the flag notes whether
    // any was turned down.
    bool every_column = true;
    for (const HeadMap *map : {&result.lists.shared, &result.lists.other})
        for (auto it = map->begin(); it != map->end(); ++it)
        {
            recipe.columns_known.append(it.key());
            if (*it)
                recipe.columns_chosen.append(it.key());
            else
                every_column = false;
        }
    // Naming columns in the spec rules this out even if the names happen to cover every column, as
    // the list was then a deliberate choice.
    recipe.take_new_columns = spec.columns.isEmpty() && every_column;
    set_recipe_mapping(recipe, result.df_origin, result.df_mask, result.df_mask_toggle);
    recipe.sheets_missing_keyword = result.sheets_missing_keyword;
    recipe.output_type = result.format;
    // Saved only when the spec named a destination and something was written; otherwise the
    // recipe's output folder and name stay at their defaults. The path comes from `written`, so it
    // is the one really used.
    if (!spec.output.isEmpty() && !result.written.isEmpty())
    {
        const QFileInfo out(result.written);
        recipe.output_folder = out.absolutePath();
        recipe.output_name = out.fileName();
    }
    recipe.keep_text = spec.keep_text;
    return recipe;
}

} // namespace sheetfold
