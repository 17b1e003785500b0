#pragma once

#include "gui/workflow/workflow_state.h"

#include <QDialog>
#include <QList>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace sheetfold
{

// Asks for the passwords of the files a load could not open without one: one row per file
// (its key, why it is locked, a password field), "Use this password for all" (the first field's
// password for every file), "Open" and "Skip". The passwords typed are wiped from the fields by
// wipe_entries (and when the dialog goes).
class PasswordDialog : public QDialog
{
    Q_OBJECT
  public:
    explicit PasswordDialog(const QList<LockedFile> &files, QWidget *parent = nullptr);
    ~PasswordDialog() override;

    // The files given a password (with "Use this password for all", every file with the first
    // field's), in the order listed. The texts share the fields' buffers: wipe_entries wipes them too.
    QList<FilePassword> passwords() const;
    // Overwrites and empties every password field.
    void wipe_entries();

    QStringList keys;                  // the files listed, in order
    QList<QLineEdit *> password_edits; // one per file
    QCheckBox *checkbox_same_password; // hidden when one file is listed
    QPushButton *btn_open;             // enabled once a password is typed
    QPushButton *btn_skip;

  private:
    void update_fields();
};

} // namespace sheetfold
