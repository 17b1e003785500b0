#pragma once

#include <QFileDialog>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

namespace sheetfold
{

// Every message box and file chooser of the windows goes through here, so that a test
// can answer them instead of a person. Without hooks the real dialogs are shown.
struct DialogSeam
{
    // Sees each message box, fully built, before it is shown. An answer (a button
    // code or dialog result) means the box is not shown and that answer is taken.
    static std::function<std::optional<int>(QMessageBox &box)> message_box;

    enum class FileChooser
    {
        ExistingDirectory,
        OpenFileNames,
        SaveFileName,
        OpenFileName,
    };
    struct FileRequest
    {
        FileChooser kind;
        QString caption;
        QString dir;
        QString filter;
        QString selected_filter; // the filter chosen when the chooser opens
    };
    struct FileAnswer
    {
        QStringList paths; // empty: the chooser was cancelled
        QString selected_filter;
    };
    // Sees each file chooser request; an answer replaces the real chooser.
    static std::function<std::optional<FileAnswer>(const FileRequest &request)> file_dialog;
};

// Runs a modal box and gives its result (QMessageBox::exec's value).
int exec_message_box(QMessageBox &box);

// Shows a non-modal box that deletes itself when closed (at once when a hook answered it).
void show_message_box(QMessageBox *box);

// A modal warning box with an OK button, like QMessageBox::warning.
QMessageBox::StandardButton warning_box(QWidget *parent, const QString &title, const QString &text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                        QMessageBox::StandardButton default_button = QMessageBox::NoButton);

QString get_existing_directory(QWidget *parent, const QString &caption, const QString &dir = QString());
QStringList get_open_file_names(QWidget *parent, const QString &caption, const QString &dir = QString(),
                                const QString &filter = QString(), QString *selected_filter = nullptr);
QString get_open_file_name(QWidget *parent, const QString &caption, const QString &dir = QString(),
                           const QString &filter = QString(), QString *selected_filter = nullptr);
QString get_save_file_name(QWidget *parent, const QString &caption, const QString &dir = QString(),
                           const QString &filter = QString(), QString *selected_filter = nullptr);

} // namespace sheetfold
