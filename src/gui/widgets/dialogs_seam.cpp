/*
 * Lets two optional static hooks stand in for message boxes and file choosers. Each wrapper offers
 * its request to the hook first and opens the real Qt dialog only if no hook is set or the hook
 * returns no answer. The file choosers share `ask_hook` for this, and the modal warning goes
 * through `exec_message_box`. The hooks are shared by the whole program, so one that is set stays
 * in force for every later call until it is replaced or cleared.
 */
#include "gui/widgets/dialogs_seam.h"

namespace sheetfold
{

std::function<std::optional<int>(QMessageBox &)> DialogSeam::message_box;
std::function<std::optional<DialogSeam::FileAnswer>(const DialogSeam::FileRequest &)> DialogSeam::file_dialog;

namespace
{
// An empty result means "show the real chooser", whether no hook is set or the hook declined. A
// null `selected_filter` reaches the hook as an empty string.
std::optional<DialogSeam::FileAnswer> ask_hook(DialogSeam::FileChooser kind, const QString &caption, const QString &dir,
                                               const QString &filter, const QString *selected_filter = nullptr)
{
    if (!DialogSeam::file_dialog)
        return std::nullopt;
    return DialogSeam::file_dialog(
        DialogSeam::FileRequest{kind, caption, dir, filter, selected_filter ? *selected_filter : QString()});
}
} // namespace

int exec_message_box(QMessageBox &box)
{
    if (DialogSeam::message_box)
    {
        // Tests whether there is an answer, not its value: an answer of 0 is still returned and
        // the box stays unshown.
        if (const std::optional<int> answer = DialogSeam::message_box(box))
            return *answer;
    }
    return box.exec();
}

void show_message_box(QMessageBox *box)
{
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    // Only the presence of an answer counts here; its value is dropped.
    if (DialogSeam::message_box && DialogSeam::message_box(*box))
    {
        // A box that was never shown is never closed, so WA_DeleteOnClose would not free it. The
        // box must be on the heap in either case.
        box->deleteLater();
        return;
    }
    box->show();
}

QMessageBox::StandardButton warning_box(QWidget *parent, const QString &title, const QString &text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton default_button)
{
    QMessageBox box(QMessageBox::Warning, title, text, buttons, parent);
    box.setDefaultButton(default_button);
    // exec gives the standard button that closed the box (its escape button on Escape).
    return static_cast<QMessageBox::StandardButton>(exec_message_box(box));
}

QString get_existing_directory(QWidget *parent, const QString &caption, const QString &dir)
{
    if (const auto answer = ask_hook(DialogSeam::FileChooser::ExistingDirectory, caption, dir, QString()))
        return answer->paths.value(0);
    return QFileDialog::getExistingDirectory(parent, caption, dir);
}

QStringList get_open_file_names(QWidget *parent, const QString &caption, const QString &dir, const QString &filter,
                                QString *selected_filter)
{
    if (const auto answer = ask_hook(DialogSeam::FileChooser::OpenFileNames, caption, dir, filter, selected_filter))
    {
        // Written back even when `paths` is empty.
        if (selected_filter)
            *selected_filter = answer->selected_filter;
        return answer->paths;
    }
    return QFileDialog::getOpenFileNames(parent, caption, dir, filter, selected_filter);
}

QString get_open_file_name(QWidget *parent, const QString &caption, const QString &dir, const QString &filter,
                           QString *selected_filter)
{
    if (const auto answer = ask_hook(DialogSeam::FileChooser::OpenFileName, caption, dir, filter, selected_filter))
    {
        if (selected_filter)
            *selected_filter = answer->selected_filter;
        return answer->paths.value(0);
    }
    return QFileDialog::getOpenFileName(parent, caption, dir, filter, selected_filter);
}

QString get_save_file_name(QWidget *parent, const QString &caption, const QString &dir, const QString &filter,
                           QString *selected_filter)
{
    if (const auto answer = ask_hook(DialogSeam::FileChooser::SaveFileName, caption, dir, filter, selected_filter))
    {
        if (selected_filter)
            *selected_filter = answer->selected_filter;
        return answer->paths.value(0);
    }
    return QFileDialog::getSaveFileName(parent, caption, dir, filter, selected_filter);
}

} // namespace sheetfold
