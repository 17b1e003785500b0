#pragma once

#include "core/read/data_table.h"
#include "ui_peg_page.h"
#include "ui_rename_column.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QIcon>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

class QDialogButtonBox;
class QGroupBox;
class QHBoxLayout;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QListWidget;
class QTableView;

namespace sheetfold
{

// Where a small window of the mapping tool appears.
enum class Placement
{
    Default,         // where the window system puts it
    CentredOnCursor, // shown, then moved so that its centre lies on the mouse cursor
    AtCursorCorner,  // shown with its top-left corner on the mouse cursor
    CentredOnParent, // shown with its centre on the centre of its parent's window
};
void show_placed(QWidget *window, Placement placement);

// One line edit per level of a name, each refusing "|".
QList<QLineEdit *> add_level_fields(QHBoxLayout *layout, QWidget *parent, int count);
// Whether every field holds a character that is not white space.
bool fields_filled(const QList<QLineEdit *> &fields);

// Renames a column: one field per level of its name. A dialog window; Escape closes it.
class RenameColumn : public QWidget, public Ui_RenamePage
{
    Q_OBJECT
  public:
    explicit RenameColumn(QWidget *parent = nullptr);

    void set_data(const QString &name);
    void on_field_edited();
    void on_apply();

    QList<QLineEdit *> line_edits;

  Q_SIGNALS:
    void submitted(const QString &name);

  protected:
    void keyPressEvent(QKeyEvent *event) override;
};

// Pegs columns to a mapping column: an existing one from the combo box, or a new name typed
// level by level.
class PegPage : public QWidget, public Ui_PegPage
{
    Q_OBJECT
  public:
    explicit PegPage(QWidget *parent = nullptr);

    void set_data(const QStringList &mapping_columns, int level, const QString &selected_name);
    void on_combobox_changed(int index);
    void on_field_edited();
    void on_apply();

    QList<QLineEdit *> line_edits;

  Q_SIGNALS:
    void submitted(const QString &name);
};

// Chooses the tables that take part. Every click takes effect at once; closing without OK
// puts back the choice the dialog opened with.
class ToggleTablesWindow : public QDialog
{
    Q_OBJECT
  public:
    explicit ToggleTablesWindow(QWidget *parent = nullptr);

    void setData(const DataTable &toggle);
    void on_selection_changed();
    void on_filter_changed(const QString &text);
    void on_item_hovered(const QString &label);

    // OK, Enter and Return: closes only while at least one table is included.
    void accept() override;
    void done(int result) override;

    QLabel *label;
    QLineEdit *toggle_table_lineedit;
    QListWidget *toggle_table_listwidget;
    QDialogButtonBox *button_box;
    DataTable df_toggle_opening;
    DataTable df_toggle_working;
    bool accepted_by_user = false;

  Q_SIGNALS:
    void toggle_table_signal(const sheetfold::DataTable &toggle);
    void hover_item_signal(const QString &label);
};

// Shows the origin name of one column, level by level. Escape closes it.
class OriginalColumnName : public QWidget
{
    Q_OBJECT
  public:
    explicit OriginalColumnName(QWidget *parent = nullptr);

    void set_groupbox(const QString &origin_name);

    QGroupBox *groupbox;
    QHBoxLayout *groupbox_layout;

  protected:
    void keyPressEvent(QKeyEvent *event) override;
};

// The cells of a raw sheet: "|" shown as "~" in text, the header band grey, the common
// words with a key icon.
class RawSheetModel : public QAbstractTableModel
{
    Q_OBJECT
  public:
    RawSheetModel(const DataTable &table, const QString &key = QString(), int header_start = -1, int header_end = -1,
                  QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The cell as the view shows it.
    QString shown_text(int row, int col) const;

  private:
    DataTable table_;
    QStringList key_words_;
    int header_start_;
    int header_end_;
    QIcon key_icon_;
};

// A window over the first rows of a loaded sheet.
class ViewRawSheet : public QWidget
{
    Q_OBJECT
  public:
    explicit ViewRawSheet(QWidget *parent = nullptr);

    // Shows the rows with the header band from `header_start` to `header_end` (none when
    // negative) scrolled to the top of the view.
    void set_data(const DataTable &rows, const QString &key = QString(), int header_start = -1, int header_end = -1);

    QTableView *tableview_raw_sheet;
    RawSheetModel *model = nullptr;
};

// Opens a raw sheet window over the first 200 rows of `sheet` (missing cells shown empty),
// without a header band or common word, titled `title`. It deletes itself when closed.
ViewRawSheet *show_raw_sheet_window(QWidget *parent, const DataTable &sheet, const QString &title);

} // namespace sheetfold
