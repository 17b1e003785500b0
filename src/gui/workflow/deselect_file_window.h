#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QWidget>

class QKeyEvent;
class QLabel;
class QLineEdit;
class QListWidget;

namespace sheetfold
{

class SignalsManager;

// The popup that leaves chosen files out for one sheet name: one entry per file that has a
// sheet of that name, ticked while the file takes part. Every change is reported at once
// through `signals` (sheet_exl_files_signal); Esc closes it.
class DeselectFileWindow : public QWidget
{
    Q_OBJECT
  public:
    explicit DeselectFileWindow(QWidget *parent = nullptr);

    // Fills the list: one entry per (file path, included flag), included ones selected.
    void setData(const QString &sheet_name, const QList<QPair<QString, bool>> &files);
    void onItemSelectionChanged();
    void onItemFilterChanged(const QString &text);
    // Shows the window centred on the mouse pointer.
    void show_at_mouse();

    SignalsManager *signals;
    QString sheetname;
    QLabel *label;
    QLineEdit *search_deselect_file;
    QListWidget *listwidget_deselect_file;

  protected:
    void keyPressEvent(QKeyEvent *event) override;
};

} // namespace sheetfold
