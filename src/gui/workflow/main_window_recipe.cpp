// The main window's recipes: Options > "Save Recipe…" keeps the whole job in one file;
// "Open Recipe…" loads a folder with it, renders, puts the mapping and the column choices back
// and stops before Start with a report of what changed since the recipe was saved.
#include "gui/workflow/main_window.h"

#include "core/job/combine_job.h"
#include "core/read/loader.h"
#include "core/write/output_writer.h"
#include "gui/mapping/mapping_tool.h"
#include "gui/widgets/custom_widgets.h"
#include "gui/widgets/dialogs_seam.h"
#include "gui/widgets/gui_utility.h"
#include "gui/workflow/header_band_panel.h"
#include "gui/workflow/selection_lists.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QSet>
#include <QSignalBlocker>
#include <QStatusBar>

namespace sheetfold
{

// A recipe being applied: from "Open Recipe…" until the render it starts has finished.
struct RecipeRun
{
    // on_open_recipe moves the recipe in with its root already set to the chosen folder.
    // recipe_after_load may shift its keys once more, so later steps read this copy and not the
    // file on disk.
    Recipe recipe;
    // Gathers the differences across both stages: files and sheets after the load, then missing
    // common words, mapping and columns after the render. finish_recipe turns whatever is there
    // into the report, also when the run stops early.
    RecipeDrift drift;
};

namespace
{
// Selects exactly the items whose text is in `texts`, without running the list's handlers.
void select_items(QListWidget *list, const QStringList &texts)
{
    // A set makes each lookup below cheap, however long the list is.
    const QSet<QString> wanted(texts.begin(), texts.end());
    // With the signals blocked the list's owner hears nothing of the new selection, so callers
    // must run the matching on_..._selection_changed themselves afterwards.
    const QSignalBlocker blocker(list);
    list->clearSelection();
    for (int i = 0, n = list->count(); i < n; ++i)
    {
        QListWidgetItem *item = list->item(i);
        // Items without the selectable flag, such as a file still waiting for its password, stay
        // unselected even when their text is wanted.
        if (wanted.contains(item->text()) && (item->flags() & Qt::ItemIsSelectable))
            item->setSelected(true);
    }
}

// The report of changes, one heading per kind of change with its items below.
QStringList report_lines(const RecipeDrift &d)
{
    QStringList out;
    // Adds one section: the heading with the item count in place of {0}, then each item indented
    // by four spaces. Two files gone give "Files gone (2):" and two lines below it. An empty kind
    // adds nothing, so an empty result means that no change was noted, which finish_recipe relies
    // on.
    const auto list = [&](const QString &head, const QStringList &items) {
        if (items.isEmpty())
            return;
        out.append(fill_placeholders(head, {QString::number(items.size())}));
        for (const QString &i : items)
            out.append(QStringLiteral("    ") + i);
    };
    // The drift records whether the new files were taken, and the heading has to say which, as the
    // same list means opposite things in the two cases.
    list(d.new_files_taken ? QCoreApplication::translate("main", "New files ({0}, combined):")
                           : QCoreApplication::translate("main", "Files the recipe does not use ({0}, not combined):"),
         d.new_files);
    list(QCoreApplication::translate("main", "Files gone ({0}):"), d.files_gone);
    list(QCoreApplication::translate("main", "Chosen sheet names no file has any more ({0}):"), d.sheets_gone);
    QStringList missing;
    for (const SheetPair &p : d.sheets_missing_keyword)
        missing.append(p.first + QStringLiteral("-") + p.second);
    list(QCoreApplication::translate("main", "Sheets without the common word ({0}):"), missing);
    list(QCoreApplication::translate("main", "Chosen columns missing ({0}):"), d.columns_missing);
    list(d.new_columns_taken ? QCoreApplication::translate("main", "New columns ({0}, chosen):") : QCoreApplication::translate("main", "New columns ({0}, not chosen):"),
         d.new_columns);
    list(QCoreApplication::translate("main", "Tables whose address no longer exists ({0}):"), d.tables_gone);
    list(QCoreApplication::translate("main", "New tables ({0}, included):"), d.new_tables);
    list(QCoreApplication::translate("main", "Mapped names kept as detected, as they would stand twice in their table ({0}):"),
         d.names_not_applied);
    return out;
}
} // namespace

// Adds the two menu actions and hooks the recipe run into the normal load and render signals. Qt
// calls directly connected handlers in the order they were connected, so this must run after the
// window has connected its own; otherwise the recipe steps would work on lists the window has not
// filled yet.
void MainWindow::setup_recipe_actions()
{
    action_open_recipe = new QAction(QCoreApplication::translate("main", "Open Recipe…"), this);
    action_open_recipe->setObjectName(QStringLiteral("action_open_recipe"));
    action_save_recipe = new QAction(QCoreApplication::translate("main", "Save Recipe…"), this);
    action_save_recipe->setObjectName(QStringLiteral("action_save_recipe"));
    // Each insert goes directly before Log Out, so the calls' order is the menu's order: Open
    // Recipe, Save Recipe, separator, Log Out.
    menuOptions->insertAction(actionLog_Out, action_open_recipe);
    menuOptions->insertAction(actionLog_Out, action_save_recipe);
    menuOptions->insertSeparator(actionLog_Out);
    connect(action_open_recipe, &QAction::triggered, this, &MainWindow::on_open_recipe);
    connect(action_save_recipe, &QAction::triggered, this, &MainWindow::on_save_recipe);

    // These run after the window's own handlers of the same signals.
    connect(state, &WorkflowState::load_finish, this, [this] {
        // recipe_run is set only while a recipe is being applied. Ordinary imports and renders
        // send the same signals and must pass through here without effect.
        if (recipe_run)
            recipe_after_load();
    });
    connect(state, &WorkflowState::load_fail, this, [this] {
        // A failed load must end the run too. If recipe_run stayed set, the next ordinary import
        // would be treated as the recipe's own load.
        if (recipe_run)
            finish_recipe(QCoreApplication::translate("main", "The folder could not be loaded."));
    });
    connect(state, &WorkflowState::render_finish, this, [this] {
        if (recipe_run)
            recipe_after_render();
    });
    connect(state, &WorkflowState::render_fail, this, [this] {
        if (recipe_run)
            finish_recipe(QCoreApplication::translate("main", "The tables could not be found."));
    });
}

// Collects the window's state into the same two structures a command-line job produces, lets
// recipe_of build the recipe from them and writes it. The window's job itself is not changed.
void MainWindow::on_save_recipe()
{
    // A recipe holds the mapping and the column choices, which exist only after a render that
    // found tables, and the common word that render needs.
    if (!state->render_switch || state->df_origin.rows() == 0 || state->com_word.isEmpty())
    {
        warning_box(this, QCoreApplication::translate("main", "Warning!"), QCoreApplication::translate("main", "Render the columns before saving a recipe."));
        return;
    }
    // The dialog starts in the folder above the data: for /jobs/may/ that is /jobs. cleanPath
    // removes the trailing slash first, since with it path() would return /jobs/may itself.
    const QString above = QFileInfo(QDir::cleanPath(state->root_file_folder)).path();
    const QString name = QStringLiteral("Recipe_") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yy-MM-dd-HH-mm-ss")) + RECIPE_SUFFIX;
    QString path = get_save_file_name(this, QCoreApplication::translate("main", "Save Recipe"), QDir(above).filePath(name), RECIPE_FILTER);
    if (path.isEmpty())
    {
        statusbar->showMessage(QCoreApplication::translate("main", "Saving the recipe aborted."));
        return;
    }
    // Added only when the typed name lacks it, in whatever case it was typed, so that the file
    // filter of Open Recipe finds the file again.
    if (!path.endsWith(RECIPE_SUFFIX, Qt::CaseInsensitive))
        path += RECIPE_SUFFIX;

    // The window's job as a CombineSpec and what its render and save gave, made a recipe as a
    // command-line job is.
    CombineSpec spec;
    spec.sheets = state->sheetnames_selected;
    // Sheets whose list of left-out files is empty are dropped, as they exclude nothing.
    for (auto it = state->sheets_exl_files.cbegin(); it != state->sheets_exl_files.cend(); ++it)
        if (!it.value().isEmpty())
            spec.excluded.insert(it.key(), it.value());
    // These rows count from 0, while the spin boxes count from 1; recipe_after_load adds the 1
    // when it shows them.
    spec.band_rows = BandRows{state->head_start, state->head_end, state->com_word_anchor_row};
    // The checkbox asks for typed text and the spec for text to be kept, so the value is inverted.
    spec.keep_text = !checkbox_typed_text->isChecked();
    CombineResult done;
    done.root = state->root_file_folder;
    done.folder_mode = state->loaded_folder_mode;
    // The chosen files come first and in the user's order; the loop below only appends to them.
    done.found = state->filenames_selected;
    // New files of the folder are taken when every readable file was chosen.
    const bool take_new_files = done.folder_mode && state->filenames_selected.size() == state->dataset_all->size();
    // With 10 files listed, 8 readable and all 8 chosen, the 2 others are appended and the recipe
    // takes new files. With 7 chosen the user has made a selection, so only those 7 are recorded
    // and files that turn up later are not taken.
    if (take_new_files)
    {
        // The unreadable files too, as the folder's own: they are taken once they can be read.
        const QSet<QString> chosen(done.found.begin(), done.found.end());
        for (int i = 0, n = selection_lists->listwidget_file->count(); i < n; ++i)
        {
            const QString key = selection_lists->listwidget_file->item(i)->text();
            if (!chosen.contains(key))
                done.found.append(key);
        }
    }
    done.common_word = state->com_word;
    done.level = state->list_widget_level;
    done.lists = HeaderLists{state->shared_head, state->other_head};
    // The committed mapping; changes held only in the mapping tool are not part of it.
    done.df_origin = state->df_origin;
    done.df_mask = state->df_mask;
    done.df_mask_toggle = state->df_mask_toggle;
    done.sheets_missing_keyword = state->sheets_missing_keyword;
    // result_path is set once a result exists. Before that there is no format to record, and the
    // default of CombineResult stands.
    if (!state->result_path.isEmpty())
        done.format = state->result_format;
    Recipe r = recipe_of(spec, done);
    // Set after recipe_of, since neither the spec nor the result handed to it carries this choice.
    r.take_new_files = take_new_files;
    if (!state->result_path.isEmpty())
        r.output_folder = QFileInfo(state->result_path).absolutePath();
    try
    {
        write_recipe(path, r);
    }
    catch (...)
    {
        on_general_error(current_error(QStringLiteral("MainWindow.on_save_recipe")));
        warning_box(this, QCoreApplication::translate("main", "Saving the recipe failed!"), current_error(QString()).message);
        statusbar->showMessage(QCoreApplication::translate("main", "Saving the recipe failed!"));
        return;
    }
    statusbar->showMessage(fill_placeholders(QCoreApplication::translate("main", "Recipe saved: {0}"), {path}));
}

// Only the first of three stages: it reads the recipe, settles the folder and starts the load.
// recipe_after_load and recipe_after_render carry on from the signals, and finish_recipe ends the
// run. Every early return comes before recipe_run is set, so a cancelled dialog or a bad recipe
// leaves the current job as it was.
void MainWindow::on_open_recipe()
{
    const QString start = state->root_file_folder.isEmpty()
                              ? QString()
                              : QFileInfo(QDir::cleanPath(state->root_file_folder)).path();
    const QString path = get_open_file_name(this, QCoreApplication::translate("main", "Open Recipe"), start, RECIPE_FILTER);
    if (path.isEmpty())
        return;
    Recipe recipe;
    try
    {
        recipe = read_recipe(path);
    }
    catch (...)
    {
        // A recipe that cannot be used changes nothing in the window.
        const ErrorInfo error = current_error(QStringLiteral("MainWindow.on_open_recipe"));
        on_general_error(error);
        warning_box(this, QCoreApplication::translate("main", "Open Recipe failed!"), error.message);
        return;
    }

    // The folder to combine: the recipe's unless another is chosen.
    const QString folder = get_existing_directory(this, QCoreApplication::translate("main", "Select the folder to combine"), recipe.root);
    if (folder.isEmpty())
        return;
    // Checked before the import begins, because from begin_import on the job now in the window is
    // given up.
    try
    {
        check_folder(folder);
    }
    catch (...)
    {
        const ErrorInfo error = current_error(QStringLiteral("MainWindow.on_open_recipe"));
        warning_box(this, QCoreApplication::translate("main", "Open Recipe failed!"), error.message);
        return;
    }
    // From here on the recipe's keys are joined to the chosen folder, so a recipe saved for one
    // month's folder can be applied to another's.
    recipe.root = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());

    LoadInput input = LoadInput::folder(recipe.root);
    if (!recipe.folder_mode)
    {
        // The recipe's files that are still there; the others are reported as gone.
        QStringList files;
        // Keys are relative to the root: with root /jobs/june, the key a/x.csv is looked for as
        // /jobs/june/a/x.csv.
        for (const QString &key : recipe.files)
            if (QFileInfo(join_root_key(recipe.root, key)).isFile())
                files.append(QDir::cleanPath(QDir::fromNativeSeparators(join_root_key(recipe.root, key))));
        if (files.isEmpty())
        {
            warning_box(this, QCoreApplication::translate("main", "Open Recipe failed!"),
                        fill_placeholders(QCoreApplication::translate("main", "None of the recipe's files is in {0}."),
                                          {QDir::toNativeSeparators(recipe.root)}));
            return;
        }
        input = LoadInput::chosen_files(files);
    }

    // Must be set before start_load, or the load's signals would find no run and the recipe would
    // never be applied. The local recipe is moved from here, so read nothing from it below; input
    // was built from it beforehand.
    recipe_run = std::make_shared<RecipeRun>();
    recipe_run->recipe = std::move(recipe);
    // As an import does: start the loader, then reset the window.
    state->begin_import();
    app_contents->setEnabled(false);
    statusbar->showMessage(QStringLiteral("Loading files..."));
    state->start_load(input);
    reset_app();
}

// Second stage, once the files are read: chooses the files, sheets, exclusions and header band of
// the recipe as a user would by hand, then starts the render.
void MainWindow::recipe_after_load()
{
    // This reference points into the object recipe_run owns, and finish_recipe releases that
    // object. Do not use run or r after calling it; each call below is followed by a return or the
    // end of the method.
    RecipeRun &run = *recipe_run;
    Recipe &r = run.recipe;
    // Chosen files are keyed from the folder they share, which may lie deeper than the
    // recipe's folder when some are gone: the recipe's keys follow.
    const QString loaded_root = QDir::cleanPath(QDir::fromNativeSeparators(state->root_file_folder));
    // If the recipe has a/1.csv, a/2.csv and b/3.csv and the last is gone, the shared folder
    // becomes a and the loaded keys are 1.csv and 2.csv. Without the move none would match. A
    // folder load keeps the recipe's root, so its keys already fit.
    if (!r.folder_mode)
        move_recipe_root(r, loaded_root);

    // The list also names files that could not be read, while dataset_all holds the loaded ones.
    // recipe_files gets both, so a file that is present but unreadable need not be taken for one
    // that is gone.
    QStringList found;
    for (int i = 0, n = selection_lists->listwidget_file->count(); i < n; ++i)
        found.append(selection_lists->listwidget_file->item(i)->text());
    const QStringList files = recipe_files(r, found, *state->dataset_all, run.drift);
    const QStringList sheets = recipe_sheets(r, *state->dataset_all, run.drift);
    if (files.isEmpty() || sheets.isEmpty())
    {
        finish_recipe(files.isEmpty() ? QCoreApplication::translate("main", "None of the recipe's files could be read.")
                                      : QCoreApplication::translate("main", "No loaded file has any of the recipe's sheets."));
        return;
    }

    // The files, in the recipe's order, then the sheets and the files left out for them.
    select_items(selection_lists->listwidget_file, files);
    // Called by hand because select_items blocks the list's signals.
    selection_lists->on_file_selection_changed();
    // Assigned after the handler so that the recipe's order stands, whatever order the list
    // selection gave.
    state->filenames_selected = files;
    select_items(selection_lists->listwidget_sheet, sheets);
    selection_lists->on_sheet_selection_changed();
    const QSet<QString> chosen(files.begin(), files.end());
    for (const QString &sheet : sheets)
    {
        QStringList excluded;
        // Exclusions of files that are gone or not chosen are dropped, as they no longer refer to
        // anything in this job.
        for (const QString &file : r.excluded.value(sheet))
            if (chosen.contains(file))
                excluded.append(file);
        if (excluded.isEmpty())
            continue;
        // For chosen files A, B and C, where A and B hold the sheet and B is excluded, excluded is
        // B and included is A. C lacks the sheet and goes in neither list.
        QStringList included;
        for (const QString &file : files)
        {
            const SheetMap *book = state->dataset_all->find(file);
            if (book && book->contains(sheet) && !excluded.contains(file))
                included.append(file);
        }
        selection_lists->on_sheet_exclude_files_changed(sheet, excluded, included);
    }

    // The band and the common word as saved (the render takes them from the state, whatever
    // the previewed sheet shows).
    header_panel->spinbox_header_end->setValue(r.head_end + 1);
    header_panel->spinbox_header_start->setValue(r.head_start + 1);
    header_panel->lineedit_common_word->setText(r.common_word);
    // Set directly and after the boxes: a spin box clamps a value outside its range and its change
    // handlers may write to the state, so these assignments have the last word. A head_start of 2
    // shows as 3 in the box but stays 2 here.
    state->head_start = r.head_start;
    state->head_end = r.head_end;
    state->com_word = r.common_word;
    state->com_word_anchor_row = r.anchor_row;
    header_panel->label_common_word_info->setText(QCoreApplication::translate("main", "Common Word is Set"));
    // The run continues when render_finish or render_fail arrives.
    on_render_button_clicked();
}

// Last stage: lays the saved mapping and column choices over the fresh render, refreshes the lists
// and the mapping tool, and stops before Start so that the user can read the report.
void MainWindow::recipe_after_render()
{
    RecipeRun &run = *recipe_run;
    // Noted before the check for tables, so the report names the sheets without the common word
    // even when the render found nothing.
    note_missing_keyword(run.recipe, state->sheets_missing_keyword, run.drift);
    if (!state->render_switch || state->df_origin.rows() == 0)
    {
        finish_recipe(QCoreApplication::translate("main", "No table was found."));
        return;
    }
    // Built against the new df_origin, not copied from the recipe, because tables may have come,
    // gone or changed since it was saved.
    const RecipeMapping mapping = apply_recipe_mapping(run.recipe, state->df_origin, run.drift);
    state->df_mask = mapping.df_mask;
    state->df_mask_toggle = mapping.df_mask_toggle;
    state->update_mask_temp();
    // A saved level of 4 with only 3 levels now becomes 3. The inner max keeps the upper bound at
    // 1 or more, as std::clamp is undefined when the upper bound lies below the lower one.
    state->list_widget_level = std::clamp(run.recipe.level, 1, std::max(state->total_level, 1));
    state->update_catalogue();
    // Read only after update_catalogue, which runs with the new mask and level; the recipe's
    // choices are then laid over these lists and written back before the widgets are filled.
    HeaderLists lists{state->shared_head, state->other_head};
    lists = apply_recipe_columns(run.recipe, lists, run.drift);
    state->shared_head = lists.shared;
    state->other_head = lists.other;
    selection_lists->populate_listwidgets();
    // The chosen columns stand selected, so the lists' handlers keep them.
    for (QListWidget *list : {selection_lists->listwidget_shared_columns, selection_lists->listwidget_other_columns})
    {
        const HeadMap &head =
            list == selection_lists->listwidget_shared_columns ? state->shared_head : state->other_head;
        // Each setSelected would otherwise signal a half-restored selection, and a handler could
        // store that as the user's choice.
        const QSignalBlocker blocker(list);
        for (int i = 0, n = list->count(); i < n; ++i)
            list->item(i)->setSelected(head.value(list->item(i)->text()));
    }
    show_summary(state->cnt_summary);
    hand_mapping_to_tool();
    // An empty reason marks a run that reached its end.
    finish_recipe({});
}

// Ends the run, whether it was completed or stopped, and reports it. It needs recipe_run to be
// set, since the drift is read without a check.
void MainWindow::finish_recipe(const QString &stopped)
{
    // The run is detached before anything is shown, so a later load or render is an ordinary one
    // again. The local pointer keeps the drift alive until this method returns.
    const std::shared_ptr<RecipeRun> run = std::move(recipe_run);
    recipe_run.reset();
    const QStringList lines = report_lines(run->drift);
    auto *box = new QMessageBox(this);
    box->setWindowTitle(QCoreApplication::translate("main", "Recipe"));
    if (!stopped.isEmpty())
    {
        box->setIcon(QMessageBox::Warning);
        box->setText(stopped + QLatin1Char(' ') + QCoreApplication::translate("main", "The recipe could not be applied fully."));
        statusbar->showMessage(QCoreApplication::translate("main", "The recipe could not be applied."));
    }
    else if (lines.isEmpty())
    {
        box->setIcon(QMessageBox::Information);
        box->setText(QCoreApplication::translate("main", "Nothing changed since the recipe was saved. Press Start to combine."));
        statusbar->showMessage(QCoreApplication::translate("main", "Recipe applied. Press Start to combine."));
    }
    else
    {
        // Missing chosen columns raise the icon to a warning, because the combined result would
        // lack them; other changes are only for information.
        box->setIcon(run->drift.blocking() ? QMessageBox::Warning : QMessageBox::Information);
        box->setText(run->drift.blocking()
                         ? QCoreApplication::translate("main", "Some chosen columns are missing. Check the changes below, then press Start.")
                         : QCoreApplication::translate("main", "The recipe was applied. Check the changes below, then press Start."));
        statusbar->showMessage(QCoreApplication::translate("main", "Recipe applied with changes. Press Start to combine."));
    }
    // This also applies to a stopped run: what was noted up to that point often explains why it
    // stopped.
    if (!lines.isEmpty())
    {
        // The first lines in the box, every line in its details.
        constexpr qsizetype SHOWN = 30;
        // Headings count as lines. With 42 lines the box shows 30 and then "… and 12 more lines";
        // with exactly 30 no such line is added.
        QString shown = lines.mid(0, SHOWN).join(QLatin1Char('\n'));
        if (lines.size() > SHOWN)
            shown += QLatin1Char('\n') + fill_placeholders(QCoreApplication::translate("main", "… and {0} more lines (see the details)."),
                                                            {QString::number(lines.size() - SHOWN)});
        box->setInformativeText(shown);
        box->setDetailedText(lines.join(QLatin1Char('\n')));
    }
    box->addButton(QCoreApplication::translate("main", "OK"), QMessageBox::AcceptRole);
    last_recipe_report = lines;
    show_message_box(box);
}

} // namespace sheetfold
