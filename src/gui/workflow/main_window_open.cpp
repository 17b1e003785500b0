// The main window's import of the files and folders given on the command line (what a
// desktop's "Open with" passes), started once the user has signed in.
#include "gui/workflow/main_window.h"

#include "core/read/loader.h"
#include "gui/widgets/dialogs_seam.h"
#include "gui/widgets/gui_utility.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QStatusBar>

namespace sheetfold
{

bool MainWindow::import_paths(const QStringList &paths)
{
    QStringList folders;
    QStringList files;
    QStringList skipped;
    for (const QString &path : paths)
    {
        const QFileInfo info(path);
        const QString absolute = QDir::cleanPath(info.absoluteFilePath());
        if (info.isDir())
            folders << absolute;
        else if (info.isFile() && is_loadable_key(info.fileName()))
            files << absolute;
        else
            skipped << QDir::toNativeSeparators(path);
    }
    folders.removeDuplicates();
    files.removeDuplicates();

    LoadInput input;
    if (folders.size() == 1 && files.isEmpty())
    {
        input = LoadInput::folder(folders.first());
    }
    else
    {
        // Several folders, or folders and files: the spreadsheet files of every folder join
        // the chosen files, all keyed relative to the folder they share.
        for (const QString &folder : folders)
        {
            const FileList listed = list_folder_files(folder);
            for (const QString &key : listed.keys)
                files << QDir::cleanPath(QDir::fromNativeSeparators(join_root_key(listed.root, key)));
        }
        files.removeDuplicates();
        input = LoadInput::chosen_files(files);
    }

    const bool nothing = !input.folder_mode && input.files.isEmpty();
    if (!skipped.isEmpty() || nothing)
    {
        auto *box = new QMessageBox(this);
        box->setIcon(QMessageBox::Warning);
        box->setWindowTitle(QCoreApplication::translate("main", "Warning!"));
        box->setText(nothing ? QCoreApplication::translate("main", "Nothing to import.")
                             : QCoreApplication::translate("main", "Some paths were not imported."));
        box->setInformativeText(
            skipped.isEmpty()
                ? QCoreApplication::translate("main", "The folders hold no spreadsheet files (.xlsx .xls .xlsm .xlsb .csv).")
                : fill_placeholders(QCoreApplication::translate(
                                        "main", "Not found, or not a spreadsheet file (.xlsx .xls .xlsm .xlsb .csv):\n{0}"),
                                    {skipped.join(QLatin1Char('\n'))}));
        box->addButton(QCoreApplication::translate("main", "OK"), QMessageBox::AcceptRole);
        show_message_box(box);
    }
    if (nothing)
        return false;

    // As the import menu does: start the loader, then reset the window (the loader's reports
    // arrive queued, after the reset).
    state->begin_import();
    if (input.folder_mode)
    {
        app_contents->setEnabled(false);
        statusbar->showMessage(QStringLiteral("Loading files..."));
    }
    state->start_load(input);
    reset_app();
    return true;
}

} // namespace sheetfold
