#pragma once

// The "Column Overview" window: which table (or file) holds which column name at the chosen
// level, and the groups of names that probably mean the same, before combining.

#include "core/engine/column_overview.h"
#include "core/read/data_table.h"

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QWidget>

#include <memory>

class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTableView;

namespace sheetfold
{

// Names as rows; column 0 the name, column 1 the number of tables holding it, then one column
// per file (the number of its tables holding the name) or per table (held or not).
class ColumnPresenceModel : public QAbstractTableModel
{
    Q_OBJECT
  public:
    using QAbstractTableModel::QAbstractTableModel;

    void set_presence(ColumnPresence presence);
    void set_by_table(bool by_table);
    const ColumnPresence &presence() const { return data_; }
    bool by_table() const { return by_table_; }

    // Role giving a cell's number for sorting and for tests (tables holding the name).
    static constexpr int CountRole = Qt::UserRole + 1;
    static constexpr int first_matrix_column = 2;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  private:
    int cell_count(int row, int column) const;

    ColumnPresence data_;
    bool by_table_ = false;
};

// Sorts by the count role and can hide the names every table holds.
class ColumnPresenceFilter : public QSortFilterProxyModel
{
    Q_OBJECT
  public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    void set_only_missing(bool only_missing);

  protected:
    bool filterAcceptsRow(int source_row, const QModelIndex &source_parent) const override;

  private:
    bool only_missing = false;
};

class ColumnOverview : public QWidget
{
    Q_OBJECT
  public:
    // `names` is the table of names the column lists are built from (rows labelled by table
    // address); the loaded workbooks serve the raw sheet windows opened from the matrix.
    ColumnOverview(const DataTable &names, int level, std::shared_ptr<const Dataset> dataset_all, const QString &key,
                   int key_upper_limit, int key_lower_limit, QWidget *parent = nullptr);

    // The table behind a matrix cell (of the view's model): the table itself when tables are
    // shown, else the first table of that file holding the name (or the file's first table).
    QString table_at(const QModelIndex &index) const;
    // Opens the raw sheet window of the table behind a matrix cell.
    void open_table(const QModelIndex &index);
    // Hands the chosen group of similar names on by `map_together_requested`.
    void on_map_together();
    // Asks for a file and writes the matrix as shown (files or tables) as CSV.
    void on_export_csv();

    ColumnPresenceModel *model;
    ColumnPresenceFilter *filter;
    QTableView *tableview;
    QCheckBox *checkbox_by_table;
    QCheckBox *checkbox_only_missing;
    QListWidget *list_groups;
    QPushButton *button_map_together;
    QPushButton *button_export;
    QLabel *label_summary;

  Q_SIGNALS:
    // The names of one group, at `level`, to be pegged into one new mapping column.
    void map_together_requested(const QStringList &names, int level);

  private:
    std::weak_ptr<const Dataset> dataset_all;
    QString key;
    int key_upper_limit = 0;
    int key_lower_limit = 0;
};

} // namespace sheetfold
