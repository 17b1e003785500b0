#pragma once

#include "core/engine/mapping_operations.h"
#include "core/read/data_table.h"
#include "gui/mapping/mapping_dialogs.h"
#include "ui_mapping_tool.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QList>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <memory>

class QAction;
class QCloseEvent;
class QMenu;
class QToolBar;

namespace sheetfold
{

class BaseConfig;

// The colour of a table's row header: tables numbered 2 and up get darker the higher their
// number; table 1 (and a label without a number) keeps the style's colour (invalid colour).
QColor table_header_colour(const QString &table_label);

// One view's model over the shown rows of a working table.
class MappingModel : public QAbstractTableModel
{
    Q_OBJECT
  public:
    MappingModel(const DataTable &table, bool show_vertical_header, QObject *parent = nullptr);

    // Takes the new shown table and announces a layout change; selected cells that no longer
    // exist drop out of the selection.
    void set_table(const DataTable &table);
    const DataTable &table() const { return table_; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    bool show_vertical_header;
    QString vertical_item_highlighted;

  private:
    DataTable table_;
};

// A selected cell of the column dataset as the window keeps it.
struct LeftSelected
{
    int row = 0; // shown row
    QString table;
    QString column; // column label
    qsizetype position = 0;
    QString value;
};

// A selected cell of the mapping area as the window keeps it.
struct RightSelected
{
    int row = 0; // shown row
    int column = 0;
    QString column_label;
    QString value;
    QString table; // the column dataset's label of the same shown row
    bool filled = false;
};

// The mapping tool window: the column dataset (left) and the mapping area (right) of the
// working state, with their toolbars, context menus and dialogs. Closing it (also after
// Apply) hands the mapped table and the toggle table to the main window by `cancelled`;
// Apply hands them by `submitted` first.
class MappingTool : public QWidget, public Ui_MappingTool
{
    Q_OBJECT
  public:
    MappingTool(const BaseConfig &config, const QVariantMap &user, QWidget *parent = nullptr);
    ~MappingTool() override;

    // Replaces the whole working state and gives both views fresh models.
    void set_data(std::shared_ptr<const Dataset> dataset_all, const DataTable &df_origin, const DataTable &df_mask,
                  const DataTable &df_toggle_tables, const QString &key, int key_upper_limit, int key_lower_limit,
                  int level);

    // The operations, on the current selection.
    void update_column_name(const QString &new_name);
    void on_update_peg_table(const QString &name);
    // Pegs every column whose level-k name is one of `names` into one mapping column (the
    // Column Overview's "Map together"); the user then applies or cancels as usual. False
    // (and nothing changed) when no column of the tool holds one of the names.
    bool map_together(const QStringList &names, int level);
    void on_unpeg();
    void on_remove_column();
    void on_expand_selection();
    void on_toggle_tables(const sheetfold::DataTable &toggle);
    void on_submit();
    void on_toggle_item_hover(const QString &table_label);
    // "left": every selection-bound action of the column dataset; "right": both of the
    // mapping area. They stay disabled until their view's selection changes.
    void disable_toolbar(const QString &side);

    // The dialogs.
    void open_rename_window(Placement placement, const QString &name = QString());
    void open_peg_window();
    void open_origin_window(Placement placement);
    void on_view_raw_sheet();
    void open_toggle_tables_window();
    // Column-name suggestions from the account service, applied to the working state.
    void on_open_chatgpt_mapping_window();
    void on_chatgpt_request_finished(const sheetfold::DataTable &suggestions);

    // The context menus as they would open now (nullptr when empty); the caller owns them.
    QMenu *make_left_menu();
    QMenu *make_right_menu();

    // The working state as the main window would take it.
    DataTable current_mapped_table() const { return mapped_table(state); }

    const BaseConfig &config;
    QVariantMap user;

    MappingState state; // df_left, df_right, df_address, df_toggle_tables
    // Not kept alive here: once the main window lets the loaded workbooks go (a reset or a new
    // import), the raw sheet window shows nothing.
    std::weak_ptr<const Dataset> dataset_all;
    DataTable df_origin;
    QString key;
    int key_upper_limit = 0;
    int key_lower_limit = 0;
    int level = 1;

    MappingModel *model_left = nullptr;
    MappingModel *model_right = nullptr;
    QList<LeftSelected> selected_left;
    QList<RightSelected> selected_right;

    QToolBar *toolbar_left;
    QToolBar *toolbar_right;
    QAction *toolbar_peg;
    QAction *toolbar_rename;
    QAction *toolbar_origin;
    QAction *toolbar_raw;
    QAction *toolbar_toggle_tables;
    QAction *toolbar_chatgpt_mapping;
    QAction *toolbar_unpeg;
    QAction *toolbar_remove_column;

    // The last dialog of each kind.
    QPointer<RenameColumn> rename_window;
    QPointer<PegPage> peg_window;
    QPointer<ToggleTablesWindow> toggle_tables_window;
    QPointer<OriginalColumnName> origin_window;
    QPointer<ViewRawSheet> raw_sheet_window;

  Q_SIGNALS:
    void submitted(const sheetfold::DataTable &mapped, const sheetfold::DataTable &toggle);
    void cancelled(const sheetfold::DataTable &mapped, const sheetfold::DataTable &toggle);

  protected:
    void closeEvent(QCloseEvent *event) override;

  private:
    void build_toolbars();
    void on_left_selection_changed();
    void on_right_selection_changed();
    void read_left_selection();
    void read_right_selection();
    void on_left_double_clicked(const QModelIndex &index);
    void refresh_views();
    void warn(const QString &text);
    QList<ChosenCell> chosen_left() const;
    QString first_selected_name() const;
    template <typename W> W *replace_window(QPointer<W> &slot, W *window);
};

} // namespace sheetfold
