/*
 * Shows one row per locked file and hands back the passwords typed. The constructor fills keys and
 * password_edits together, so one index means the same file in both. Each text change and each
 * toggle of the check box runs update_fields, which asks passwords() whether Open can be pressed.
 * wipe_entries empties the fields, and the destructor calls it in any case.
 */
#include "gui/workflow/password_dialog.h"

#include "core/wipe.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace sheetfold
{

PasswordDialog::PasswordDialog(const QList<LockedFile> &files, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QCoreApplication::translate("main", "Password Required"));
    auto *layout = new QVBoxLayout(this);
    auto *intro = new QLabel(QCoreApplication::translate(
        "main", "These files are protected by a password. Enter the password of each file to open it; a file left "
                "without a password is not read."));
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto *rows = new QWidget;
    auto *grid = new QGridLayout(rows);
    for (const LockedFile &file : files)
    {
        // The size before the append is the row number: the first file gets 0, the second 1, the
        // same index its field takes in password_edits.
        const int row = static_cast<int>(keys.size());
        keys << file.key;
        auto *name = new QLabel(file.key);
        name->setToolTip(file.error.message);
        grid->addWidget(name, row, 0);
        grid->addWidget(new QLabel(file.error.kind == ErrorKind::WrongPasswordError
                                       ? QCoreApplication::translate("main", "Wrong password")
                                       : QCoreApplication::translate("main", "Password required")),
                        row, 1);
        auto *edit = new QLineEdit;
        edit->setEchoMode(QLineEdit::Password);
        edit->setPlaceholderText(QCoreApplication::translate("main", "Password"));
        edit->setObjectName(QStringLiteral("lineedit_password_%1").arg(row));
        connect(edit, &QLineEdit::textChanged, this, &PasswordDialog::update_fields);
        grid->addWidget(edit, row, 2);
        password_edits << edit;
    }
    grid->setColumnStretch(2, 1);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setWidget(rows);
    layout->addWidget(scroll);

    checkbox_same_password = new QCheckBox(QCoreApplication::translate("main", "Use this password for all"));
    checkbox_same_password->setVisible(keys.size() > 1);
    connect(checkbox_same_password, &QCheckBox::toggled, this, &PasswordDialog::update_fields);
    layout->addWidget(checkbox_same_password);

    auto *buttons = new QDialogButtonBox;
    btn_open = buttons->addButton(QCoreApplication::translate("main", "Open"), QDialogButtonBox::AcceptRole);
    btn_skip = buttons->addButton(QCoreApplication::translate("main", "Skip"), QDialogButtonBox::RejectRole);
    btn_open->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Reads the check box and sets btn_open, so it runs after both exist; with nothing typed it
    // leaves Open disabled.
    update_fields();
    resize(560, sizeHint().height());
}

PasswordDialog::~PasswordDialog()
{
    // The fields are child widgets that the base class destructor deletes later, so they can still
    // be reached here.
    wipe_entries();
}

void PasswordDialog::update_fields()
{
    const bool same = checkbox_same_password->isChecked();
    for (qsizetype i = 1; i < password_edits.size(); ++i)
        password_edits[i]->setEnabled(!same);
    // With text only in the second field Open is enabled; ticking the check box then disables it,
    // because just the empty first field counts.
    btn_open->setEnabled(!passwords().isEmpty());
}

QList<FilePassword> PasswordDialog::passwords() const
{
    QList<FilePassword> out;
    const bool same = checkbox_same_password->isChecked();
    for (qsizetype i = 0; i < keys.size() && !password_edits.isEmpty(); ++i)
    {
        const QString password = password_edits[same ? 0 : i]->text();
        // A file with an empty password is left out, so the result can be shorter than keys; each
        // entry therefore carries its key.
        if (!password.isEmpty())
            out << FilePassword{keys[i], password};
    }
    return out;
}

void PasswordDialog::wipe_entries()
{
    for (QLineEdit *edit : std::as_const(password_edits))
    {
        // The field's text shares its buffer with the field; setText also drops the edit history.
        QString typed = edit->text();
        wipe(typed);
        edit->setText(QString());
    }
}

} // namespace sheetfold
