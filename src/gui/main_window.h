#pragma once

#include "ui_mainwindow.h"

#include "error_info.h"
#include "signals_manager.h"

#include <QJsonValue>
#include <QMainWindow>
#include <QString>
#include <QVariantMap>

class QAction;
class QComboBox;
class QLineEdit;
class QListWidget;
class QMenu;
class QProgressBar;
class QPushButton;
class QTableView;
class QThreadPool;

namespace sheetfold
{

class LogPage;
class ReverseSpinBox;

// The working window: the form's four bands (files, header, columns, output) with the
// controls that code places into the form's placeholders, the menus, and the status bar.
class MainWindow : public QMainWindow, public Ui_MainWindow
{
    Q_OBJECT
  public:
    MainWindow(const QVariantMap &latest_version, const QVariantMap &user, const QString &display_language,
               QWidget *parent = nullptr);
    ~MainWindow() override;

    // Shared by every main window of the process (a new login gets the same object).
    static SignalsManager *signals;

    // Stores one member of settings.json; false (and the error logged) when it cannot.
    bool on_save_app_settings(const QString &key, const QJsonValue &value);
    // Appends the error to the activity log; failures to write it are dropped.
    void on_general_error(const sheetfold::ErrorInfo &error);
    // Help > Activity Log.
    void on_open_activity_log();
    // The Language menu: saves the chosen language for the next start.
    void translate_language();
    // Options > Log Out: tells the login window to come back, then closes this window.
    void logout();
    // Opens the service's web page APP_DOMAIN + "/" + endpoint with the system's URL handler.
    void on_open_ms(const QString &endpoint);

    QVariantMap latest_version;
    QVariantMap user;
    QString display_language; // the language in effect since start; never changes
    QThreadPool *threadpool;

    // Controls placed into the form's placeholders.
    QPushButton *btn_open_file;
    QMenu *menu_import;
    QAction *action_open_file_folder;
    QAction *action_open_files;
    QProgressBar *progbar_file;
    QLineEdit *lineedit_file;
    QListWidget *listwidget_file;
    QLineEdit *lineedit_sheet;
    QListWidget *listwidget_sheet;
    ReverseSpinBox *spinbox_header_start;
    ReverseSpinBox *spinbox_header_end;
    QLineEdit *lineedit_common_word;
    QTableView *tableview_header;
    QComboBox *combobox_file_selection;
    QComboBox *combobox_sheet_selection;
    QPushButton *btn_render;
    QProgressBar *progbar_render;
    QLineEdit *lineedit_shared_columns;
    QListWidget *listwidget_shared_columns;
    QLineEdit *lineedit_other_columns;
    QListWidget *listwidget_other_columns;
    QPushButton *btn_mapping_tool;
    QPushButton *btn_chatgpt;
    QComboBox *combobox_miss;
    QPushButton *btn_append;
    QPushButton *btn_open_result_file;
    QProgressBar *progbar_append;
    QPushButton *btn_reset;

    LogPage *logpage = nullptr; // made on first use

  private:
    void create_controls();
    void build_import_menu();
    void setup_menu_actions();
};

} // namespace sheetfold
