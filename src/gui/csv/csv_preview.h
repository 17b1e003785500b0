#pragma once

#include "ui_csv_preview.h"

#include "core/error_info.h"
#include "core/read/data_table.h"
#include "gui/workflow/workflow_state.h" // CsvFileSettings, CsvEncodeMap

#include <QAbstractTableModel>
#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThread>

#include <optional>

namespace sheetfold
{

using CsvTableMap = OrderedMap<DataTable>; // file key -> table read again

// The delimiter display names (context "CSV Preview"), in the order offered.
QStringList csv_delimiter_names();
// The character of a delimiter display name, in this language or in English; a comma otherwise.
QChar csv_delimiter_char(const QString &display_name);

// Shows one table: the cells' text forms (nothing for a missing cell), the column labels across
// and the row labels down.
class PreviewModel : public QAbstractTableModel
{
    Q_OBJECT
  public:
    explicit PreviewModel(const DataTable &table = DataTable(), QObject *parent = nullptr);
    void set_table(const DataTable &table);
    const DataTable &table() const { return table_; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  private:
    DataTable table_;
};

// Reads the first records of one file (all of them when size is empty) on a thread of its own.
class WorkerCSVLoader : public QThread
{
    Q_OBJECT
  public:
    WorkerCSVLoader(const QString &full_path, const QString &codec, const QString &delimiter,
                    const QString &size = QString(), QObject *parent = nullptr);

  Q_SIGNALS:
    void load_finished(const sheetfold::DataTable &table, const QString &full_path);
    void load_error(const sheetfold::ErrorInfo &error, const QString &full_path);

  protected:
    void run() override;

  private:
    QString full_path;
    QString codec;
    char16_t delimiter;
    qint64 rows;
};

// Reads the listed files in full, one after the other, on a thread of its own.
class WorkerCSVBatchLoader : public QThread
{
    Q_OBJECT
  public:
    WorkerCSVBatchLoader(const CsvEncodeMap &file_set, const QStringList &reload_list, QObject *parent = nullptr);

  Q_SIGNALS:
    // word: "Loading", "Loaded" or "Error loading".
    void load_progress(const QString &file, const QString &word);
    // A file that could not be read again (it is given an empty table).
    void load_failed(const QString &file, const sheetfold::ErrorInfo &error);
    void load_finished(const sheetfold::CsvTableMap &tables);

  protected:
    void run() override;

  private:
    struct Job
    {
        QString file;
        QString full_path;
        QString codec;
        char16_t delimiter;
    };
    CsvEncodeMap file_set;
    QList<Job> jobs;
};

class CSVPreview : public QDialog, public Ui_CSVPreview
{
    Q_OBJECT
  public:
    explicit CSVPreview(QWidget *parent = nullptr);
    ~CSVPreview() override;

    // The canonical names of the codecs offered, sorted.
    static const QStringList &encodings();

    void set_data(const CsvEncodeMap &files);
    // An absent (null) setting is the file's recorded one.
    void load_file(const QString &file, const QString &encoding = QString(), const QString &delimiter = QString(),
                   const QString &size = QString());
    void load_files();
    void on_load_finished(const sheetfold::DataTable &table, const QString &full_path);
    void on_load_error(const sheetfold::ErrorInfo &error, const QString &full_path);
    void on_load_files_progress(const QString &file, const QString &word);
    void on_load_files_finished(const sheetfold::CsvTableMap &tables);
    void on_encoding_changed(int index);
    void on_delimiter_changed(int index);
    void on_size_changed(int index);
    void on_file_selection_changed();
    void on_file_filter_changed(const QString &text);
    void on_ok_clicked();

    CsvEncodeMap file_set;
    CsvEncodeMap file_set_original;
    QStringList reload_list;
    QString cur_file;
    PreviewModel *model_preview;
    QPointer<WorkerCSVLoader> worker;
    QPointer<WorkerCSVBatchLoader> worker_load_files;

  Q_SIGNALS:
    void preview_done(const sheetfold::CsvEncodeMap &file_set, const QStringList &reload_list,
                      const sheetfold::CsvTableMap &tables);
    // Emitted before preview_done for each file that could not be read again.
    void reload_failed(const QString &file, const sheetfold::ErrorInfo &error);

  private:
    void retranslate();
    void refill_combos();
    void show_empty_table();
    void stop_thread(QThread *thread);

    // The settings of the preview load under way.
    struct Loading
    {
        QString file;
        QString encoding;
        QString delimiter;
        QString size;
    };
    std::optional<Loading> loading;
    // The batch under way: what it was started with, and what failed.
    CsvEncodeMap batch_file_set;
    QStringList batch_reload_list;
    QList<QPair<QString, ErrorInfo>> batch_errors;
    int fill_generation = 0;
    int batch_generation = 0;
};

} // namespace sheetfold
