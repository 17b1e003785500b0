#pragma once

#include "core/engine/column_catalogue.h"
#include "core/engine/suggest_band.h"
#include "core/read/data_table.h"
#include "core/engine/table_append.h"
#include "core/engine/table_detection.h"
#include "core/write/output_writer.h"
#include "core/read/loader.h"
#include "core/worker.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <memory>

namespace sheetfold
{

// The background worker around load_files: one load_process_signal per file (preceded by
// general_error_signal and load_file_error_signal for a file that could not be read), then
// load_finish_signal; or
// load_fail_signal alone when the file list cannot be built.
class WorkerLoadFiles : public Worker
{
  public:
    // The input's passwords are wiped once the load is done (and when the worker goes).
    explicit WorkerLoadFiles(LoadInput input);
    ~WorkerLoadFiles() override;

    const LoadInput &input() const { return input_; }

  protected:
    void work() override;
    void fail(const ErrorInfo &error) override;
    QString name() const override { return QStringLiteral("WorkerLoadFiles"); }

  private:
    LoadInput input_;
};

// Finds the tables of the chosen sheets (see render_tables).
//
// The loaded workbooks are handed over as shared ownership of the owner's dataset_all,
// because the render trims their text in place and everything that reads dataset_all
// afterwards (the header preview, the raw-sheet views, the next render) must see the
// trimmed text. The tables found come as slices of the trimmed sheets (their cells are not
// copied; see TableSlice). The owner keeps its dataset_all in the same shared pointer and does not
// touch it while the worker runs (its content area is disabled until the finish or failure
// signal arrives); the worker writes only the cells whose text changes.
class WorkerRender : public Worker
{
  public:
    WorkerRender(std::shared_ptr<Dataset> datapack, QStringList filenames_selected, QStringList sheetnames_selected,
                 SheetExclusions sheets_exl_files, QString key, int key_upper_limit, int key_lower_limit);

  protected:
    void work() override;
    void fail(const ErrorInfo &error) override;
    QString name() const override { return QStringLiteral("WorkerRender"); }

  private:
    std::shared_ptr<Dataset> datapack;
    QStringList filenames_selected;
    QStringList sheetnames_selected;
    SheetExclusions sheets_exl_files;
    QString key;
    int key_upper_limit;
    int key_lower_limit;
};

// Proposes a common word and header band for the chosen sheets (see suggest_header_band). It
// only reads the loaded workbooks, which the owner does not change while it runs (its content
// area is disabled until the finish or failure signal arrives).
class WorkerSuggest : public Worker
{
  public:
    WorkerSuggest(std::shared_ptr<const Dataset> datapack, QStringList filenames_selected,
                  QStringList sheetnames_selected, SheetExclusions sheets_exl_files, SheetPair shown);

  protected:
    void work() override;
    void fail(const ErrorInfo &error) override;
    QString name() const override { return QStringLiteral("WorkerSuggest"); }

  private:
    std::shared_ptr<const Dataset> datapack;
    QStringList filenames_selected;
    QStringList sheetnames_selected;
    SheetExclusions sheets_exl_files;
    SheetPair shown;
};

// Works out the combined table of the included tables as a CombinedPlan (see AppendPlan): the
// rows are not copied, the writer takes them from the tables. append_process_signal still
// comes for each file key of `dataset_new`, in order. Its inputs are copies (cheap, implicitly
// shared), and none of them is changed.
class WorkerAppend : public Worker
{
  public:
    WorkerAppend(TableSlices dataset_new, DataTable df_mask, HeadMap shared_head, HeadMap other_head, int level);

  protected:
    void work() override;
    void fail(const ErrorInfo &error) override;
    QString name() const override { return QStringLiteral("WorkerAppend"); }

  private:
    TableSlices dataset_new;
    DataTable df_mask;
    HeadMap shared_head;
    HeadMap other_head;
    int level;
};

// Writes the combined table at the chosen path in the format the chosen filter text
// selects (see save_table), straight from its plan. The plan is let go when the file is
// written (or writing failed), on the worker's thread.
class WorkerSave : public Worker
{
  public:
    // `keep_text`: a workbook stores every text cell as text (see write_xlsx).
    WorkerSave(std::shared_ptr<CombinedPlan> combined, QString path, OutputFormat format, QDateTime start,
               bool keep_text = false);

  protected:
    void work() override;
    void fail(const ErrorInfo &error) override;
    QString name() const override { return QStringLiteral("WorkerSave"); }

  private:
    std::shared_ptr<CombinedPlan> combined;
    QString path;
    OutputFormat format;
    QDateTime start;
    bool keep_text;
};

} // namespace sheetfold
