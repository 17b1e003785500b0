// The main window's handling of password-protected files: one dialog after a load asks for
// their passwords, and the files given one are read again on the pool and join the lists.
#include "gui/workflow/main_window.h"

#include "core/wipe.h"
#include "gui/widgets/gui_utility.h"
#include "gui/widgets/list_item_marks.h"
#include "gui/workflow/password_dialog.h"
#include "gui/workflow/selection_lists.h"

#include <QCoreApplication>
#include <QListWidget>
#include <QStatusBar>

namespace sheetfold
{

void MainWindow::ask_passwords(const QList<LockedFile> &files)
{
    if (files.isEmpty())
        return;
    if (password_dialog)
        delete password_dialog;
    password_dialog = new PasswordDialog(files, this);
    password_dialog->setWindowModality(Qt::WindowModal);
    connect(password_dialog, &QDialog::finished, this, &MainWindow::on_passwords_given);
    password_dialog->open();
}

void MainWindow::on_passwords_given(int result)
{
    PasswordDialog *dialog = password_dialog;
    if (dialog == nullptr)
        return;
    password_dialog = nullptr;
    QList<FilePassword> given;
    if (result == QDialog::Accepted)
        given = dialog->passwords();
    passwords_tried.clear();
    if (!given.isEmpty())
    {
        for (const FilePassword &g : std::as_const(given))
            passwords_tried << g.key;
        app_contents->setEnabled(false);
        statusbar->showMessage(
            fill_placeholders(QCoreApplication::translate("main", "Opening {0} password-protected file(s)..."),
                              {QString::number(given.size())}));
        state->start_password_reads(given); // the reads take copies of their own
    }
    for (FilePassword &g : given)
        wipe(g.password);
    dialog->wipe_entries();
    dialog->deleteLater();
}

void MainWindow::on_password_read_process(const QString &file_key, bool ok, const ErrorInfo &error)
{
    // The file label's list of unreadable files follows (show_file_counts, when the reads end).
    auto &unreadable = state->unreadable_files;
    for (auto &entry : unreadable)
        if (entry.first == file_key)
            entry.second = error.message;
    if (ok)
        unreadable.removeIf([&file_key](const QPair<QString, QString> &e) { return e.first == file_key; });
    const QList<QListWidgetItem *> items =
        selection_lists->listwidget_file->findItems(file_key, Qt::MatchExactly | Qt::MatchCaseSensitive);
    for (QListWidgetItem *item : items)
    {
        if (ok)
        {
            item->setFlags(item->flags() | Qt::ItemIsSelectable);
            set_item_mark(item, ItemMark::Empty);
            item->setToolTip(QString());
        }
        else
            item->setToolTip(error.message);
    }
}

void MainWindow::on_password_reads_finish(int opened, int failed)
{
    app_contents->setEnabled(true);
    const auto total = static_cast<int>(state->load_keys.size());
    show_file_counts(total - static_cast<int>(state->dataset_all->size()), total);
    statusbar->showMessage(
        fill_placeholders(QCoreApplication::translate("main", "Opened {0} of {1} password-protected file(s)."),
                          {QString::number(opened), QString::number(opened + failed)}));
    // A wrong password is asked for again; Skip ends it.
    QList<LockedFile> again;
    for (const LockedFile &f : std::as_const(state->locked_files))
        if (passwords_tried.contains(f.key) && f.error.kind == ErrorKind::WrongPasswordError)
            again << f;
    passwords_tried.clear();
    ask_passwords(again);
}

} // namespace sheetfold
