#pragma once

#include "core/engine/ai_mapping.h"
#include "core/read/data_table.h"
#include "core/error_info.h"
#include "ui_chatgpt_mapping.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QString>
#include <QVariantMap>

#include <memory>

class QPushButton;
class QThreadPool;

namespace sheetfold
{

class BaseConfig;
class ProgressBar;

// Shows a suggestion list read-only: cells as text, column labels across, row numbers down.
class ChatgptModel : public QAbstractTableModel
{
    Q_OBJECT
  public:
    explicit ChatgptModel(DataTable data, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  private:
    DataTable table;
};

// Asks the service for name suggestions on construction, shows them and hands them on with
// "Apply": by chatgpt_finished_main when opened from the main window (is_main), else by
// chatgpt_finished. A failed request can be sent again with "Retry".
class ChatgptMapping : public QDialog, public Ui_ChatgptDialog
{
    Q_OBJECT
  public:
    ChatgptMapping(const BaseConfig &config, const QVariantMap &user, PromptData prompt, bool is_main = false,
                   QWidget *parent = nullptr);
    ~ChatgptMapping() override;

    // Sends the prompt data again (also "Retry").
    void make_request();
    void on_request_finished(const QVariantMap &reply);
    void on_request_failed(const sheetfold::ErrorInfo &error);
    void on_apply();

    const DataTable &suggestions() const { return df; }

    QString app_domain;
    QVariantMap user;
    PromptData prompt;
    bool is_main;
    QPushButton *apply_button;
    QPushButton *cancel_button;
    QPushButton *retry_button;
    ProgressBar *progress_bar;

  Q_SIGNALS:
    void chatgpt_finished(const sheetfold::DataTable &suggestions);
    void chatgpt_finished_main(const sheetfold::DataTable &suggestions);

  private:
    void show_list(const DataTable &list);
    DataTable df;           // the current suggestion list
    int request_number = 0; // replies of an older request are not shown
};

} // namespace sheetfold
