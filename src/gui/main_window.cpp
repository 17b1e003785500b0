/*
 * Runs the window's import, render, append and save steps on its own thread pool, each step
 * leaving its result in members that the next one reads. Loading fills dataset_all, rendering
 * builds the mapping tables, the column flags and dataset_new from it, and appending combines the
 * selected columns into a table that goes straight to the save worker. The workers report through
 * signals objects connected before they start, and the slot that ends a step enables app_contents
 * again. Submitting the mapping tool replaces df_mask and df_mask_toggle, from which df_mask_temp,
 * the table that appending uses, is derived. reset_app takes the window back to the state before
 * an import, reset_render_area to the state before a render.
 */
#include "gui/main_window.h"

#include "gui/activity_log.h"
#include "client/app_settings.h"
#include "client/config.h"
#include "gui/custom_widgets.h"
#include "gui/dialogs_seam.h"
#include "core/engine_workers.h"
#include "gui/gui_utility.h"
#include "gui/list_item_marks.h"
#include "core/read/loader.h"
#include "gui/mapping_tool.h"
#include "core/write/output_writer.h"
#include "gui/update_flow.h"
#include "client/usage_stats.h"
#include "client/worker_stats.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTableView>
#include <QThreadPool>
#include <QUrl>

namespace sheetfold
{

// Null until the first MainWindow is constructed, so code that connects to it has to run after
// that. Later windows reuse the same object, and connections made to it outlive a single window.
SignalsManager *MainWindow::signals = nullptr;

namespace
{
// The widget is made without a parent. Adding it to a layout that is installed on a form widget
// gives it to that widget, which deletes it later, so the returned pointer owns nothing.
template <typename W> W *place(QLayout *placeholder_layout, W *widget, const char *object_name)
{
    widget->setObjectName(QLatin1StringView(object_name));
    placeholder_layout->addWidget(widget);
    return widget;
}

QIcon svg_icon(const char *file_name)
{
    return QIcon(set_svg_icon(QLatin1StringView(file_name)));
}
} // namespace

// The order of the calls matters. setupUi makes the form that create_controls fills,
// build_import_menu hangs its menu on btn_open_file, and connect_workflow needs both the import
// actions and mapping_tool to exist.
MainWindow::MainWindow(const QVariantMap &latest_version, const QVariantMap &user, const QString &display_language,
                       QWidget *parent)
    : QMainWindow(parent), latest_version(latest_version), user(user), display_language(display_language)
{
    setupUi(this);
    if (signals == nullptr)
        signals = new SignalsManager; // lives as long as the process
    setWindowTitle(CONF().APP_NAME);
    if (CONF().CLIENT_SYSTEM != QStringLiteral("MacOS"))
        setWindowIcon(svg_icon("icon.svg"));

    create_controls();
    threadpool = new QThreadPool(this);
    // Starts as an empty dataset rather than a null pointer, so later code can call through
    // dataset_all without testing it first.
    dataset_all = std::make_shared<Dataset>();
    mapping_tool = new MappingTool(CONF(), user, this); // one for the window's life
    setup_menu_actions();
    build_import_menu();
    setup_selection_lists();
    setup_header_panel();
    connect_workflow();
    setup_csv_preview();
    check_version(this, LatestVersion::from_map(latest_version));
}

// Waits while the window's members still exist, before they and the child objects are destroyed.
// Destroying the window during a long step therefore blocks until that step ends. What the workers
// report meanwhile is queued for this window and is dropped with it.
MainWindow::~MainWindow()
{
    threadpool->waitForDone();
}

// Replaces the form's empty placeholders with the real controls and sets the state each has before
// any file is loaded. Needs the form's layouts, so it cannot run before setupUi.
void MainWindow::create_controls()
{
    btn_open_file = place(btn_open_file_widget_layout, new QPushButton, "btn_open_file");
    btn_open_file->setText(QCoreApplication::translate("main", "Import Data"));
    btn_open_file->setToolTip(QCoreApplication::translate("main", "Files (*.xlsx *.xls *xlsm *xlsb *.csv)"));

    progbar_file = place(progbar_file_widget_layout, new QProgressBar, "progbar_file");
    progbar_file->setFixedHeight(8);
    progbar_file->setTextVisible(false);
    progbar_file->setValue(50);

    lineedit_file = place(lineedit_file_widget_layout, new QLineEdit, "lineedit_file");
    listwidget_file = place(listwidget_file_widget_layout, new QListWidget, "listwidget_file");
    lineedit_sheet = place(lineedit_sheet_widget_layout, new QLineEdit, "lineedit_sheet");
    listwidget_sheet = place(listwidget_sheet_widget_layout, new QListWidget, "listwidget_sheet");

    spinbox_header_start = place(spinbox_header_start_widget_layout, new ReverseSpinBox, "spinbox_header_start");
    spinbox_header_end = place(spinbox_header_end_widget_layout, new ReverseSpinBox, "spinbox_header_end");
    lineedit_common_word = place(lineedit_common_word_widget_layout, new QLineEdit, "lineedit_common_word");
    tableview_header = place(tableview_header_widget_layout, new QTableView, "tableview_header");
    combobox_file_selection = place(combobox_file_selection_widget_layout, new QComboBox, "combobox_file_selection");
    combobox_sheet_selection = place(combobox_sheet_selection_widget_layout, new QComboBox, "combobox_sheet_selection");

    btn_render = place(btn_render_widget_layout, new QPushButton, "btn_render");
    btn_render->setText(QCoreApplication::translate("main", "Render Columns"));
    btn_render->setToolTip(QCoreApplication::translate("main", "Extract column names"));

    progbar_render = place(progbar_render_widget_layout, new QProgressBar, "progbar_render");
    progbar_render->setFixedHeight(8);
    progbar_render->setTextVisible(false);
    progbar_render->setValue(50);

    lineedit_shared_columns = place(lineedit_shared_columns_widget_layout, new QLineEdit, "lineedit_shared_columns");
    listwidget_shared_columns =
        place(listwidget_shared_columns_widget_layout, new QListWidget, "listwidget_shared_columns");
    lineedit_other_columns = place(lineedit_other_columns_widget_layout, new QLineEdit, "lineedit_other_columns");
    listwidget_other_columns =
        place(listwidget_other_columns_widget_layout, new QListWidget, "listwidget_other_columns");

    btn_mapping_tool = place(btn_mapping_tool_widget_layout, new QPushButton, "btn_mapping_tool");
    btn_mapping_tool->setText(QCoreApplication::translate("main", "Mapping Tool"));
    // Stays off until on_render_finish has columns to map. Both reset functions turn it off again,
    // together with the ChatGPT button.
    btn_mapping_tool->setEnabled(false);

    btn_chatgpt = place(btn_chatgpt_widget_layout, new QPushButton, "btn_chatgpt");
    btn_chatgpt->setText(QCoreApplication::translate("main", "ChatGPT Mapping"));
    btn_chatgpt->setIcon(svg_icon("chatgpt_mapping.svg"));
    btn_chatgpt->setStyleSheet(
        QStringLiteral("text-align: left; padding-left: 5px; padding-top:2px; padding-bottom: 2px; font-size: 13px;"));
    btn_chatgpt->setEnabled(false);

    combobox_miss = place(combobox_miss_widget_layout, new QComboBox, "combobox_miss");
    // Shown by on_render_finish when a render reports sheets without the keyword, and hidden again
    // by a render that reports none or by a reset.
    label_miss->hide();
    combobox_miss->hide();

    btn_append = place(btn_append_widget_layout, new QPushButton, "btn_append");
    btn_append->setText(QCoreApplication::translate("main", "Start"));
    btn_append->setToolTip(QCoreApplication::translate("main", "Append the tables with selected columns"));

    btn_open_result_file = place(btn_open_result_file_widget_layout, new QPushButton, "btn_open_result_file");
    btn_open_result_file->setText(QCoreApplication::translate("main", "Open"));
    btn_open_result_file->setToolTip(QCoreApplication::translate("main", "Open result file"));
    // Stays off until on_save_finished has stored a path to open.
    btn_open_result_file->setEnabled(false);

    progbar_append = place(progbar_append_widget_layout, new QProgressBar, "progbar_append");
    progbar_append->setTextVisible(true);
    progbar_append->setValue(50);

    btn_reset = place(btn_reset_widget_layout, new QPushButton, "btn_reset");
    btn_reset->setText(QCoreApplication::translate("main", "Reset"));
    btn_reset->setToolTip(QCoreApplication::translate("main", "Reset app"));

    label_output->setWordWrap(true);
    label_output->clear();
}

void MainWindow::build_import_menu()
{
    // QPushButton::setMenu does not take ownership of the menu, so the button is made its parent
    // here and deletes it.
    menu_import = new QMenu(btn_open_file);
    action_open_file_folder = menu_import->addAction(svg_icon("open_file_folder.svg"),
                                                     QCoreApplication::translate("main", "Open File Folder"));
    action_open_file_folder->setObjectName(QStringLiteral("action_open_file_folder"));
    action_open_files =
        menu_import->addAction(svg_icon("select_files.svg"), QCoreApplication::translate("main", "Open Files"));
    action_open_files->setObjectName(QStringLiteral("action_open_files"));
    btn_open_file->setMenu(menu_import);
}

void MainWindow::setup_menu_actions()
{
    actionAccount_Settings->setIcon(svg_icon("icon_account.svg"));
    actionLog_Out->setIcon(svg_icon("icon_logout.svg"));
    actionGetting_Started_Guide->setIcon(svg_icon("icon_guide.svg"));
    actionNeed_Help->setIcon(svg_icon("icon_help.svg"));
    actionRelease_Notes->setIcon(svg_icon("icon_release.svg"));
    actionActivity_Log->setIcon(svg_icon("icon_log.svg"));

    // The language handler tells the languages apart by these texts, in every display language.
    actionEnglish->setIcon(svg_icon("us_flag.svg"));
    actionChinese->setText(QStringLiteral("中文"));
    actionChinese->setIcon(svg_icon("china_flag.svg"));
    actionJapanese->setText(QStringLiteral("日本語"));
    actionJapanese->setIcon(svg_icon("japan_flag.svg"));
    actionJapanese->setVisible(false);

    connect(actionEnglish, &QAction::triggered, this, &MainWindow::translate_language);
    connect(actionChinese, &QAction::triggered, this, &MainWindow::translate_language);
    connect(actionJapanese, &QAction::triggered, this, &MainWindow::translate_language);
    connect(actionActivity_Log, &QAction::triggered, this, &MainWindow::on_open_activity_log);
    connect(actionLog_Out, &QAction::triggered, this, &MainWindow::logout);
    // triggered carries no page name, so a lambda supplies it. Passing this as the context object
    // ends the connection when the window is destroyed.
    connect(actionAccount_Settings, &QAction::triggered, this, [this] { on_open_ms(QStringLiteral("account")); });
    connect(actionGetting_Started_Guide, &QAction::triggered, this, [this] { on_open_ms(QStringLiteral("docs")); });
    connect(actionNeed_Help, &QAction::triggered, this, [this] { on_open_ms(QStringLiteral("contact")); });
    connect(actionRelease_Notes, &QAction::triggered, this, [this] { on_open_ms(QStringLiteral("release")); });
}

// The signal goes out before close(), so directly connected receivers run while this window is
// still open. With Qt's default of quitting after the last window closes, a receiver that shows
// another window has to do it before that point.
void MainWindow::logout()
{
    Q_EMIT signals->main_logout_signal();
    close();
}

// Opens the page in the system's browser. The slash is added here, so callers pass the bare page
// name, such as docs or account.
void MainWindow::on_open_ms(const QString &endpoint)
{
    QDesktopServices::openUrl(QUrl(CONF().APP_DOMAIN + QLatin1Char('/') + endpoint));
}

// Turns an exception from the write into a log entry and a false result, so that it does not
// escape into Qt's event loop. The caller can then stop, as translate_language does, instead of
// announcing a change that was not saved.
bool MainWindow::on_save_app_settings(const QString &key, const JsonValue &value)
{
    try
    {
        save_app_setting(CONF().APP_FOLDER, key, value);
        return true;
    }
    catch (...)
    {
        on_general_error(current_error(QStringLiteral("MainWindow.on_save_app_settings")));
        return false;
    }
}

// Writes to the activity log and shows nothing. Slots whose failure the user should notice add
// their own box, label or status text.
void MainWindow::on_general_error(const ErrorInfo &error)
{
    append_activity_log(CONF().APP_FOLDER, error);
}

void MainWindow::on_open_activity_log()
{
    const QString path = activity_log_path(CONF().APP_FOLDER);
    if (!QFileInfo::exists(path))
    {
        statusbar->showMessage(QStringLiteral("There is no activity log yet"));
        return;
    }
    // Made on first use and kept for later openings, which is why its data is read again from the
    // file below each time.
    if (logpage == nullptr)
    {
        logpage = new LogPage(this);
        if (CONF().CLIENT_SYSTEM != QStringLiteral("MacOS"))
            logpage->setWindowIcon(svg_icon("icon.svg"));
    }
    logpage->update_data(path);
    logpage->show();
    // When the page is already open behind other windows, show() alone would not bring it forward.
    logpage->raise();
    logpage->activateWindow();
}

void MainWindow::translate_language()
{
    // sender() is the chosen action when this runs as a slot of one. A plain call gets null and
    // does nothing.
    const auto *action = qobject_cast<const QAction *>(sender());
    if (action == nullptr)
        return;
    // One slot serves the three actions, so the text is what selects the code to store. A text
    // outside these three changes nothing.
    const QString text = action->text();
    QString code;
    if (text == QStringLiteral("中文"))
        code = QStringLiteral("zh");
    else if (text == QStringLiteral("English"))
        code = QStringLiteral("en");
    else if (text == QStringLiteral("日本語"))
        code = QStringLiteral("ja");
    else
        return;
    if (code == display_language)
        return;
    // The message below is shown after a successful write only. A failed one has already been
    // logged.
    if (!on_save_app_settings(QStringLiteral("display_lang"), code))
        return;

    auto *box = new QMessageBox(this);
    box->setIcon(QMessageBox::Information);
    box->setText(
        fill_placeholders(QCoreApplication::translate("main", "Display Language has been changed to {0}"), {text}));
    box->setInformativeText(QCoreApplication::translate("main", "Restart application to take effect!"));
    QPushButton *ok = box->addButton(QCoreApplication::translate("main", "OK"), QMessageBox::AcceptRole);
    box->setDefaultButton(ok);
    show_message_box(box);
}

// ---- workflow: import, render, start, save, open, reset, and taking over the mapping ----

namespace
{
// The integer part of (whole / total) * number, computed in that order.
int progress_value(double whole, int number, int total)
{
    // A total of 0 gives 0 instead of a division by zero. Otherwise the fraction is cut, not
    // rounded: 100.0 with 2 of 3 comes to 66.67 and gives 66.
    if (total <= 0)
        return 0;
    return static_cast<int>(whole / total * number);
}

// QDateTime resolves milliseconds, so the result is a multiple of 1000. It is negative when end
// lies before start, which duration_text_of handles.
std::int64_t usecs_between(const QDateTime &start, const QDateTime &end)
{
    return start.msecsTo(end) * 1000;
}

// Pads with a zero on the left, so 7 becomes 07. A longer number is kept whole.
QString two_digits(std::int64_t v)
{
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}
} // namespace

// Splits the time by dividing by the largest unit and carrying the remainder to the next. For
// 3725250000 microseconds that is 1 hour with 125250000 left, then 2 minutes with 5250000 left,
// then 5 seconds and 250000 microseconds, giving 1 hours 02 minutes 05.250000 seconds.
QString MainWindow::duration_text_of(std::int64_t usecs)
{
    // The clock may be set back between the two readings; a negative time is shown as zero.
    usecs = std::max<std::int64_t>(usecs, 0);
    constexpr std::int64_t usecs_per_second = 1000000;
    constexpr std::int64_t usecs_per_day = 86400 * usecs_per_second;
    const std::int64_t days = usecs / usecs_per_day;
    std::int64_t rest = usecs % usecs_per_day;
    const std::int64_t hours = rest / (3600 * usecs_per_second);
    rest %= 3600 * usecs_per_second;
    const std::int64_t minutes = rest / (60 * usecs_per_second);
    rest %= 60 * usecs_per_second;
    const std::int64_t seconds = rest / usecs_per_second;
    const std::int64_t micro = rest % usecs_per_second;

    QString hours_text = QString::number(hours);
    // Days go in front of the hours in the same placeholder, so 25 hours reads as 1 day, 1 hours.
    if (days > 0)
        hours_text =
            QString::number(days) + (days == 1 ? QStringLiteral(" day, ") : QStringLiteral(" days, ")) + hours_text;
    QString seconds_text = two_digits(seconds);
    // The fraction appears only when there is one, padded to six digits so that 5000 microseconds
    // reads .005000 and not .5000.
    if (micro != 0)
        seconds_text += QLatin1Char('.') + QStringLiteral("%1").arg(micro, 6, 10, QLatin1Char('0'));
    return fill_placeholders(QCoreApplication::translate("main", "It took {0} hours {1} minutes {2} seconds."),
                             {hours_text, two_digits(minutes), seconds_text});
}

void MainWindow::connect_workflow()
{
    // Each import entry first starts the chooser (and the loader), then resets the window.
    connect(action_open_file_folder, &QAction::triggered, this, [this] { on_open_file_folder(0); });
    // Qt runs the slots of a signal in the order they were connected, so the reset comes after
    // on_open_file_folder has returned. The loader reports from another thread and its signals
    // wait in this thread's queue, so the reset cannot wipe out the first loaded files. It also
    // runs when the chooser was cancelled.
    connect(action_open_file_folder, &QAction::triggered, this, &MainWindow::reset_app);
    connect(action_open_files, &QAction::triggered, this, [this] { on_open_file_folder(1); });
    connect(action_open_files, &QAction::triggered, this, &MainWindow::reset_app);

    connect(btn_mapping_tool, &QPushButton::clicked, this, &MainWindow::on_open_mapping_tool);
    connect(btn_chatgpt, &QPushButton::clicked, this, &MainWindow::on_open_chatgpt);
    connect(btn_render, &QPushButton::clicked, this, &MainWindow::on_render_button_clicked);
    connect(mapping_tool, &MappingTool::submitted, this, &MainWindow::on_mapping_submitted);
    connect(mapping_tool, &MappingTool::cancelled, this, &MainWindow::on_mapping_cancelled);
    connect(btn_append, &QPushButton::clicked, this, &MainWindow::on_append_button_clicked);
    connect(btn_open_result_file, &QPushButton::clicked, this, &MainWindow::on_open_output);
    connect(btn_reset, &QPushButton::clicked, this, &MainWindow::reset_app);
}

// Mode 0 asks for a folder and any other mode for single files. A folder load also disables the
// content area until it ends; a load of chosen files leaves it usable.
void MainWindow::on_open_file_folder(int mode)
{
    // A load still running from an earlier import no longer reports into the window; its
    // errors are still logged.
    const int generation = ++load_generation;
    const QString desktop = QDir(QDir::homePath()).filePath(QStringLiteral("Desktop"));
    LoadInput input;
    if (mode == 0)
    {
        const QString folder =
            get_existing_directory(this, QCoreApplication::translate("main", "Select Directory"), desktop);
        // Cancelling starts no load, but the generation has already moved on, so an earlier load
        // stays ignored.
        if (folder.isEmpty())
            return;
        input = LoadInput::folder(folder);
        app_contents->setEnabled(false);
        statusbar->showMessage(QStringLiteral("Loading files..."));
    }
    else
    {
        // Qt separates the filters by two semicolons and preselects the first, so the entry that
        // covers all the types leads the list.
        const QStringList filters{QStringLiteral("Files (*.xlsx *.xls *xlsm *xlsb *.csv)"),
                                  QStringLiteral("Excel Workbook(*.xlsx)"),
                                  QStringLiteral("Excel Macro-Enabled Workbook (*.xlsm)"),
                                  QStringLiteral("Excel Binary Workbook (*.xlsb)"), QStringLiteral("CSV File(*.csv)")};
        const QStringList files = get_open_file_names(this, QCoreApplication::translate("main", "Select Files"),
                                                      desktop, filters.join(QStringLiteral(";;")));
        if (files.isEmpty())
            return;
        input = LoadInput::chosen_files(files);
    }
    start_load(input, generation);
}

// Each load carries the generation it was started with, captured by value. If load 4 is still
// running when another import raises load_generation to 5, its progress and its result are dropped
// because 4 no longer matches, and its failure goes to the log without touching the window.
void MainWindow::start_load(const LoadInput &input, int generation)
{
    auto *worker = new WorkerLoadFiles(input);
    SignalsManager *s = worker->signals;
    // All the connections are made before the worker starts, since a report emitted earlier than
    // its connection would be lost.
    connect(s, &SignalsManager::general_error_signal, this, &MainWindow::on_general_error);
    connect(s, &SignalsManager::load_process_signal, this,
            [this, generation](const QString &key, bool ok, int number, int total, const QString &encoding,
                               const QString &root) {
                if (generation == load_generation)
                    on_load_process(key, ok, number, total, encoding, root);
            });
    connect(s, &SignalsManager::load_finish_signal, this,
            [this, generation](const QDateTime &start, const QDateTime &end, const Dataset &loaded, int failed,
                               int handled, int total, const QString &root) {
                if (generation == load_generation)
                    on_load_finish(start, end, loaded, failed, handled, total, root);
            });
    connect(s, &SignalsManager::load_fail_signal, this, [this, generation](const ErrorInfo &error) {
        if (generation == load_generation)
            on_load_fail(error);
        else
            on_general_error(error);
    });
    threadpool->start(worker);
}

// Adds one file to the list as it is loaded. Good and broken files both pass through here, so the
// list shows everything that was tried.
void MainWindow::on_load_process(const QString &file_key, bool ok, int number, int total, const QString &encoding,
                                 const QString &root)
{
    // The test ignores case, so DATA.CSV counts too. Each CSV gets starting settings, even a
    // broken one, with ok recording which it is. The separator is held as its translated name, not
    // as the character itself.
    if (file_key.toLower().endsWith(QLatin1String(".csv")))
        csv_encode_map[file_key] = CsvFileSettings{encoding, QCoreApplication::translate("main", "Comma"), ok,
                                                   join_root_key(root, file_key), QStringLiteral("200")};

    auto *item = new QListWidgetItem(file_key);
    if (ok)
    {
        set_item_mark(item, ItemMark::Empty);
    }
    else
    {
        // A broken file stays visible but cannot be selected, which keeps it out of a render.
        item->setFlags(item->flags() & ~Qt::ItemIsSelectable);
        set_item_mark(item, ItemMark::Broken);
    }
    listwidget_file->addItem(item);
    listwidget_file->scrollToItem(item);

    progbar_file->setValue(progress_value(100.0, number, total));
    statusbar->showMessage(fill_placeholders(QCoreApplication::translate("main", "Loaded {0}... ({1}/{2})."),
                                             {file_key, QString::number(number), QString::number(total)}));
}

// Takes over the result of a load that is still current. root_file_folder is kept because the save
// dialog's default path and the check against the input files are built from it later.
void MainWindow::on_load_finish(const QDateTime &start, const QDateTime &end, const Dataset &loaded, int failed,
                                int handled, int total, const QString &root)
{
    root_file_folder = root;
    app_contents->setEnabled(true);
    // With 10 files of which 2 failed, the label reports 2 corrupt and 8 good. Without failures it
    // shows just the total.
    if (failed > 0)
        label_file->setText(
            fill_placeholders(QCoreApplication::translate("main", "{0} corrupt file(s);\n{1} good files."),
                              {QString::number(failed), QString::number(total - failed)}));
    else
        label_file->setText(fill_placeholders(QCoreApplication::translate("main", "Total {0} good files"),
                                              {QString::number(total - failed)}));
    statusbar->showMessage(fill_placeholders(
        QCoreApplication::translate("main", "Loaded files ({0}/{1}) done! {2}"),
        {QString::number(handled), QString::number(total), duration_text_of(usecs_between(start, end))}));
    // Points to a new object instead of writing into the old one, so anything that still shares
    // the previous dataset sees no change.
    dataset_all = std::make_shared<Dataset>(loaded);
}

// The import's reset has already emptied dataset_all by the time this runs, so a failed load
// leaves no data from the import before it.
void MainWindow::on_load_fail(const ErrorInfo &error)
{
    statusbar->showMessage(QCoreApplication::translate("main", "Loading files failed."));
    app_contents->setEnabled(true);
    on_general_error(error);
}

void MainWindow::on_render_button_clicked()
{
    // A render needs at least one sheet and a keyword. The check comes before anything is cleared,
    // so a refused click leaves the earlier columns in place.
    if (sheetnames_selected.isEmpty() || com_word.isEmpty())
    {
        warning_box(this, QCoreApplication::translate("main", "Warning!"),
                    QCoreApplication::translate("main", "Select a keyword/file/sheet before renderring columns."));
        return;
    }
    // Stays disabled until on_render_finish or on_render_fail, so the selections cannot change and
    // no second render can be started meanwhile.
    app_contents->setEnabled(false);
    label_render_summary->setText(QCoreApplication::translate("main", "Renderring columns in progress"));
    listwidget_shared_columns->clear();
    listwidget_other_columns->clear();
    combobox_miss->clear();

    // The header band is passed as distances from the keyword's row, not as absolute rows. With a
    // band from row 2 to row 5 and the keyword in row 3, the worker gets 1 row above and 2 rows
    // below.
    auto *worker = new WorkerRender(dataset_all, filenames_selected, sheetnames_selected, sheets_exl_files, com_word,
                                    com_word_anchor_row - head_start, head_end - com_word_anchor_row);
    SignalsManager *s = worker->signals;
    connect(s, &SignalsManager::render_process_signal, this, &MainWindow::on_render_progress);
    connect(s, &SignalsManager::render_finish_signal, this, &MainWindow::on_render_finish);
    connect(s, &SignalsManager::render_fail_signal, this, &MainWindow::on_render_fail);
    threadpool->start(worker);
}

void MainWindow::on_render_progress(const QString &file_key, int number, int total)
{
    progbar_render->setValue(progress_value(100.0, number, total));
    statusbar->showMessage(fill_placeholders(QCoreApplication::translate("main", "Renderring {0}... ({1}/{2})."),
                                             {file_key, QString::number(number), QString::number(total)}));
}

void MainWindow::show_summary(const QList<int> &counts)
{
    QStringList values;
    // value(i) gives 0 past the end of the list, so counts of 4 and 7 alone would show 4 files, 7
    // sheets and 0 tables, and the text's three placeholders are filled in any case.
    for (int i = 0; i < 3; ++i)
        values << QString::number(counts.value(i));
    label_render_summary->setText(fill_placeholders(
        QCoreApplication::translate("main", "Summary\nFile(s): {0}\nSheet(s): {1}\nTable(s): {2}"), values));
}

// Keeps the button's text, its tooltip and mapping_tool_uncommitted in step, so change the flag
// through this function. The asterisk stands for edits that were left in the tool without being
// submitted.
void MainWindow::set_mapping_button_committed(bool committed)
{
    if (committed)
    {
        btn_mapping_tool->setText(QCoreApplication::translate("main", "Mapping Tool"));
        btn_mapping_tool->setToolTip(QCoreApplication::translate("main", "No change to be commited."));
    }
    else
    {
        btn_mapping_tool->setText(QCoreApplication::translate("main", "Mapping Tool*"));
        btn_mapping_tool->setToolTip(QCoreApplication::translate("main", "Changes to be commited."));
    }
    mapping_tool_uncommitted = !committed;
}

// An empty origin means that no table was found for the keyword, which ends in a warning.
// Otherwise the mapping tables, the column flags and the lists are rebuilt in that order, since
// each is made from the one before, and only then are they handed to the mapping tool.
void MainWindow::on_render_finish(const DataTable &origin, const QList<int> &counts, const SheetPairList &missing,
                                  Duration elapsed, const DatasetNew &tables)
{
    cnt_summary = counts;
    sheets_missing_keyword = missing;
    // Lets the next reset_render_area do its work. It is set for an empty result too, because the
    // list of missing sheets may then be on show.
    render_switch = true;
    app_contents->setEnabled(true);
    // The count is read as microseconds, the unit duration_text_of expects.
    statusbar->showMessage(
        fill_placeholders(QCoreApplication::translate("main", "Renderring column names done! It took {0}"),
                          {duration_text_of(elapsed.count())}));
    show_summary(cnt_summary);

    if (!missing.isEmpty())
    {
        combobox_miss->show();
        label_miss->show();
        // Adding the first entry to an empty combo box makes it current and signals a change. The
        // blocker keeps that from looking like a choice by the user, and it lasts until the index
        // is back at -1, which shows no entry as chosen.
        const QSignalBlocker blocker(combobox_miss);
        combobox_miss->clear();
        for (const SheetPair &pair : missing)
            combobox_miss->addItem(pair.first + QLatin1Char('-') + pair.second);
        combobox_miss->setCurrentIndex(-1);
    }
    else
    {
        combobox_miss->clear();
        combobox_miss->hide();
        label_miss->hide();
    }

    if (!origin.empty())
    {
        df_origin = origin;
        df_mask = add_suffix(df_origin);
        // No mapping has been submitted yet, so the table in use is the mask itself. Later
        // on_mapping_submitted derives it from the mask and the toggle table.
        df_mask_temp = df_mask;
        df_mask_toggle = make_df_mask_toggle(df_mask);

        // The number of header levels is read from the first name alone and applied to all of
        // them. It is at least 1, so there is always a level to list.
        total_level = std::max(1, level_count(name_at(df_origin, 0, 0)));
        list_widget_level = total_level;

        set_header_lists(df_mask, total_level);
        // Kept as they were right after the render, because shared_head and other_head are rebuilt
        // when a mapping is submitted. The run statistics report these first versions.
        shared_head_origin = shared_head;
        other_head_origin = other_head;
        populate_listwidgets();

        hand_mapping_to_tool();
        btn_mapping_tool->setEnabled(true);
        set_mapping_button_committed(true);
        btn_chatgpt->setEnabled(true);
        // The tables that belong to this mapping. on_append_button_clicked passes them to the
        // worker together with df_mask_temp, so the two have to come from the same render.
        dataset_new = tables;
    }
    else
    {
        warning_box(this, QStringLiteral("Render failed!"),
                    QStringLiteral("There is no common word found in all sheets"));
        label_render_summary->clear();
        label_shared_columns->setText(QStringLiteral("Shared Columns"));
        label_other_columns->setText(QStringLiteral("Other Columns"));
    }
    content_scrollarea->verticalScrollBar()->setValue(content_scrollarea->verticalScrollBar()->maximum());
}

// render_switch is left as it was and the column lists were already cleared when the render
// started, so just the summary text has to go.
void MainWindow::on_render_fail(const ErrorInfo &error)
{
    warning_box(this, QCoreApplication::translate("main", "Render failed!"),
                QCoreApplication::translate("main", "Make sure to select the correct file/sheet/keyword!"));
    label_render_summary->clear();
    app_contents->setEnabled(true);
    on_general_error(error);
}

void MainWindow::on_append_button_clicked()
{
    // The map holds a flag for each column, so a filled map can still mean that nothing is
    // selected.
    const auto any_selected = [](const HeadMap &head) {
        return std::any_of(head.cbegin(), head.cend(), [](bool flag) { return flag; });
    };
    if (!any_selected(shared_head) && !any_selected(other_head))
    {
        warning_box(this, QCoreApplication::translate("main", "Warning!"),
                    QCoreApplication::translate("main", "Select columns before combining."));
        return;
    }
    // Stays disabled through the save that follows, until the file is written, has failed or the
    // save dialog is cancelled.
    app_contents->setEnabled(false);
    progbar_append->setValue(0);

    // Uses df_mask_temp, the mapping with the submitted toggles applied, and not df_mask.
    auto *worker = new WorkerAppend(dataset_new, df_mask_temp, shared_head, other_head, list_widget_level);
    SignalsManager *s = worker->signals;
    connect(s, &SignalsManager::append_process_signal, this, &MainWindow::on_append_progress);
    connect(s, &SignalsManager::append_finish_signal, this, &MainWindow::on_append_finish);
    connect(s, &SignalsManager::append_fail_signal, this, &MainWindow::on_append_fail);
    threadpool->start(worker);
}

void MainWindow::on_append_progress(const QString &file_key, int number, int total)
{
    // Combining fills the bar up to 90 and on_save_finished sets it to 100, so the last tenth
    // stands for writing the file. Table 3 of 4 gives 67.
    progbar_append->setValue(progress_value(90.0, number, total));
    statusbar->showMessage(fill_placeholders(QCoreApplication::translate("main", "Combining {0}... ({1}/{2})."),
                                             {file_key, QString::number(number), QString::number(total)}));
}

// Asks where to save the combined table and starts the save. The table is not kept in the window,
// so after a cancelled dialog the columns have to be combined again.
void MainWindow::on_append_finish(const DataTable &table, const QDateTime &start, const QDateTime &end)
{
    statusbar->showMessage(fill_placeholders(
        QCoreApplication::translate("main", "Combining tables is finished! {0} Generating the output file"),
        {duration_text_of(usecs_between(start, end))}));

    // The types on offer depend on the size of the table.
    QStringList types = output_file_types(table.rows(), table.cols());
    // The Parquet type is shown in the display language; the chosen text maps back to it.
    const QString parquet_shown = QCoreApplication::translate("main", "Parquet (*.parquet)");
    for (QString &type : types)
        if (type == FILTER_PARQUET)
            type = parquet_shown;
    // Goes in as the type to preselect and comes back as the one the user chose.
    QString filter = types.value(0);
    const QString path =
        get_save_file_name(this, QCoreApplication::translate("main", "Select destination folder and file name"),
                           default_output_path(root_file_folder, end), types.join(QStringLiteral(";;")), &filter);
    // The type lookup and the save worker both get the fixed constant, so the translated text must
    // be turned back before either uses it.
    if (filter == parquet_shown)
        filter = FILTER_PARQUET;
    // The output may not replace one of the files it was made from.
    const QString clash =
        path.isEmpty() ? QString()
                       : input_named_by(ensure_extension(path, output_type_for_filter(filter)), root_file_folder,
                                        dataset_all->keys());
    // The comparison used the path with the chosen type's extension added, so a name typed without
    // one is still matched against the input files. A cancelled dialog has no clash and gets no
    // warning.
    if (!clash.isEmpty())
        warning_box(this, QCoreApplication::translate("main", "Saving aborted."),
                    fill_placeholders(QCoreApplication::translate(
                                          "main", "{0} is one of the input files. Choose another name or folder."),
                                      {clash}));
    // The append step had disabled the content area and no save will follow to enable it, so that
    // happens here.
    if (path.isEmpty() || !clash.isEmpty())
    {
        label_output->setText(QCoreApplication::translate("main", "Saving aborted."));
        app_contents->setEnabled(true);
        btn_open_result_file->setEnabled(false);
        return;
    }

    statusbar->showMessage(QCoreApplication::translate("main", "Generating the output file..."));
    auto *worker = new WorkerSave(table, path, filter, end);
    SignalsManager *s = worker->signals;
    connect(s, &SignalsManager::signal_save_finished, this, &MainWindow::on_save_finished);
    connect(s, &SignalsManager::signal_save_failed, this, &MainWindow::on_save_failed);
    threadpool->start(worker);
    // Sent as soon as the save has been started, without waiting for its outcome. A save that was
    // aborted above sends nothing.
    send_run_statistics(table, start, end);
}

void MainWindow::on_append_fail(const ErrorInfo &error)
{
    warning_box(this, QCoreApplication::translate("main", "Combining failed!"),
                QCoreApplication::translate("main", "Make sure to select the correct file/sheet/keyword!"));
    label_output->setText(QCoreApplication::translate("main", "Combining failed!"));
    app_contents->setEnabled(true);
    btn_open_result_file->setEnabled(false);
    on_general_error(error);
}

// Stores the path that the worker reports rather than the one typed in the dialog. It is the path
// shown to the user and the one on_open_output opens.
void MainWindow::on_save_finished(const QString &path, const QDateTime &start, const QDateTime &end)
{
    app_contents->setEnabled(true);
    btn_open_result_file->setEnabled(true);
    result_path = path;
    progbar_append->setValue(100);
    statusbar->showMessage(fill_placeholders(QCoreApplication::translate("main", "Output file is generated! {0}"),
                                             {duration_text_of(usecs_between(start, end))}));
    label_output->setText(fill_placeholders(QCoreApplication::translate("main", "Success! File Path: {0}"), {path}));
}

// No result can be opened after a failed save, not even the one of an earlier run, since the
// button goes off.
void MainWindow::on_save_failed(const ErrorInfo &error)
{
    on_general_error(error);
    app_contents->setEnabled(true);
    btn_open_result_file->setEnabled(false);
    statusbar->showMessage(QCoreApplication::translate("main", "Generating file failed!"));
}

void MainWindow::on_open_output()
{
    // Copied because the handlers below may run after reset_app has cleared result_path, and their
    // messages should still name this file.
    const QString path = result_path;
    const auto report = [this](const QString &message) {
        statusbar->showMessage(QStringLiteral("File can't be opened!"));
        on_general_error(ErrorInfo{ErrorKind::OSError, message, {QStringLiteral("MainWindow.on_open_output")}});
    };
#if defined(Q_OS_WIN)
    // Windows reports a refused request through the return value, so no process has to be watched
    // here.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        report(QStringLiteral("Cannot open ") + path);
#else
#if defined(Q_OS_MACOS)
    const QString program = QStringLiteral("open");
#else
    const QString program = QStringLiteral("xdg-open");
#endif
    // The opener runs on its own; a failure to start it or a failing exit is reported when it happens.
    auto *process = new QProcess(this);
    process->setProcessChannelMode(QProcess::ForwardedOutputChannel);
    // QProcess does not emit finished when the program could not be started, so this case reports
    // and cleans up by itself. After a crash finished does follow, and handling it here as well
    // would report it twice.
    connect(process, &QProcess::errorOccurred, this, [process, program, report](QProcess::ProcessError e) {
        if (e != QProcess::FailedToStart)
            return;
        report(program + QStringLiteral(": ") + process->errorString());
        process->deleteLater();
    });
    connect(process, &QProcess::finished, this,
            [process, program, path, report](int code, QProcess::ExitStatus status) {
                // The exit code means something only after a normal exit, so a crash counts as a
                // failure whatever the code is.
                if (status != QProcess::NormalExit || code != 0)
                    report(program + QStringLiteral(" could not open ") + path + QStringLiteral(" (exit code ") +
                           QString::number(code) + QLatin1Char(')'));
                // The object is still emitting its signal at this point, so it is deleted later
                // from the event loop and not at once.
                process->deleteLater();
            });
    // The path is a single argument and no shell is involved, so spaces in it need no quoting.
    process->start(program, {path});
#endif
}

// Clears the selections, the loaded data, the tables and the displays. It must leave
// load_generation alone: the import entries call it right after starting a load, and a changed
// generation would discard that load's reports.
void MainWindow::reset_app()
{
    listwidget_file->clearSelection();
    listwidget_file->clear();
    filenames_selected.clear();
    sheetnames_selected.clear();
    sheets_exl_files.clear();
    // A fresh empty dataset, so dataset_all stays usable and a holder of the old one is not
    // affected.
    dataset_all = std::make_shared<Dataset>();
    csv_encode_map.clear();
    progbar_file->setValue(0);
    label_file->clear();
    reset_header_band();
    combobox_miss->clear();
    combobox_miss->hide();
    label_miss->hide();
    df_origin = DataTable();
    df_mask = DataTable();
    dataset_new = DatasetNew();
    progbar_render->setValue(0);
    progbar_append->setValue(0);
    // The button goes off together with the path it would open.
    btn_open_result_file->setEnabled(false);
    result_path.clear();
    statusbar->clearMessage();
    label_output->clear();
    btn_mapping_tool->setEnabled(false);
    btn_chatgpt->setEnabled(false);
    content_scrollarea->verticalScrollBar()->setValue(0);
}

// Takes back what a render put on screen but keeps the loaded files and their selection. The flag
// is set by a finished render and cleared at the end, so repeated calls do nothing.
void MainWindow::reset_render_area()
{
    if (!render_switch)
        return;
    label_render_summary->clear();
    progbar_render->setValue(0);
    label_shared_columns->setText(QCoreApplication::translate("main", "Shared Columns"));
    label_other_columns->setText(QCoreApplication::translate("main", "Other Columns"));
    listwidget_shared_columns->clear();
    listwidget_other_columns->clear();
    btn_mapping_tool->setEnabled(false);
    btn_chatgpt->setEnabled(false);
    label_miss->hide();
    combobox_miss->clear();
    combobox_miss->hide();
    render_switch = false;
}

// Submitting without a change rebuilds nothing. Otherwise both tables are stored first, because
// the effective mapping is made from the two.
void MainWindow::on_mapping_submitted(const DataTable &mapped, const DataTable &toggle)
{
    if (mapped == df_mask && toggle == df_mask_toggle)
        return;
    df_mask = mapped;
    df_mask_toggle = toggle;
    // Appending, the column lists and the summary all read this table, so it has to be made again
    // whenever the mask or the toggle table changes.
    df_mask_temp = make_df_mask_temp(df_mask, df_mask_toggle);
    // The mark and the button's text go together.
    set_mapping_button_committed(true);
    // A mapping that leaves no rows keeps the previous lists and summary on screen.
    if (df_mask_temp.rows() > 0)
    {
        // Uses the level currently listed and not total_level, so a submit does not change the
        // level in view.
        set_header_lists(df_mask_temp, list_widget_level);
        populate_listwidgets();
        update_summary();
    }
}

// The tables are compared but not stored, so appending goes on using the last submitted mapping.
// The edits stay in the tool, and the button's asterisk shows that they are there.
void MainWindow::on_mapping_cancelled(const DataTable &mapped, const DataTable &toggle)
{
    if (mapped == df_mask && toggle == df_mask_toggle)
        return;
    set_mapping_button_committed(false);
}

// Counts from the mapping in effect. The result is kept in cnt_summary because it also goes into
// the run statistics.
void MainWindow::update_summary()
{
    cnt_summary = generate_summary(df_mask_temp);
    show_summary(cnt_summary);
}

void MainWindow::on_open_mapping_tool()
{
    // The one tool of this window, as it was left.
    mapping_tool->show();
    mapping_tool->raise();
    mapping_tool->activateWindow();
}

void MainWindow::on_open_chatgpt()
{
    open_chatgpt_dialog();
}

// Describes the run by its times, the table's size, the summary counts, the columns as first
// rendered and the change from df_origin to df_mask. It runs on the same pool as the other steps,
// so the destructor waits for it too. An error is only logged and does not disturb the user's
// save.
void MainWindow::send_run_statistics(const DataTable &table, const QDateTime &start, const QDateTime &end)
{
    const JsonObject record = make_stats_record(start, end, cnt_summary, table.rows(), table.cols(), shared_head_origin,
                                                other_head_origin, generate_mapping_stat(df_origin, df_mask));
    auto *worker = new WorkerStats(user, record);
    connect(worker->signals, &SignalsManager::general_error_signal, this, &MainWindow::on_general_error);
    threadpool->start(worker);
}

} // namespace sheetfold
