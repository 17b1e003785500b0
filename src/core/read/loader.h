#pragma once

#include "core/error_info.h"
#include "core/read/data_table.h"
#include "core/read/workbook_reader.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace sheetfold
{

// What to load: a folder searched with all its subfolders, or chosen files.
struct LoadInput
{
    bool folder_mode = true;
    QString root_file_folder; // folder mode
    // Folder mode: when not empty, only these files below the root, under these keys (files
    // of an earlier load read again keep their keys), instead of searching the folder.
    QStringList keys;
    QStringList files;        // file mode
    int threads = 0;          // files read at the same time; 0: one per processor thread
    ReadLimits limits;
    // Tried in turn on encrypted workbooks that the default password does not open.
    QStringList passwords;
    // When set, called with each file read successfully (its number in the file list from 0,
    // its key and its sheets) on the thread that read it, as soon as it is read and before it
    // is reported: the place to start work on the file at once. It may change or empty the
    // sheets; what is left goes into the result. It runs for several files at the same time
    // and must not throw.
    std::function<void(qsizetype index, const QString &key, SheetMap &sheets)> on_file_read;

    static LoadInput folder(const QString &root_file_folder);
    static LoadInput chosen_files(const QStringList &files);
    static LoadInput keys_below(const QString &root, const QStringList &keys);
};

// The files to read: the root folder and each file's key (its path relative to the root,
// with the platform's separator), in load order, already filtered by suffix.
struct FileList
{
    QString root;
    QStringList keys;
    // Folders below the root that could not be listed, each as a message naming the folder;
    // their files are left out.
    QStringList warnings;
};

// The report of one file, in file order.
struct FileReport
{
    QString key;
    bool ok = false;
    int number = 0; // from 1
    int total = 0;
    QString encoding; // CSV files read successfully; empty otherwise
    QString root;
    std::optional<ErrorInfo> error; // set when the file could not be read
};

struct LoadResult
{
    QDateTime start; // after the file list was built, before the first file is read
    QDateTime end;
    Dataset dataset_all;
    int failed = 0;
    int handled = 0;
    int total = 0;
    QString root;
    QStringList warnings; // the file list's (folders that could not be listed)
};

using LoadProgress = std::function<void(const FileReport &)>;

// Lists the files, reads them (several at a time) and reports each in file order through
// `progress`, on the calling thread. A file that cannot be read is reported with its error and
// left out; it never stops the load. Throws SheetfoldError when the file list cannot be built.
LoadResult load_files(const LoadInput &input, const LoadProgress &progress = {});

// Folder mode: the normalised root and every file below it, top-down, without following links
// to folders; office lock files ("~$...") and resource-fork files ("._...") are skipped. A
// subfolder that cannot be listed is skipped with a warning naming it; a root folder that is
// missing or cannot be listed throws SheetfoldError (see check_folder).
FileList list_folder_files(const QString &root_file_folder);
// Throws SheetfoldError when the folder is missing ("the folder ... does not exist"), is not a
// folder, or cannot be listed ("cannot read the folder ...: <the system's reason>").
void check_folder(const QString &folder);
// The key of the input file that `path` names (the same file, however its path is written),
// or empty when it names none of them: a file about to be written must not be one of them.
QString input_named_by(const QString &path, const QString &root, const QStringList &keys);
// File mode: the longest common folder of the files, and each file relative to it.
// Throws SheetfoldError when the files share no folder (different drives).
FileList list_chosen_files(const QStringList &files);
// Whether a key names a file the loader reads (".xls", ".xlsx", "xlsm", "xlsb", ".csv" at its end).
bool is_loadable_key(const QString &key);
bool is_csv_key(const QString &key);
// The one sheet of a CSV file: the key in lower case, cut before its first ".csv".
QString csv_sheet_name(const QString &key);
// Root and key joined into the file's path.
QString join_root_key(const QString &root, const QString &key);
} // namespace sheetfold
