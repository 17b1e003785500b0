/*
 * Builds the main window's controls and connects them to a WorkflowState, which runs the import,
 * render, combine and save steps. A click is checked here and passed to one of the state's start
 * calls; the results come back as signals whose handlers update labels, lists, bars and buttons.
 * Progress reports are gathered first and shown in batches by a single-shot timer, and the
 * handlers that end a load, render or combine call show_progress() themselves, so that nothing
 * gathered is shown after the final text. Rendering, combining and saving keep the content area
 * disabled until a handler that ends the work enables it again.
 */
#include "gui/workflow/main_window.h"

#include "client/app_settings.h"
#include "client/config.h"
#include "core/read/loader.h"
#include "core/write/output_writer.h"
#include "gui/mapping/mapping_tool.h"
#include "gui/update/update_flow.h"
#include "gui/widgets/activity_log.h"
#include "gui/widgets/custom_widgets.h"
#include "gui/widgets/dialogs_seam.h"
#include "gui/widgets/gui_utility.h"
#include "gui/widgets/list_item_marks.h"
#include "gui/workflow/header_band_panel.h"
#include "gui/workflow/output_filters.h"
#include "gui/workflow/selection_lists.h"

#include <QAction>
#include <QCloseEvent>
#include <QCheckBox>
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
#include <QScreen>
#include <QScrollBar>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTableView>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <utility>

namespace sheetfold
{

// Static, so all windows of the process share one object. It is null until the first constructor
// has run, and logout() emits through it.
SignalsManager *MainWindow::signals = nullptr;

namespace
{
// Returns the widget with its own type, so that a control can be created, placed in the form's
// placeholder layout, named and stored in its member in one statement.
template <typename W> W *place(QLayout *placeholder_layout, W *widget, const char *object_name)
{
    place_control(placeholder_layout, widget, object_name);
    return widget;
}

QIcon svg_icon(const char *file_name)
{
    return QIcon(set_svg_icon(QLatin1StringView(file_name)));
}
} // namespace

// The order of the calls matters. The form must exist before controls go into its layouts, the
// panels and buttons before set_tab_order() lists them, and the mapping tool and the import
// actions before connect_workflow() connects their signals.
MainWindow::MainWindow(const QVariantMap &latest_version, const QVariantMap &user, const QString &display_language,
                       QWidget *parent)
    : QMainWindow(parent), latest_version(latest_version), user(user), display_language(display_language)
{
    setupUi(this);
    // Taken before restore_window_geometry() can change the size, because fit_to_screen() starts
    // from the form's own size.
    form_size = size();
    if (signals == nullptr)
        signals = new SignalsManager; // lives as long as the process
    setWindowTitle(CONF().APP_NAME);
    if (CONF().CLIENT_SYSTEM != QStringLiteral("MacOS"))
        setWindowIcon(svg_icon("icon.svg"));

    state = new WorkflowState(this);
    create_controls();
    selection_lists = new SelectionLists(state, *this, this);
    header_panel = new HeaderBandPanel(state, *this, this);
    create_suggest_button();
    create_overview_button();
    set_tab_order();
    mapping_tool = new MappingTool(CONF(), user, this); // one for the window's life
    setup_menu_actions();
    build_import_menu();
    connect_workflow();
    setup_recipe_actions();
    setup_csv_preview();
    // Runs in the constructor, before the window is first shown, because showEvent() reads
    // geometry_restored to decide whether the window still has to be fitted to the screen.
    restore_window_geometry();
    check_version(this, LatestVersion::from_map(latest_version));
}

// Reads back what closeEvent() stored: the bytes of saveGeometry() as Base64 text, since a setting
// holds text and not raw bytes. Empty text, or bytes that restoreGeometry() rejects, leave
// geometry_restored false, and showEvent() then picks the size.
void MainWindow::restore_window_geometry()
{
    const QString saved =
        read_app_setting(settings_file_path(CONF().APP_FOLDER), QStringLiteral("main_window_geometry")).to_string();
    const QByteArray geometry = QByteArray::fromBase64(saved.toLatin1());
    geometry_restored = !geometry.isEmpty() && restoreGeometry(geometry);
}

// Shrinks the form's size to the free screen area and centres the window there. With 1366 x 768
// available and a form of 1200 x 900, the size becomes 1200 x 728 and the offsets are (1366 - 1200
// - 16) / 2 = 75 from the left and (768 - 728 - 40) / 2 = 0 from the top.
void MainWindow::fit_to_screen(const QRect &available)
{
    // Room for the window system's title bar and borders, which are not known before the
    // window is on screen.
    constexpr int FRAME_HEIGHT = 40;
    constexpr int FRAME_WIDTH = 16;
    // boundedTo() takes the smaller value for width and height separately, so a form that is only
    // too tall keeps its full width, and a form that fits is not enlarged.
    const QSize fitted = form_size.boundedTo(QSize(available.width() - FRAME_WIDTH, available.height() - FRAME_HEIGHT));
    resize(fitted);
    // move() places the window's frame and not its content, which is why the frame allowance is
    // taken off before the remaining space is halved. The available area's own origin is added
    // because it need not be 0, 0, for example beside a task bar or on a second screen.
    move(available.x() + std::max(0, (available.width() - fitted.width() - FRAME_WIDTH) / 2),
         available.y() + std::max(0, (available.height() - fitted.height() - FRAME_HEIGHT) / 2));
}

// Qt calls this on later shows too, for example after the window was hidden. The shown_once flag
// keeps those from undoing a size the user has set in the meantime.
void MainWindow::showEvent(QShowEvent *event)
{
    // The first time on screen without a size from an earlier run: the form's size, made to
    // fit the screen; the content area scrolls to what does not fit.
    if (!shown_once && !geometry_restored && screen() != nullptr)
        fit_to_screen(screen()->availableGeometry());
    shown_once = true;
    QMainWindow::showEvent(event);
}

// A failure to store the geometry is logged by on_save_app_settings() and its result is not looked
// at, so it does not keep the window from closing.
void MainWindow::closeEvent(QCloseEvent *event)
{
    on_save_app_settings(QStringLiteral("main_window_geometry"), QString::fromLatin1(saveGeometry().toBase64()));
    QMainWindow::closeEvent(event);
}

// Blocks until the pool's running tasks have ended. The body of a destructor runs before Qt
// deletes the child objects, so state still exists while those tasks finish.
MainWindow::~MainWindow()
{
    state->threadpool->waitForDone();
}

// Fills the placeholder layouts of the form. The buttons that need a result (mapping, ChatGPT
// mapping, opening the output) start disabled with a hint saying what they wait for;
// on_render_finish() and on_save_finished() enable them.
void MainWindow::create_controls()
{
    btn_open_file = place(btn_open_file_widget_layout, new QPushButton, "btn_open_file");
    btn_open_file->setText(QCoreApplication::translate("main", "Import Data"));
    btn_open_file->setToolTip(QCoreApplication::translate("main", "Files (*.xlsx *.xls *xlsm *xlsb *.csv)"));

    progbar_file = place(progbar_file_widget_layout, new QProgressBar, "progbar_file");
    progbar_file->setFixedHeight(8);
    progbar_file->setTextVisible(false);
    progbar_file->setValue(0); // until its work starts

    btn_render = place(btn_render_widget_layout, new QPushButton, "btn_render");
    btn_render->setText(QCoreApplication::translate("main", "Render Columns"));
    btn_render->setToolTip(QCoreApplication::translate("main", "Extract column names"));

    progbar_render = place(progbar_render_widget_layout, new QProgressBar, "progbar_render");
    progbar_render->setFixedHeight(8);
    progbar_render->setTextVisible(false);
    progbar_render->setValue(0); // until its work starts

    btn_mapping_tool = place(btn_mapping_tool_widget_layout, new QPushButton, "btn_mapping_tool");
    btn_mapping_tool->setText(QCoreApplication::translate("main", "Mapping Tool"));
    btn_mapping_tool->setEnabled(false);
    show_hint_while_disabled(btn_mapping_tool, QCoreApplication::translate("main", "Available after Render Columns."));

    btn_chatgpt = place(btn_chatgpt_widget_layout, new QPushButton, "btn_chatgpt");
    btn_chatgpt->setText(QCoreApplication::translate("main", "ChatGPT Mapping"));
    btn_chatgpt->setIcon(svg_icon("chatgpt_mapping.svg"));
    btn_chatgpt->setStyleSheet(
        QStringLiteral("text-align: left; padding-left: 5px; padding-top:2px; padding-bottom: 2px; font-size: 13px;"));
    btn_chatgpt->setEnabled(false);
    show_hint_while_disabled(btn_chatgpt, QCoreApplication::translate("main", "Available after Render Columns."));

    btn_append = place(btn_append_widget_layout, new QPushButton, "btn_append");
    btn_append->setText(QCoreApplication::translate("main", "Start"));
    btn_append->setToolTip(QCoreApplication::translate("main", "Append the tables with selected columns"));

    btn_open_result_file = place(btn_open_result_file_widget_layout, new QPushButton, "btn_open_result_file");
    btn_open_result_file->setText(QCoreApplication::translate("main", "Open"));
    btn_open_result_file->setToolTip(QCoreApplication::translate("main", "Open result file"));
    btn_open_result_file->setEnabled(false);
    show_hint_while_disabled(btn_open_result_file,
                             QCoreApplication::translate("main", "Available once the output file is saved."));

    progbar_append = place(progbar_append_widget_layout, new QProgressBar, "progbar_append");
    progbar_append->setTextVisible(true);
    progbar_append->setValue(0); // until its work starts

    btn_reset = place(btn_reset_widget_layout, new QPushButton, "btn_reset");
    btn_reset->setText(QCoreApplication::translate("main", "Reset"));
    btn_reset->setToolTip(QCoreApplication::translate("main", "Reset app"));

    checkbox_typed_text = new QCheckBox(
        QCoreApplication::translate("main", "Store numbers held as text as numbers"), label_output->parentWidget());
    checkbox_typed_text->setObjectName(QStringLiteral("checkbox_typed_text"));
    checkbox_typed_text->setToolTip(QCoreApplication::translate(
        "main", "In a saved workbook, a column whose texts all read as numbers (such as \"10\" from a CSV file) "
                "stores them as numbers, so sums and pivot tables count them. Identifiers such as \"00123\" stay "
                "text. CSV files are written as read."));
    // On by default. on_append_finish() passes the negated state to start_save(), so clearing the
    // box is what asks for texts to be kept as they are.
    checkbox_typed_text->setChecked(true);
    // Inserting at the label's own index puts the box directly above the label and moves the label
    // down by one.
    verticalLayout_16->insertWidget(verticalLayout_16->indexOf(label_output), checkbox_typed_text);

    // The label later shows the full path of the saved file, which can be longer than the label is
    // wide.
    label_output->setWordWrap(true);
    label_output->clear();
}

void MainWindow::set_tab_order()
{
    // The order in which the controls were placed before the panels had classes of their own:
    // along the bands, left to right.
    const QList<QWidget *> order{btn_open_file,
                                 selection_lists->lineedit_file,
                                 selection_lists->listwidget_file,
                                 selection_lists->lineedit_sheet,
                                 selection_lists->listwidget_sheet,
                                 header_panel->spinbox_header_start,
                                 header_panel->spinbox_header_end,
                                 header_panel->lineedit_common_word,
                                 header_panel->tableview_header,
                                 selection_lists->combobox_file_selection,
                                 selection_lists->combobox_sheet_selection,
                                 btn_render,
                                 selection_lists->lineedit_shared_columns,
                                 selection_lists->listwidget_shared_columns,
                                 selection_lists->lineedit_other_columns,
                                 selection_lists->listwidget_other_columns,
                                 btn_mapping_tool,
                                 btn_chatgpt,
                                 btn_column_overview,
                                 header_panel->combobox_miss,
                                 btn_append,
                                 btn_open_result_file,
                                 btn_reset};
    // setTabOrder() places its second widget after its first, so the chain has to be built pair by
    // pair from the front: the first with the second, then the second with the third. Each widget
    // in the list must already exist here.
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order.at(i - 1), order.at(i));
}

// Creates the two import actions that connect_workflow() connects, so it has to run before that.
// The menu's parent is the button, which therefore also deletes it.
void MainWindow::build_import_menu()
{
    menu_import = new QMenu(btn_open_file);
    action_open_file_folder = menu_import->addAction(svg_icon("open_file_folder.svg"),
                                                     QCoreApplication::translate("main", "Open File Folder"));
    action_open_file_folder->setObjectName(QStringLiteral("action_open_file_folder"));
    action_open_files =
        menu_import->addAction(svg_icon("select_files.svg"), QCoreApplication::translate("main", "Open Files"));
    action_open_files->setObjectName(QStringLiteral("action_open_files"));
    // With a menu set, pressing the button opens the menu. The import is started by the actions'
    // triggered signals, and the button's own clicked signal is not connected.
    btn_open_file->setMenu(menu_import);
}

// Gives the menu entries their icons and connects them. The help and account entries share
// on_open_ms() and differ in the page name they pass.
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

    // The three languages share one slot, which finds the chosen one through sender(). Called
    // directly, without a signal, translate_language() would find no action and return.
    connect(actionEnglish, &QAction::triggered, this, &MainWindow::translate_language);
    connect(actionChinese, &QAction::triggered, this, &MainWindow::translate_language);
    connect(actionJapanese, &QAction::triggered, this, &MainWindow::translate_language);
    connect(actionActivity_Log, &QAction::triggered, this, &MainWindow::on_open_activity_log);
    connect(actionLog_Out, &QAction::triggered, this, &MainWindow::logout);
    connect(actionAccount_Settings, &QAction::triggered, this, [this] { on_open_ms(QStringLiteral("account")); });
    connect(actionGetting_Started_Guide, &QAction::triggered, this, [this] { on_open_ms(QStringLiteral("docs")); });
    connect(actionNeed_Help, &QAction::triggered, this, [this] { on_open_ms(QStringLiteral("contact")); });
    connect(actionRelease_Notes, &QAction::triggered, this, [this] { on_open_ms(QStringLiteral("release")); });
}

// The signal goes out before close(), so directly connected receivers run while the window is
// still open. close() then leads to closeEvent(), which stores the geometry as on any other
// closing.
void MainWindow::logout()
{
    Q_EMIT signals->main_logout_signal();
    close();
}

// Opens a page below APP_DOMAIN in the system's browser: "docs" gives the domain, a slash and
// "docs". The slash is added here, so the endpoint is passed without one.
void MainWindow::on_open_ms(const QString &endpoint)
{
    QDesktopServices::openUrl(QUrl(CONF().APP_DOMAIN + QLatin1Char('/') + endpoint));
}

// Turns whatever save_app_setting() throws into a log entry and the result false. That lets
// translate_language() stop when the choice was not stored, while closeEvent() and
// on_save_finished() carry on regardless.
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

// Writes to the activity log and shows nothing. Handlers that want the user to know about a
// failure set their own status text or open a warning box besides calling this.
void MainWindow::on_general_error(const ErrorInfo &error)
{
    append_activity_log(CONF().APP_FOLDER, error);
}

// The log page is created on the first opening and kept for later ones, while its content is
// loaded again from the file each time. Without a log file no page is created, only a status
// message shown.
void MainWindow::on_open_activity_log()
{
    const QString path = activity_log_path(CONF().APP_FOLDER);
    if (!QFileInfo::exists(path))
    {
        statusbar->showMessage(QStringLiteral("There is no activity log yet"));
        return;
    }
    if (logpage == nullptr)
    {
        logpage = new LogPage(this);
        if (CONF().CLIENT_SYSTEM != QStringLiteral("MacOS"))
            logpage->setWindowIcon(svg_icon("icon.svg"));
    }
    logpage->update_data(path);
    logpage->show();
    // show() alone does not bring a page forward that is already open behind the window, so it is
    // also raised and activated.
    logpage->raise();
    logpage->activateWindow();
}

// Stores the chosen language for the next start; the texts of the running window stay as they are.
// The action's text is matched exactly, and a text that is none of the three returns without
// storing anything.
void MainWindow::translate_language()
{
    const auto *action = qobject_cast<const QAction *>(sender());
    if (action == nullptr)
        return;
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
    // The failure has been logged by then. Without this return the box would announce a change
    // that was not stored.
    if (!on_save_app_settings(QStringLiteral("display_lang"), code))
        return;

    auto *box = new QMessageBox(this);
    box->setIcon(QMessageBox::Information);
    // The placeholder takes the action's own text, so the language is named as it is written in
    // the menu.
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
    // Without this check a total of 0 would divide by zero, and converting the resulting infinity
    // or NaN to int is undefined. With valid input the fraction is cut off: 100.0 with 1 of 3
    // gives 33.
    if (total <= 0)
        return 0;
    return static_cast<int>(whole / total * number);
}

// The clock times are compared in whole milliseconds, so the last three digits of the result are
// 0. It is negative when end lies before start; duration_text_of() treats that as 0.
std::int64_t usecs_between(const QDateTime &start, const QDateTime &end)
{
    return start.msecsTo(end) * 1000;
}

// The width of two is a minimum: 7 gives "07" and 42 stays "42", while a longer number would be
// kept whole.
QString two_digits(std::int64_t v)
{
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

// The cause of a failed save in words, from the writer's message about `target`: the system's
// reason after the path it names ("Cannot write /a/b.xlsx: Permission denied" gives "permission
// denied"), otherwise the whole message.
QString save_failure_cause(const QString &message, const QString &target)
{
    // The writer's message about a folder names it in native separators, unlike the two messages
    // about a file, which are matched with target as it was passed. For the target /a/b.xlsx the
    // folder compared is /a.
    const QString folder = QDir::toNativeSeparators(QFileInfo(target).absolutePath());
    const QStringList prefixes{QStringLiteral("Cannot write ") + target + QStringLiteral(": "),
                               QStringLiteral("Cannot replace ") + target + QStringLiteral(": "),
                               QStringLiteral("Cannot write in the folder ") + folder + QStringLiteral(": ")};
    QString cause = message.trimmed();
    for (const QString &prefix : prefixes)
    {
        if (cause.startsWith(prefix))
        {
            // One prefix at most is removed, and what follows it is kept as it is. A message that
            // matches none of the three passes through whole, apart from the spaces trimmed off
            // its ends.
            cause = cause.mid(prefix.size());
            break;
        }
    }
    // "Permission denied" reads as "permission denied" after the colon; "XML ..." stays.
    if (cause.size() > 1 && cause.at(0).isUpper() && cause.at(1).isLower())
        cause[0] = cause.at(0).toLower();
    return cause;
}
} // namespace

// Splits microseconds into days, hours, minutes and seconds, taking each remainder on to the next
// smaller unit. 90061500000 is 1 day with 3661.5 seconds left, which gives "It took 1 day, 1 hours
// 01 minutes 01.500000 seconds." in the untranslated text. Negative input counts as 0.
QString MainWindow::duration_text_of(std::int64_t usecs)
{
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

    // The hours are not padded, and days are put in front of them within the same placeholder, so
    // the translated sentence needs no placeholder of its own for days.
    QString hours_text = QString::number(hours);
    if (days > 0)
        hours_text =
            QString::number(days) + (days == 1 ? QStringLiteral(" day, ") : QStringLiteral(" days, ")) + hours_text;
    QString seconds_text = two_digits(seconds);
    // The fraction is padded to six digits because it stands after a point: 5000 microseconds must
    // read as ".005000", as ".5000" would mean half a second. Whole seconds show no fraction.
    if (micro != 0)
        seconds_text += QLatin1Char('.') + QStringLiteral("%1").arg(micro, 6, 10, QLatin1Char('0'));
    return fill_placeholders(QCoreApplication::translate("main", "It took {0} hours {1} minutes {2} seconds."),
                             {hours_text, two_digits(minutes), seconds_text});
}

// Connects the controls, the panels and the state to this window's handlers. Where two slots hang
// on the same signal, Qt runs them in the order they were connected, and the import actions and
// load_finish rely on that.
void MainWindow::connect_workflow()
{
    progress_timer = new QTimer(this);
    // Single-shot, so the timer rests while nothing is reported. The progress handlers start it
    // again with the first report of the next batch.
    progress_timer->setSingleShot(true);
    progress_timer->setInterval(PROGRESS_BATCH_MS);
    connect(progress_timer, &QTimer::timeout, this, &MainWindow::show_progress);

    // Each import entry first starts the chooser (and the loader), then resets the window.
    connect(action_open_file_folder, &QAction::triggered, this, [this] { on_open_file_folder(0); });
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
    connect(btn_reset, &QPushButton::clicked, this, &MainWindow::on_reset_clicked);

    connect(selection_lists, &SelectionLists::render_area_reset_requested, this, &MainWindow::reset_render_area);
    connect(selection_lists, &SelectionLists::header_band_reset_requested, header_panel,
            &HeaderBandPanel::reset_header_band);
    connect(selection_lists, &SelectionLists::preview_changed, header_panel, &HeaderBandPanel::set_preview);
    connect(selection_lists, &SelectionLists::mapping_tool_requested, this, &MainWindow::on_open_mapping_tool);
    connect(selection_lists, &SelectionLists::export_settings_requested, this, &MainWindow::on_export_settings);
    connect(selection_lists, &SelectionLists::import_settings_requested, this, &MainWindow::on_import_settings);
    connect(selection_lists, &SelectionLists::csv_preview_requested, this, &MainWindow::on_show_csv_preview);

    connect(state, &WorkflowState::general_error, this, &MainWindow::on_general_error);
    connect(state, &WorkflowState::load_process, this, &MainWindow::on_load_process);
    connect(state, &WorkflowState::load_finish, this, &MainWindow::on_load_finish);
    connect(state, &WorkflowState::load_fail, this, &MainWindow::on_load_fail);
    // After on_load_finish: the files a password may open.
    connect(state, &WorkflowState::load_finish, this, [this] { ask_passwords(state->locked_files); });
    connect(state, &WorkflowState::password_read_process, this, &MainWindow::on_password_read_process);
    connect(state, &WorkflowState::password_reads_finish, this, &MainWindow::on_password_reads_finish);
    connect(state, &WorkflowState::render_progress, this, &MainWindow::on_render_progress);
    connect(state, &WorkflowState::render_finish, this, &MainWindow::on_render_finish);
    connect(state, &WorkflowState::render_fail, this, &MainWindow::on_render_fail);
    connect(state, &WorkflowState::append_progress, this, &MainWindow::on_append_progress);
    connect(state, &WorkflowState::append_finish, this, &MainWindow::on_append_finish);
    connect(state, &WorkflowState::append_fail, this, &MainWindow::on_append_fail);
    connect(state, &WorkflowState::save_finished, this, &MainWindow::on_save_finished);
    connect(state, &WorkflowState::save_failed, this, &MainWindow::on_save_failed);
}

// Mode 0 asks for a folder and any other value for single files. The chooser opens on the Desktop
// folder below the user's home.
void MainWindow::on_open_file_folder(int mode)
{
    // A load still running from an earlier import no longer reports into the window; its
    // errors are still logged.
    state->begin_import();
    const QString desktop = QDir(QDir::homePath()).filePath(QStringLiteral("Desktop"));
    LoadInput input;
    if (mode == 0)
    {
        const QString folder =
            get_existing_directory(this, QCoreApplication::translate("main", "Select Directory"), desktop);
        if (folder.isEmpty())
            return;
        input = LoadInput::folder(folder);
        // Reached only after a folder was chosen, so a cancelled chooser leaves the area usable.
        // on_load_finish() or on_load_fail() enables it again.
        app_contents->setEnabled(false);
        statusbar->showMessage(QStringLiteral("Loading files..."));
    }
    else
    {
        // The first filter covers all readable types at once and is therefore the one the dialog
        // starts with. Qt expects the entries in one string, separated by ";;".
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
    state->start_load(input);
}

// Runs once for each file reported. What the state has to know about the file is recorded at once,
// while the file's line in the list waits for the next batch.
void MainWindow::on_load_process(const QString &file_key, bool ok, int number, int total, const QString &encoding,
                                 const QString &root)
{
    state->record_csv_file(file_key, ok, encoding, root);
    // Appended and not overwritten, unlike the reports of a render or a combine: each file needs a
    // list line of its own, so no report may be dropped.
    load_reports.append(LoadReport{file_key, ok, number, total});
    // Starting a running timer again would reset its interval. With reports arriving faster than
    // PROGRESS_BATCH_MS, the batch would then be put off until they paused.
    if (!progress_timer->isActive())
        progress_timer->start();
}

void MainWindow::show_progress()
{
    // Needed when a finish or fail handler calls this directly with the timer still running, which
    // would otherwise fire again for reports already shown.
    progress_timer->stop();
    // The latest report of a render or a combine, if one came since the last batch.
    const auto show_stage = [this](LoadReport &pending, QProgressBar *bar, double scale, const QString &text) {
        // A total of 0 marks the slot as empty, as reset_app() and the exchange below leave it.
        if (pending.total <= 0)
            return;
        // Takes the report and empties the slot in one step, so that the same report is not shown
        // again with a later batch.
        const LoadReport r = std::exchange(pending, LoadReport{{}, true, 0, 0});
        bar->setValue(progress_value(scale, r.number, r.total));
        statusbar->showMessage(
            fill_placeholders(text, {r.key, QString::number(r.number), QString::number(r.total)}));
        ++progress_batches_shown;
    };
    show_stage(render_report, progbar_render, 100.0,
               QCoreApplication::translate("main", "Renderring {0}... ({1}/{2})."));
    // Combining fills the bar to 90 only: the last of 4 files gives 90.0 / 4 * 4 = 90. The rest is
    // left for writing the output, and on_save_finished() sets 100.
    show_stage(append_report, progbar_append, 90.0, QCoreApplication::translate("main", "Combining {0}... ({1}/{2})."));
    if (load_reports.isEmpty())
        return;
    // The batch's files are inserted at once (one insertion for the batch), then marked.
    QListWidget *list = selection_lists->listwidget_file;
    // The number of rows before the insertion. Report i of the batch then stands in row first + i,
    // so items are found by position and not by name; this holds as long as the list keeps the
    // order in which keys are added.
    const int first = list->count();
    QStringList keys;
    keys.reserve(load_reports.size());
    for (const LoadReport &report : std::as_const(load_reports))
        keys << report.key;
    list->addItems(keys);
    for (qsizetype i = 0; i < load_reports.size(); ++i)
    {
        const LoadReport &report = load_reports.at(i);
        QListWidgetItem *item = list->item(first + static_cast<int>(i));
        if (report.ok)
        {
            set_item_mark(item, ItemMark::Empty);
        }
        else
        {
            // A file that could not be read stays visible in the list but cannot be selected, so
            // it does not get into the selection the sheets are chosen from. Its tooltip gives the
            // reason, or a general sentence when none is known.
            item->setFlags(item->flags() & ~Qt::ItemIsSelectable);
            set_item_mark(item, ItemMark::Broken);
            const QString reason = state->unreadable_reason(report.key);
            item->setToolTip(reason.isEmpty() ? QCoreApplication::translate("main", "The file could not be read.")
                                              : reason);
        }
    }
    // Reports stand in order of arrival, so the last one holds the newest count. The bar and the
    // status line are set once for the batch and not once for each file.
    const LoadReport &last = load_reports.last();
    progbar_file->setValue(progress_value(100.0, last.number, last.total));
    statusbar->showMessage(fill_placeholders(QCoreApplication::translate("main", "Loaded {0}... ({1}/{2})."),
                                             {last.key, QString::number(last.number), QString::number(last.total)}));
    load_reports.clear();
    ++progress_batches_shown;
}

// Ends a load: the remaining list lines, the counts and the elapsed time are shown, and then the
// data and its root folder are handed to the state. Files that could not be read do not make the
// load fail; they only show up in the counts.
void MainWindow::on_load_finish(const QDateTime &start, const QDateTime &end, const Dataset &loaded, int failed,
                                int handled, int total, const QString &root)
{
    show_progress(); // every file is in the list before the counts
    app_contents->setEnabled(true);
    show_file_counts(failed, total);
    statusbar->showMessage(fill_placeholders(
        QCoreApplication::translate("main", "Loaded files ({0}/{1}) done! {2}"),
        {QString::number(handled), QString::number(total), duration_text_of(usecs_between(start, end))}));
    state->take_loaded(loaded, root);
}

// Good files are the total less the failed ones: 2 failed of 10 gives "2 corrupt file(s);" and "8
// good files." on two lines. Without failures there is one line with the total.
void MainWindow::show_file_counts(int failed, int total)
{
    if (failed > 0)
        label_file->setText(
            fill_placeholders(QCoreApplication::translate("main", "{0} corrupt file(s);\n{1} good files."),
                              {QString::number(failed), QString::number(total - failed)}));
    else
        label_file->setText(fill_placeholders(QCoreApplication::translate("main", "Total {0} good files"),
                                              {QString::number(total - failed)}));
    // The unreadable files with their reasons, one a line.
    QStringList unreadable;
    for (const auto &[key, reason] : std::as_const(state->unreadable_files))
        unreadable << key + QStringLiteral(": ") + reason;
    // With no unreadable files the joined text is empty, which removes a tooltip left by an
    // earlier load.
    label_file->setToolTip(unreadable.join(QLatin1Char('\n')));
}

// Files reported before the failure are still added to the list, and the content area is enabled
// again so that another import can be started.
void MainWindow::on_load_fail(const ErrorInfo &error)
{
    show_progress();
    statusbar->showMessage(QCoreApplication::translate("main", "Loading files failed."));
    app_contents->setEnabled(true);
    on_general_error(error);
}

// Checks the selection before anything is cleared, so a refused click leaves the columns of the
// last render in place.
void MainWindow::on_render_button_clicked()
{
    // A band that does not hold the common word's row, or a word the preview does not show,
    // is named as such: rendering it would take header rows for data.
    const QString refusal =
        state->sheetnames_selected.isEmpty() ? QString() : header_panel->common_word_refusal();
    // The refusal about the common word is the more exact one, so it is shown in preference to the
    // general text. It is asked for only when a sheet is selected; with none selected the general
    // text applies.
    if (!refusal.isEmpty() || !state->can_render())
    {
        warning_box(this, QCoreApplication::translate("main", "Warning!"),
                    !refusal.isEmpty() ? refusal
                                       : QCoreApplication::translate(
                                             "main", "Select a keyword/file/sheet before renderring columns."));
        return;
    }
    // From here on the old results are removed before the new render starts. on_render_finish() or
    // on_render_fail() enables the area again.
    app_contents->setEnabled(false);
    close_column_overview();
    label_render_summary->setText(QCoreApplication::translate("main", "Renderring columns in progress"));
    selection_lists->clear_column_lists();
    header_panel->combobox_miss->clear();

    state->start_render();
}

// Each report replaces the one before it, as the bar and the status line need only the newest.
// Reports overwritten between two batches are not shown.
void MainWindow::on_render_progress(const QString &file_key, int number, int total)
{
    render_report = LoadReport{file_key, true, number, total};
    if (!progress_timer->isActive())
        progress_timer->start();
}

// value() gives 0 for a position the list does not have, so a list with fewer than three counts is
// shown with zeros instead of being read past its end.
void MainWindow::show_summary(const QList<int> &counts)
{
    QStringList values;
    for (int i = 0; i < 3; ++i)
        values << QString::number(counts.value(i));
    label_render_summary->setText(fill_placeholders(
        QCoreApplication::translate("main", "Summary\nFile(s): {0}\nSheet(s): {1}\nTable(s): {2}"), values));
}

// Keeps three things in step: the asterisk on the button, its tooltip and the flag in the state.
// Setting one of them elsewhere would let them disagree.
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
    state->mapping_tool_uncommitted = !committed;
}

// Hands the result to the state, whose answer tells whether the common word was found. Only then
// are the column lists filled and the buttons that work on columns enabled. The list of sheets
// without the word is updated in both cases.
void MainWindow::on_render_finish(const DataTable &origin, const QList<int> &counts, const SheetPairList &missing,
                                  Duration elapsed, const TableSlices &tables)
{
    show_progress();
    const bool found = state->take_render(origin, counts, missing, tables);
    app_contents->setEnabled(true);
    statusbar->showMessage(
        fill_placeholders(QCoreApplication::translate("main", "Renderring column names done! It took {0}"),
                          {duration_text_of(elapsed.count())}));
    show_summary(state->cnt_summary);

    if (!missing.isEmpty())
        header_panel->show_missing_sheets(missing);
    else
        header_panel->clear_missing_sheets();

    if (found)
    {
        selection_lists->populate_listwidgets();

        // The tool gets the new mapping before its button is enabled, so it cannot be opened from
        // the button with the mapping of an earlier render.
        hand_mapping_to_tool();
        btn_mapping_tool->setEnabled(true);
        // The mapping has just been handed over, so there is nothing uncommitted, and an asterisk
        // left from an earlier render is removed.
        set_mapping_button_committed(true);
        btn_chatgpt->setEnabled(true);
        btn_column_overview->setEnabled(true);
    }
    else
    {
        warning_box(this, QStringLiteral("Render failed!"),
                    QStringLiteral("There is no common word found in all sheets"));
        // Takes back the summary written above, since there are no tables to sum up, and gives
        // both column headings their plain text.
        label_render_summary->clear();
        label_shared_columns->setText(QStringLiteral("Shared Columns"));
        label_other_columns->setText(QStringLiteral("Other Columns"));
    }
    // Scrolls to the end of the content area, whether or not columns were found; reset_app()
    // scrolls back to the top.
    content_scrollarea->verticalScrollBar()->setValue(content_scrollarea->verticalScrollBar()->maximum());
}

// The column lists were already emptied when the render began, so only the progress text in the
// summary label is left to remove.
void MainWindow::on_render_fail(const ErrorInfo &error)
{
    show_progress();
    warning_box(this, QCoreApplication::translate("main", "Render failed!"),
                QCoreApplication::translate("main", "Make sure to select the correct file/sheet/keyword!"));
    label_render_summary->clear();
    app_contents->setEnabled(true);
    on_general_error(error);
}

// Needs at least one selected column. The content area stays disabled past the end of combining,
// through the save dialog and the writing, until the save ends or is given up.
void MainWindow::on_append_button_clicked()
{
    if (!state->any_column_selected())
    {
        warning_box(this, QCoreApplication::translate("main", "Warning!"),
                    QCoreApplication::translate("main", "Select columns before combining."));
        return;
    }
    app_contents->setEnabled(false);
    progbar_append->setValue(0);

    state->start_append();
}

// Keeps the newest report only, as for a render; show_progress() draws it on the bar for
// combining.
void MainWindow::on_append_progress(const QString &file_key, int number, int total)
{
    append_report = LoadReport{file_key, true, number, total};
    if (!progress_timer->isActive())
        progress_timer->start();
}

// Asks where to save the combined table and starts the writer. The dialog offers the formats
// output_formats_for() gives for this number of rows and columns, so the choice can differ from
// one run to the next.
void MainWindow::on_append_finish(const std::shared_ptr<CombinedPlan> &combined, const QDateTime &start,
                                  const QDateTime &end)
{
    show_progress();
    statusbar->showMessage(fill_placeholders(
        QCoreApplication::translate("main", "Combining tables is finished! {0} Generating the output file"),
        {duration_text_of(usecs_between(start, end))}));

    QStringList types;
    for (OutputFormat f : output_formats_for(combined->rows(), combined->cols()))
        types.append(filter_of(f));
    // The Parquet type is shown in the display language; the chosen text maps back to it.
    const QString parquet_shown = QCoreApplication::translate("main", "Parquet (*.parquet)");
    // Replaced in place, so the type keeps its position in the list. The last filter is translated
    // in the same way below, as it is looked up among the texts shown.
    for (QString &type : types)
        if (type == FILTER_PARQUET)
            type = parquet_shown;
    // The dialog opens where the last save went, with its type when this table can take it.
    const QString settings = settings_file_path(CONF().APP_FOLDER);
    const QString last_folder = read_app_setting(settings, QStringLiteral("last_output_folder")).to_string();
    QString last_filter = read_app_setting(settings, QStringLiteral("last_output_filter")).to_string();
    if (last_filter == FILTER_PARQUET)
        last_filter = parquet_shown;
    // A type from the last save that is not offered for this table falls back to the first one
    // offered, or to empty text if there is none.
    QString filter = types.contains(last_filter) ? last_filter : types.value(0);
    // The last folder may have been deleted or be on a drive no longer attached, so it is used
    // only while it exists. Otherwise the suggested path is built from the folder the input came
    // from.
    const QString start_path = !last_folder.isEmpty() && QFileInfo(last_folder).isDir()
                                   ? QDir(last_folder).filePath(default_output_name(end))
                                   : default_output_path(state->root_file_folder, end);
    const QString path =
        get_save_file_name(this, QCoreApplication::translate("main", "Select destination folder and file name"),
                           start_path, types.join(QStringLiteral(";;")), &filter);
    // The dialog has written the chosen type into filter, as shown. It is turned back before
    // format_of_filter() reads it and before it is stored, so the setting does not depend on the
    // display language.
    if (filter == parquet_shown)
        filter = FILTER_PARQUET;
    // The output may not replace one of the files it was made from.
    const QString clash =
        path.isEmpty() ? QString()
                       : input_named_by(ensure_extension(path, format_of_filter(filter)), state->root_file_folder,
                                        state->dataset_all->keys());
    // The comparison uses the path after ensure_extension(), so a name typed without an extension
    // is judged by the file that would really be written. An empty result means there is no
    // conflict.
    if (!clash.isEmpty())
        warning_box(this, QCoreApplication::translate("main", "Saving aborted."),
                    fill_placeholders(QCoreApplication::translate(
                                          "main", "{0} is one of the input files. Choose another name or folder."),
                                      {clash}));
    // A cancelled dialog and a name that belongs to an input file end in the same way: nothing is
    // written and the area is enabled again. The combined table is not kept here, so saving takes
    // a new click on Start.
    if (path.isEmpty() || !clash.isEmpty())
    {
        if (path.isEmpty())
            statusbar->showMessage(QCoreApplication::translate("main", "Save cancelled."));
        progbar_append->setValue(0);
        label_output->setText(QCoreApplication::translate("main", "Saving aborted."));
        app_contents->setEnabled(true);
        btn_open_result_file->setEnabled(false);
        return;
    }

    statusbar->showMessage(QCoreApplication::translate("main", "Generating the output file..."));
    // Kept with its extension for on_save_failed(), which looks for this path in the writer's
    // message; save_failure_cause() would not recognise the path in another form.
    save_target = ensure_extension(path, format_of_filter(filter));
    save_filter = filter;
    // The size is read before the writer takes the plan.
    const qsizetype rows = combined->rows(), cols = combined->cols();
    state->start_save(combined, path, format_of_filter(filter), end, !checkbox_typed_text->isChecked());
    // Reached once the save has been started, without waiting for its outcome. A cancelled or
    // refused save has returned above and sends nothing.
    state->send_run_statistics(user, rows, cols, start, end);
}

// The button for the result is disabled because this run has produced no file.
void MainWindow::on_append_fail(const ErrorInfo &error)
{
    show_progress();
    warning_box(this, QCoreApplication::translate("main", "Combining failed!"),
                QCoreApplication::translate("main", "Make sure to select the correct file/sheet/keyword!"));
    label_output->setText(QCoreApplication::translate("main", "Combining failed!"));
    app_contents->setEnabled(true);
    btn_open_result_file->setEnabled(false);
    on_general_error(error);
}

// Records the finished file, so that on_open_output() can open it, and remembers its folder and
// type for the next save dialog.
void MainWindow::on_save_finished(const QString &path, const QDateTime &start, const QDateTime &end)
{
    app_contents->setEnabled(true);
    btn_open_result_file->setEnabled(true);
    state->result_path = path;
    state->result_format = format_of_filter(save_filter);
    // Fills the part of the bar above the 90 that combining reaches.
    progbar_append->setValue(100);
    statusbar->showMessage(fill_placeholders(QCoreApplication::translate("main", "Output file is generated! {0}"),
                                             {duration_text_of(usecs_between(start, end))}));
    label_output->setText(fill_placeholders(QCoreApplication::translate("main", "Success! File Path: {0}"), {path}));
    // The next save dialog opens here, with this type.
    on_save_app_settings(QStringLiteral("last_output_folder"), QFileInfo(path).absolutePath());
    // The stored text is the untranslated one from on_append_finish(). An empty filter is not
    // stored, so it does not replace the type remembered from an earlier save.
    if (!save_filter.isEmpty())
        on_save_app_settings(QStringLiteral("last_output_filter"), save_filter);
}

// The log gets the whole error, while the warning box shows just its cause in words. The combined
// table has to be made again with Start, as no copy of it is held here.
void MainWindow::on_save_failed(const ErrorInfo &error)
{
    on_general_error(error);
    app_contents->setEnabled(true);
    btn_open_result_file->setEnabled(false);
    progbar_append->setValue(0);
    statusbar->showMessage(QCoreApplication::translate("main", "Generating file failed!"));
    // The path is put in front here and cut from the writer's message by save_failure_cause(), so
    // it appears once in the sentence.
    warning_box(this, QCoreApplication::translate("main", "Generating file failed!"),
                fill_placeholders(QCoreApplication::translate("main", "Cannot write {0}: {1}"),
                                  {QDir::toNativeSeparators(save_target),
                                   save_failure_cause(error.message, save_target)}));
}

// Opens the saved file with the program the system has set for its type: through Qt on Windows,
// and through the system's own opener command elsewhere.
void MainWindow::on_open_output()
{
    const QString path = state->result_path;
    // No exception is involved here, so the log entry is put together by hand. The status line
    // stays general, and the details go to the activity log.
    const auto report = [this](const QString &message) {
        statusbar->showMessage(QStringLiteral("File can't be opened!"));
        on_general_error(ErrorInfo{ErrorKind::OSError, message, {QStringLiteral("MainWindow.on_open_output")}});
    };
#if defined(Q_OS_WIN)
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
    // When the program cannot be started, QProcess does not emit finished, so this slot has to
    // report and delete the object itself. Other errors, such as a crash, are followed by finished
    // and are left to the slot below; handling them here too would report them twice.
    connect(process, &QProcess::errorOccurred, this, [process, program, report](QProcess::ProcessError e) {
        if (e != QProcess::FailedToStart)
            return;
        report(program + QStringLiteral(": ") + process->errorString());
        process->deleteLater();
    });
    // The opener's exit code tells whether it could hand the file on; a crash counts as a failure
    // whatever the code. deleteLater() is used because the process is still emitting the signal at
    // this point.
    connect(process, &QProcess::finished, this,
            [process, program, path, report](int code, QProcess::ExitStatus status) {
                if (status != QProcess::NormalExit || code != 0)
                    report(program + QStringLiteral(" could not open ") + path + QStringLiteral(" (exit code ") +
                           QString::number(code) + QLatin1Char(')'));
                process->deleteLater();
            });
    // The path is passed as a single argument and no shell is involved, so spaces or quotes in it
    // need no escaping.
    process->start(program, {path});
#endif
}

// Returns the window to its state before an import. It runs when the reset button is confirmed and
// also as the second slot of both import entries, after the new load has been started, so it must
// not stop that load.
void MainWindow::reset_app()
{
    // Reports of a load, render or combine no longer shown.
    load_reports.clear();
    // A total of 0 tells show_progress() that nothing is waiting. The timer is stopped as well,
    // since a batch begun earlier has nothing left to show.
    render_report = append_report = LoadReport{{}, true, 0, 0};
    progress_timer->stop();
    // Emptied at once, without a selection handler marking thousands of items on the way;
    // the handler then runs once on the empty list (the sheet list and choosers follow it).
    {
        // The blocker lasts until the closing brace. The selection handler is called by hand after
        // it, because the cleared list could not announce its change.
        const QSignalBlocker blocker(selection_lists->listwidget_file);
        selection_lists->listwidget_file->clear();
    }
    selection_lists->follow_file_list_end();
    selection_lists->on_file_selection_changed();
    state->clear_loaded();
    progbar_file->setValue(0);
    label_file->clear();
    label_file->setToolTip(QString());
    header_panel->reset_header_band();
    header_panel->clear_missing_sheets();
    state->clear_render_results();
    progbar_render->setValue(0);
    progbar_append->setValue(0);
    btn_open_result_file->setEnabled(false);
    state->result_path.clear();
    statusbar->clearMessage();
    label_output->clear();
    btn_mapping_tool->setEnabled(false);
    btn_chatgpt->setEnabled(false);
    btn_column_overview->setEnabled(false);
    close_column_overview();
    content_scrollarea->verticalScrollBar()->setValue(0);
}

// Asks first only when there is something to lose: a listed file, a typed common word or a header
// band other than the default rows 0 to 2. In an untouched window the reset runs without a
// question.
void MainWindow::on_reset_clicked()
{
    const bool something_to_lose = selection_lists->listwidget_file->count() > 0 ||
                                   !header_panel->lineedit_common_word->text().isEmpty() ||
                                   state->head_start != 0 || state->head_end != 2;
    if (something_to_lose)
    {
        QMessageBox box(QMessageBox::Question, QCoreApplication::translate("main", "Reset"),
                        QCoreApplication::translate(
                            "main", "Discard the loaded files, the header band and the columns chosen so far?"),
                        QMessageBox::Reset | QMessageBox::Cancel, this);
        // Cancel is the default button, so pressing Enter by habit keeps the work. Closing the box
        // does not return Reset either and also leaves everything as it is.
        box.setDefaultButton(QMessageBox::Cancel);
        if (exec_message_box(box) != QMessageBox::Reset)
            return;
    }
    reset_app();
}

// Removes the results of a render when the selection they were made from changes; the loaded files
// and the file list stay. The flag is cleared at the end, so further changes return at once until
// it has been set again.
void MainWindow::reset_render_area()
{
    if (!state->render_switch)
        return;
    label_render_summary->clear();
    progbar_render->setValue(0);
    label_shared_columns->setText(QCoreApplication::translate("main", "Shared Columns"));
    label_other_columns->setText(QCoreApplication::translate("main", "Other Columns"));
    selection_lists->clear_column_lists();
    btn_mapping_tool->setEnabled(false);
    btn_chatgpt->setEnabled(false);
    btn_column_overview->setEnabled(false);
    close_column_overview();
    header_panel->clear_missing_sheets();
    state->render_switch = false;
}

// Takes over what was submitted in the mapping tool. If the state does not accept the tables,
// nothing changes, not even the asterisk on the button.
void MainWindow::on_mapping_submitted(const DataTable &mapped, const DataTable &toggle)
{
    if (!state->take_mapping(mapped, toggle))
        return;
    const bool included = state->update_mask_temp();
    // The mark and the button's text go together.
    set_mapping_button_committed(true);
    // The column lists and the summary are rebuilt only when update_mask_temp() returns true, and
    // the catalogue is updated first because the lists and counts are shown after it. The column
    // overview is refreshed in both cases.
    if (included)
    {
        state->update_catalogue();
        selection_lists->populate_listwidgets();
        show_summary(state->cnt_summary);
    }
    refresh_column_overview();
}

// Closing the tool without submitting keeps its edits there. If they differ from the mapping in
// use, the button gets the asterisk; if not, the button is left as it was.
void MainWindow::on_mapping_cancelled(const DataTable &mapped, const DataTable &toggle)
{
    if (!state->differs_from_mapping(mapped, toggle))
        return;
    set_mapping_button_committed(false);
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

} // namespace sheetfold
