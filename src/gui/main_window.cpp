#include "main_window.h"

#include "activity_log.h"
#include "app_settings.h"
#include "config.h"
#include "custom_widgets.h"
#include "dialogs_seam.h"
#include "gui_utility.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QIcon>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QThreadPool>
#include <QUrl>

namespace sheetfold
{

SignalsManager *MainWindow::signals = nullptr;

namespace
{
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
    setup_menu_actions();
    build_import_menu();
    // The workflow (import, render, start, open, reset), the selection lists and the header
    // band panel connect their controls here, after the controls and menus exist.
}

MainWindow::~MainWindow()
{
    threadpool->waitForDone();
}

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
    btn_mapping_tool->setEnabled(false);

    btn_chatgpt = place(btn_chatgpt_widget_layout, new QPushButton, "btn_chatgpt");
    btn_chatgpt->setText(QCoreApplication::translate("main", "ChatGPT Mapping"));
    btn_chatgpt->setIcon(svg_icon("chatgpt_mapping.svg"));
    btn_chatgpt->setStyleSheet(
        QStringLiteral("text-align: left; padding-left: 5px; padding-top:2px; padding-bottom: 2px; font-size: 13px;"));
    btn_chatgpt->setEnabled(false);

    combobox_miss = place(combobox_miss_widget_layout, new QComboBox, "combobox_miss");
    label_miss->hide();
    combobox_miss->hide();

    btn_append = place(btn_append_widget_layout, new QPushButton, "btn_append");
    btn_append->setText(QCoreApplication::translate("main", "Start"));
    btn_append->setToolTip(QCoreApplication::translate("main", "Append the tables with selected columns"));

    btn_open_result_file = place(btn_open_result_file_widget_layout, new QPushButton, "btn_open_result_file");
    btn_open_result_file->setText(QCoreApplication::translate("main", "Open"));
    btn_open_result_file->setToolTip(QCoreApplication::translate("main", "Open result file"));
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
    connect(actionAccount_Settings, &QAction::triggered, this, [this] { on_open_ms(QStringLiteral("account")); });
    connect(actionGetting_Started_Guide, &QAction::triggered, this, [this] { on_open_ms(QStringLiteral("docs")); });
    connect(actionNeed_Help, &QAction::triggered, this, [this] { on_open_ms(QStringLiteral("contact")); });
    connect(actionRelease_Notes, &QAction::triggered, this, [this] { on_open_ms(QStringLiteral("release")); });
}

void MainWindow::logout()
{
    Q_EMIT signals->main_logout_signal();
    close();
}

void MainWindow::on_open_ms(const QString &endpoint)
{
    QDesktopServices::openUrl(QUrl(CONF().APP_DOMAIN + QLatin1Char('/') + endpoint));
}

bool MainWindow::on_save_app_settings(const QString &key, const QJsonValue &value)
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
    if (logpage == nullptr)
    {
        logpage = new LogPage(this);
        if (CONF().CLIENT_SYSTEM != QStringLiteral("MacOS"))
            logpage->setWindowIcon(svg_icon("icon.svg"));
    }
    logpage->update_data(path);
    logpage->show();
    logpage->raise();
    logpage->activateWindow();
}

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

} // namespace sheetfold
