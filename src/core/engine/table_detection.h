#pragma once

#include "core/engine/engine_types.h"
#include "core/read/data_table.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace sheetfold
{

// Sheet name -> the file keys left out for that sheet name.
using SheetExclusions = QHash<QString, QStringList>;

// Called as each chosen file starts: (file key, number of the file from 1, number of files).
using FileProgress = std::function<void(const QString &file_key, int number, int total)>;

// What one render gives back.
struct RenderResult
{
    // One row per table, labelled by its address (file|sheet|number), holding the
    // table's column paths at positions 0, 1, 2, ..., then empty text.
    DataTable df_origin;
    // [chosen files, examined sheets, tables found]
    QList<int> counts{0, 0, 0};
    // Examined sheets in which no cell equals a key text, in examination order.
    SheetPairList sheets_missing_keyword;
    // file key -> sheet name -> table number ("1", "2", ...) -> the table's data rows.
    DatasetNew dataset_new;
    // The same tables as slices of their sheets, in place of dataset_new when the render was
    // asked for slices.
    TableSlices table_slices;
    Duration elapsed{0};
};

// One table cut out of a sheet: its flattened column names and its data rows.
struct DetectedTable
{
    QStringList names;
    DataTable data; // columns labelled by `names`, rows by the sheet's row labels
    TableSlice slice; // the data rows as a slice of the sheet, in place of `data` when asked for
};

// The key texts of a common word: split at "|", empty parts dropped, "~" read back as "|".
QStringList split_key_texts(const QString &key);

// The address of a table: file key, "|", sheet name, "|", table number.
QString table_address(const QString &file_key, const QString &sheet, int number);

// Strips Unicode white space from both ends of every text cell, in place; a cell of white
// space only becomes empty text. Returns the rows (ascending) in which a text cell equals
// one of `key_texts` after trimming. The sheet is read once; only cells that change are
// written, so an unchanged sheet is never detached from its other holders.
std::vector<qsizetype> trim_and_find_key_rows(DataTable &sheet, const QStringList &key_texts);

// Cuts a trimmed sheet into tables at its key rows and flattens each table's header of
// key_upper_limit + key_lower_limit + 1 rows. `key_rows` must ascend. With `sliced`, each
// table's data rows are a slice of the sheet instead of copies.
std::vector<DetectedTable> detect_tables(const DataTable &sheet, const std::vector<qsizetype> &key_rows,
                                         int key_upper_limit, int key_lower_limit, bool sliced = false);

// Throws SheetfoldError when either limit is negative (the common word's row outside the
// header band).
void check_band_limits(int key_upper_limit, int key_lower_limit);

// What the render finds in one file: each examined sheet in workbook order with its tables,
// or marked as holding no key text.
struct FileDetection
{
    struct Sheet
    {
        QString name;
        std::vector<DetectedTable> tables;
        bool missing = false;
    };
    std::vector<Sheet> sheets;
};

// The render's work on one file: trims each examined sheet (chosen, when `sheets_chosen` is
// given, and not left out for this file) in place and cuts it into tables. Safe to run on
// several files at once; the limits must have been checked.
FileDetection detect_file(const QString &file_key, SheetMap &sheets, const QSet<QString> *sheets_chosen,
                          const SheetExclusions &sheets_exl_files, const QStringList &key_texts, int key_upper_limit,
                          int key_lower_limit, bool sliced = false);

// The render's result from the detections of `files` (same order, each file once), as
// render_tables gathers them; `elapsed` is left at zero.
RenderResult gather_render(const QStringList &files, std::vector<FileDetection> &&detections, bool sliced = false);

// The whole render: for each chosen file (in order) and each of its examined sheets
// (workbook order), trims the sheet in place in `datapack`, finds its tables and collects
// them. Files are examined on up to `threads` threads (0: one per processor thread); `progress`
// is called in file order, one call at a time, as each file starts. Throws SheetfoldError
// when either limit is negative (the common word's row outside the header band). With
// `sliced` the tables come as table_slices, which share the sheets' cells, rather than as
// copies in dataset_new: for a holder that keeps the loaded sheets anyway.
RenderResult render_tables(Dataset &datapack, const QStringList &filenames_selected,
                           const QStringList &sheetnames_selected, const SheetExclusions &sheets_exl_files,
                           const QString &key, int key_upper_limit, int key_lower_limit,
                           const FileProgress &progress = {}, int threads = 0, bool sliced = false);

} // namespace sheetfold
