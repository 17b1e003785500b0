/*
 * Shows two table views side by side in which column names are renamed on the left and pegged to
 * mapping columns on the right. The tables live in state, while the two models hold copies of the
 * rows on show. A selection change fills selected_left or selected_right and sets the toolbar
 * buttons. An operation turns those lists into cells, lets a function change state, and then
 * refresh_views copies the rows into the models and reads the selections again. The small windows
 * send their answers back by signal, and the result leaves through submitted and cancelled. Until
 * set_data is called, the views stand on empty tables.
 */
#include "gui/mapping/mapping_tool.h"

#include "client/config.h"
#include "core/engine/ai_mapping.h"
#include "core/engine/column_catalogue.h"
#include "core/engine/column_overview.h"
#include "gui/mapping/chatgpt_mapping.h"
#include "gui/widgets/dialogs_seam.h"
#include "gui/widgets/gui_utility.h"

#include <QAbstractButton>
#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QItemSelection>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTableView>
#include <QToolBar>

#include <algorithm>
#include <memory>

namespace sheetfold
{

namespace
{
QIcon svg_icon(const char *name)
{
    return QIcon(set_svg_icon(QString::fromLatin1(name)));
}

// The owner is both the parent of the action and the widget that shows it, so an action made for a
// menu goes away with that menu. Without a tooltip Qt falls back to the action's text.
QAction *add_action(QWidget *owner, const QString &text, const char *object_name, const char *icon,
                    const QString &tooltip = QString())
{
    auto *action = new QAction(svg_icon(icon), text, owner);
    action->setObjectName(QString::fromLatin1(object_name));
    if (!tooltip.isEmpty())
        action->setToolTip(tooltip);
    owner->addAction(action);
    return action;
}
} // namespace

// Tints a row header by the number after the last bar of its label, darker as the number grows.
// "a|b|3" gives (65, 57, 49): green loses 4 and blue 8 for each step above 1. The floor of 0 keeps
// the colour valid for large numbers; blue reaches it at 10. A label without a bar, without a
// number there, or with a number up to 1 gives an invalid colour, which headerData turns into no
// background.
QColor table_header_colour(const QString &table_label)
{
    const qsizetype bar = table_label.lastIndexOf(QLatin1Char('|'));
    if (bar < 0)
        return {};
    bool ok = false;
    const int n = table_label.mid(bar + 1).toInt(&ok);
    if (!ok || n <= 1)
        return {};
    return QColor(65, std::max(0, 65 - 4 * (n - 1)), std::max(0, 65 - 8 * (n - 1)));
}

// ---- model ----

MappingModel::MappingModel(const DataTable &table, bool show_vertical_header_, QObject *parent)
    : QAbstractTableModel(parent), show_vertical_header(show_vertical_header_), table_(table)
{
}

// Swaps the table as a layout change and not as a model reset, because a reset would clear the
// view's selection. Selected cells are kept by row and column, not by content, so a caller whose
// rows now stand for other tables must clear the selection first.
void MappingModel::set_table(const DataTable &table)
{
    Q_EMIT layoutAboutToBeChanged();
    table_ = table;
    // Indexes beyond the new size are made invalid before layoutChanged; otherwise the selection
    // would go on pointing at cells that no longer exist.
    const QModelIndexList kept = persistentIndexList();
    for (const QModelIndex &index : kept)
        if (index.row() >= table_.rows() || index.column() >= table_.cols())
            changePersistentIndex(index, QModelIndex());
    Q_EMIT layoutChanged();
}

int MappingModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent would be a cell, and cells of a flat table have no children.
    return parent.isValid() ? 0 : static_cast<int>(table_.rows());
}

int MappingModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(table_.cols());
}

QVariant MappingModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= table_.rows() || index.column() >= table_.cols())
        return {};
    if (role == Qt::DisplayRole)
        return name_at(table_, index.row(), index.column());
    // An empty vertical_item_highlighted means no highlight, so it is tested before the labels are
    // compared. Otherwise the cells of the row with that label turn orange.
    if (role == Qt::BackgroundRole && !vertical_item_highlighted.isEmpty() &&
        table_.row_labels().text(index.row()) == vertical_item_highlighted)
        return QColor(QStringLiteral("orange"));
    return {};
}

QVariant MappingModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (section < 0)
        return {};
    if (orientation == Qt::Horizontal)
    {
        if (role == Qt::DisplayRole && section < table_.cols())
            return table_.col_labels().text(section);
        return {};
    }
    if (section >= table_.rows())
        return {};
    const QString label = table_.row_labels().text(section);
    switch (role)
    {
    case Qt::DisplayRole:
        // With show_vertical_header off only the text is withheld; the tooltip and the colour are
        // still given, so a row can be identified by hovering over its header.
        return show_vertical_header ? QVariant(label) : QVariant();
    case Qt::ToolTipRole:
        return label;
    case Qt::BackgroundRole: {
        const QColor colour = table_header_colour(label);
        return colour.isValid() ? QVariant(colour) : QVariant();
    }
    default:
        return {};
    }
}

Qt::ItemFlags MappingModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Leaving out the editable flag means that a name changes only through the rename operation
    // and not by typing into a cell.
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

// ---- window ----

MappingTool::MappingTool(const BaseConfig &config_, const QVariantMap &user_, QWidget *parent)
    : QWidget(parent), config(config_), user(user_)
{
    setupUi(this);
    // Qt::Window makes this a window of its own although it has a parent widget.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    setWindowModality(Qt::ApplicationModal);
    resize(764, 592);
#if !defined(Q_OS_MACOS)
    setWindowIcon(svg_icon("icon.svg"));
#endif

    build_toolbars();

    for (QTableView *view : {tableview_left, tableview_right})
    {
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        // With the horizontal bar present in both views, neither loses height to a bar the other
        // lacks, which would give the two vertical scroll bars different ranges.
        view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    }
    tableview_left->setToolTip(
        QCoreApplication::translate("main", "Press \"Ctrl + D\" to select the duplicated cells."));
    // The button in the corner between the two headers has no accessor in QTableView, so it is
    // looked up among the direct children. If none is found, the label is left out.
    if (auto *corner = tableview_left->findChild<QAbstractButton *>(QString(), Qt::FindDirectChildrenOnly))
    {
        auto *corner_layout = new QHBoxLayout(corner);
        corner_layout->setContentsMargins(0, 0, 0, 0);
        auto *corner_label = new QLabel(QCoreApplication::translate("main", "File|Sheet|Table"), corner);
        corner_label->setObjectName(QStringLiteral("corner_label"));
        corner_layout->addWidget(corner_label);
    }

    // Both views always stand at the same rows.
    connect(tableview_left->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this](int value) { tableview_right->verticalScrollBar()->setValue(value); });
    // The two connections do not call each other without end, because a scroll bar emits
    // valueChanged only when its value really changes.
    connect(tableview_right->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this](int value) { tableview_left->verticalScrollBar()->setValue(value); });

    // exec returns once the menu is closed, and the unique_ptr then deletes it. Without that, each
    // right click would leave one more menu among the children of this window.
    connect(tableview_left, &QTableView::customContextMenuRequested, this, [this] {
        std::unique_ptr<QMenu> menu(make_left_menu());
        if (menu)
            menu->exec(QCursor::pos());
    });
    connect(tableview_right, &QTableView::customContextMenuRequested, this, [this] {
        std::unique_ptr<QMenu> menu(make_right_menu());
        if (menu)
            menu->exec(QCursor::pos());
    });
    connect(tableview_left, &QTableView::doubleClicked, this, &MappingTool::on_left_double_clicked);

    auto *expand = new QShortcut(QKeySequence(QStringLiteral("Ctrl+D")), this);
    connect(expand, &QShortcut::activated, this, &MappingTool::on_expand_selection);

    connect(btn_accept_mapping, &QPushButton::clicked, this, &MappingTool::on_submit);
    // Cancelling needs no slot of its own: close leads to closeEvent, which emits cancelled.
    connect(btn_cancel_mapping, &QPushButton::clicked, this, &QWidget::close);

    // Empty views until the first set_data.
    const DataTable nothing;
    // Even before the first set_data the slots read state, model_left and model_right, so these
    // must exist from here on.
    state = make_mapping_state(nothing, nothing);
    model_left = new MappingModel(nothing, true, this);
    model_right = new MappingModel(nothing, false, this);
    tableview_left->setModel(model_left);
    tableview_right->setModel(model_right);
    // setModel gives a view a new selection model, so this connection has to come after it, and
    // set_data has to make it again.
    connect(tableview_left->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MappingTool::on_left_selection_changed);
    connect(tableview_right->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MappingTool::on_right_selection_changed);
}

MappingTool::~MappingTool() = default;

void MappingTool::build_toolbars()
{
    toolbar_left = new QToolBar(QCoreApplication::translate("main", "Left Toolbar"), toolbar_left_widget);
    toolbar_left->setObjectName(QStringLiteral("toolbar_left"));
    toolbar_right = new QToolBar(QCoreApplication::translate("main", "Right Toolbar"), toolbar_right_widget);
    toolbar_right->setObjectName(QStringLiteral("toolbar_right"));
    for (QToolBar *bar : {toolbar_left, toolbar_right})
    {
        bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        bar->setIconSize(QSize(12, 12));
    }
    toolbar_left_layout->addWidget(toolbar_left);
    toolbar_right_layout->addWidget(toolbar_right);

    toolbar_peg = add_action(toolbar_left, QCoreApplication::translate("main", "Peg"), "toolbar_peg", "icon_peg.svg",
                             QCoreApplication::translate("main", "Peg to mapping area"));
    toolbar_rename = add_action(toolbar_left, QCoreApplication::translate("main", "Rename"), "toolbar_rename",
                                "icon_rename.svg", QCoreApplication::translate("main", "Rename the column name"));
    toolbar_origin = add_action(toolbar_left, QCoreApplication::translate("main", "Origin"), "toolbar_origin",
                                "icon_origin_column.svg", QCoreApplication::translate("main", "View original value"));
    toolbar_raw = add_action(toolbar_left, QCoreApplication::translate("main", "Raw"), "toolbar_raw",
                             "icon_raw_sheet.svg", QCoreApplication::translate("main", "View the raw sheet"));
    toolbar_toggle_tables =
        add_action(toolbar_left, QCoreApplication::translate("main", "Manage Tables"), "toolbar_toggle_tables",
                   "manage_table.svg", QCoreApplication::translate("main", "Manage targeted tables \"Ctrl + T\""));
    toolbar_toggle_tables->setShortcut(QKeySequence(QStringLiteral("Ctrl+T")));
    toolbar_chatgpt_mapping =
        add_action(toolbar_left, QCoreApplication::translate("main", "ChatGPT"), "toolbar_chatgpt_mapping",
                   "chatgpt_mapping.svg", QCoreApplication::translate("main", "ChatGPT Mapping"));
    connect(toolbar_chatgpt_mapping, &QAction::triggered, this, &MappingTool::on_open_chatgpt_mapping_window);
    toolbar_unpeg = add_action(toolbar_right, QCoreApplication::translate("main", "Unpeg"), "toolbar_unpeg",
                               "icon_unpeg.svg", QCoreApplication::translate("main", "Unpeg the column name"));
    toolbar_remove_column =
        add_action(toolbar_right, QCoreApplication::translate("main", "Remove"), "toolbar_remove_column",
                   "icon_remove_column.svg", QCoreApplication::translate("main", "Remove the column"));

    connect(toolbar_peg, &QAction::triggered, this, &MappingTool::open_peg_window);
    connect(toolbar_rename, &QAction::triggered, this, [this] { open_rename_window(Placement::CentredOnParent); });
    connect(toolbar_origin, &QAction::triggered, this, [this] { open_origin_window(Placement::Default); });
    connect(toolbar_raw, &QAction::triggered, this, &MappingTool::on_view_raw_sheet);
    connect(toolbar_toggle_tables, &QAction::triggered, this, &MappingTool::open_toggle_tables_window);
    connect(toolbar_unpeg, &QAction::triggered, this, &MappingTool::on_unpeg);
    connect(toolbar_remove_column, &QAction::triggered, this, &MappingTool::on_remove_column);

    // Nothing is selected yet, so the buttons that work on a selection start disabled. Manage
    // Tables and ChatGPT are not among them and stay usable.
    disable_toolbar(QStringLiteral("left"));
    disable_toolbar(QStringLiteral("right"));
}

// Replaces everything the tool works on, so changes made since the last call are lost. MainWindow
// passes the two limits as distances from com_word_anchor_row to the ends of the header: an anchor
// of 5 in a header from 3 to 6 arrives as 2 and 1.
void MappingTool::set_data(std::shared_ptr<const Dataset> dataset_all_, const DataTable &df_origin_,
                           const DataTable &df_mask, const DataTable &df_toggle_tables, const QString &key_,
                           int key_upper_limit_, int key_lower_limit_, int level_)
{
    dataset_all = dataset_all_;
    df_origin = df_origin_;
    key = key_;
    key_upper_limit = key_upper_limit_;
    key_lower_limit = key_lower_limit_;
    level = level_;
    state = make_mapping_state(df_mask, df_toggle_tables);

    // Both models take the same rows in the same order. Hence a row number means the same table in
    // either view, which on_right_selection_changed relies on.
    const std::vector<qsizetype> rows = shown_rows(state);
    auto *left = new MappingModel(take_rows(state.df_left, rows), true, this);
    auto *right = new MappingModel(take_rows(state.df_right, rows), false, this);
    // These pointers must be fetched before setModel, which replaces the selection models without
    // deleting the old ones. The old models are deleted only after the views have let go of them.
    QItemSelectionModel *old_left_selection = tableview_left->selectionModel();
    QItemSelectionModel *old_right_selection = tableview_right->selectionModel();
    tableview_left->setModel(left);
    tableview_right->setModel(right);
    delete old_left_selection;
    delete old_right_selection;
    delete model_left;
    delete model_right;
    model_left = left;
    model_right = right;
    connect(tableview_left->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MappingTool::on_left_selection_changed);
    connect(tableview_right->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MappingTool::on_right_selection_changed);
    // The new selection models start empty and emit nothing, so both slots are called by hand.
    // That clears the lists left from the old tables and sets the buttons to match.
    on_left_selection_changed();
    on_right_selection_changed();
}

// ---- selection ----

void MappingTool::read_left_selection()
{
    // The list holds copies of labels and names, not model indexes, so that the operations can
    // address cells by table label. That works whichever rows are hidden.
    selected_left.clear();
    const DataTable &shown = model_left->table();
    for (const QModelIndex &index : tableview_left->selectionModel()->selectedIndexes())
    {
        if (index.row() >= shown.rows() || index.column() >= shown.cols())
            continue;
        LeftSelected cell;
        cell.row = index.row();
        cell.table = shown.row_labels().text(index.row());
        cell.column = shown.col_labels().text(index.column());
        // Hiding tables removes rows but no columns, so the column of the view is also the column
        // in the full tables.
        cell.position = index.column();
        cell.value = name_at(shown, index.row(), index.column());
        selected_left.append(cell);
    }
}

void MappingTool::read_right_selection()
{
    selected_right.clear();
    const DataTable &shown = model_right->table();
    // df_address also has the rows of hidden tables, so its row is found by label and not by view
    // row. If full rows 0 and 2 are shown, view row 1 is full row 2.
    const QHash<QString, qsizetype> full_rows = [&] {
        QHash<QString, qsizetype> out;
        for (qsizetype r = 0; r < state.df_address.rows(); ++r)
            out.insert(state.df_address.row_labels().text(r), r);
        return out;
    }();
    for (const QModelIndex &index : tableview_right->selectionModel()->selectedIndexes())
    {
        if (index.row() >= shown.rows() || index.column() >= shown.cols())
            continue;
        RightSelected cell;
        cell.row = index.row();
        cell.column = index.column();
        cell.column_label = shown.col_labels().text(index.column());
        cell.value = name_at(shown, index.row(), index.column());
        cell.table = shown.row_labels().text(index.row());
        const qsizetype full = full_rows.value(cell.table, -1);
        // An integer in df_address marks a pegged cell: it is the position of the left column that
        // the name came from. Any other kind of value, or a table without a row there, counts as
        // not filled.
        cell.filled = full >= 0 && state.df_address.at(full, index.column()).kind() == CellValue::Kind::Int;
        selected_right.append(cell);
    }
}

// Empty cells are passed along as well, so the rules that enable the buttons see the whole
// selection.
QList<ChosenCell> MappingTool::chosen_left() const
{
    QList<ChosenCell> out;
    for (const LeftSelected &cell : selected_left)
        out.append({cell.table, cell.value});
    return out;
}

// Empty cells are skipped, so the proposed name may come from a later cell of the selection. The
// result is empty when no selected cell has a name.
QString MappingTool::first_selected_name() const
{
    for (const LeftSelected &cell : selected_left)
        if (!cell.value.isEmpty())
            return cell.value;
    return {};
}

void MappingTool::on_left_selection_changed()
{
    read_left_selection();
    const QList<ChosenCell> cells = chosen_left();
    // make_left_menu asks the same rules, so a change to one place must be made in the other to
    // keep buttons and menu entries in step.
    toolbar_peg->setEnabled(peg_rule(cells));
    toolbar_rename->setEnabled(rename_rule(cells));
    toolbar_origin->setEnabled(origin_rule(cells));
    toolbar_raw->setEnabled(raw_rule(cells));
}

void MappingTool::on_right_selection_changed()
{
    read_right_selection();
    const bool any_filled =
        std::any_of(selected_right.begin(), selected_right.end(), [](const RightSelected &c) { return c.filled; });
    // One filled cell is enough for Unpeg, while Remove takes any selected cell, as an empty one
    // still names a mapping column.
    toolbar_unpeg->setEnabled(any_filled);
    toolbar_remove_column->setEnabled(!selected_right.isEmpty());
    // Without a pegged cell there is no origin to show, and the left selection stays as the user
    // left it.
    if (!any_filled)
        return;
    // Show where the pegged columns came from.
    QHash<QString, qsizetype> full_rows;
    for (qsizetype r = 0; r < state.df_address.rows(); ++r)
        full_rows.insert(state.df_address.row_labels().text(r), r);
    QItemSelection origins;
    for (const RightSelected &cell : selected_right)
    {
        if (!cell.filled)
            continue;
        // The lookup cannot fail here, because filled is set only for a table that has a row in
        // df_address.
        const qsizetype full = full_rows.value(cell.table, -1);
        const auto position = static_cast<int>(state.df_address.at(full, cell.column).int_value());
        // An address of 4 on view row 2 selects the left cell in row 2, column 4. The view row can
        // be reused because both views show the same tables.
        const QModelIndex index = model_left->index(cell.row, position);
        if (index.isValid())
            origins.select(index, index);
    }
    // Selecting on the left runs on_left_selection_changed, so selected_left and the left toolbar
    // follow. The left slot does not select on the right, so this does not loop.
    tableview_left->selectionModel()->select(origins, QItemSelectionModel::ClearAndSelect);
}

// Switches the buttons off without touching the selection; they come back when the next selection
// change sets them again. A side other than "left" or "right" does nothing.
void MappingTool::disable_toolbar(const QString &side)
{
    if (side == QLatin1String("left"))
    {
        for (QAction *a : {toolbar_peg, toolbar_rename, toolbar_origin, toolbar_raw})
            a->setEnabled(false);
    }
    else if (side == QLatin1String("right"))
    {
        toolbar_unpeg->setEnabled(false);
        toolbar_remove_column->setEnabled(false);
    }
}

// Has to follow each change of state, since the models hold copies and would otherwise show the
// old names.
void MappingTool::refresh_views()
{
    const std::vector<qsizetype> rows = shown_rows(state);
    model_left->set_table(take_rows(state.df_left, rows));
    model_right->set_table(take_rows(state.df_right, rows));
    // The selections stay; what they hold is read again, the toolbars are left as they are.
    read_left_selection();
    // An operation may have changed df_address, so which of the selected cells count as filled is
    // worked out afresh.
    read_right_selection();
}

void MappingTool::warn(const QString &text)
{
    warning_box(this, duplicate_warning_title(), text);
}

// ---- operations ----

void MappingTool::update_column_name(const QString &new_name)
{
    QList<LeftCell> cells;
    for (const LeftSelected &cell : selected_left)
        if (!cell.value.isEmpty())
            cells.append({cell.table, cell.position});
    // The cells are those selected when the name arrives, not when the rename window was opened.
    // The warning waits until the views are refreshed, so the box appears over the new names.
    const QStringList noted = rename_cells(state, cells, new_name);
    refresh_views();
    if (!noted.isEmpty())
        warn(rename_warning_text(new_name, noted));
}

void MappingTool::on_update_peg_table(const QString &name)
{
    QList<LeftCell> cells;
    // Unlike in update_column_name, empty cells are handed over too, and peg_cells deals with
    // them.
    for (const LeftSelected &cell : selected_left)
        cells.append({cell.table, cell.position});
    const QStringList noted = peg_cells(state, cells, name);
    refresh_views();
    if (!noted.isEmpty())
        warn(peg_warning_text(name, noted));
}

bool MappingTool::map_together(const QStringList &names, int level)
{
    // The parameter level hides the member of the same name. The search runs over the full
    // df_left, so hidden tables are included. False means no cell was found and state is
    // unchanged; true is returned even when a warning was shown.
    const GroupCells group = group_cells(state.df_left, names, level);
    if (group.cells.isEmpty())
        return false;
    const QStringList noted = peg_cells(state, group.cells, group.mapping_name);
    refresh_views();
    if (!noted.isEmpty())
        warn(peg_warning_text(group.mapping_name, noted));
    return true;
}

void MappingTool::on_unpeg()
{
    QList<RightCell> cells;
    for (const RightSelected &cell : selected_right)
        cells.append({cell.table, cell.column});
    const QList<RefusedCell> refused = unpeg_cells(state, cells);
    refresh_views();
    // refresh_views does not set the buttons, so they are switched off here, although the cells
    // remain selected.
    disable_toolbar(QStringLiteral("right"));
    if (!refused.isEmpty())
        warn(restore_warning_text(refused));
}

void MappingTool::on_remove_column()
{
    // The cells must be collected before clearSelection, because clearing runs
    // on_right_selection_changed, which empties selected_right.
    QList<RightCell> cells;
    for (const RightSelected &cell : selected_right)
        cells.append({cell.table, cell.column});
    // The columns move: nothing of the mapping area stays selected.
    tableview_right->selectionModel()->clearSelection();
    const QList<RefusedCell> refused = remove_mapping_columns(state, cells);
    refresh_views();
    disable_toolbar(QStringLiteral("right"));
    if (!refused.isEmpty())
        warn(restore_warning_text(refused));
}

void MappingTool::on_expand_selection()
{
    if (selected_left.isEmpty())
        return;
    QList<LeftCell> cells;
    for (const LeftSelected &cell : selected_left)
        cells.append({cell.table, cell.position});
    // The result may name tables that are not shown. Their row becomes -1, which gives an invalid
    // index, and the loop below skips it.
    const QList<LeftCell> expanded = expand_selection(state, cells);
    const DataTable &shown = model_left->table();
    QHash<QString, int> shown_row;
    for (qsizetype r = 0; r < shown.rows(); ++r)
        shown_row.insert(shown.row_labels().text(r), static_cast<int>(r));
    QItemSelection selection;
    for (const LeftCell &cell : expanded)
    {
        const QModelIndex index = model_left->index(shown_row.value(cell.table, -1), static_cast<int>(cell.position));
        if (index.isValid())
            selection.select(index, index);
    }
    tableview_left->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

void MappingTool::on_toggle_tables(const DataTable &toggle)
{
    // A false result ends the call before the selections are cleared.
    if (!toggle_tables(state, toggle))
        return;
    // set_table keeps selections by position, so after rows appear or vanish the same positions
    // would belong to other tables.
    tableview_left->selectionModel()->clearSelection();
    tableview_right->selectionModel()->clearSelection();
    refresh_views();
}

void MappingTool::on_toggle_item_hover(const QString &table_label)
{
    // No cell moves here; the pair of layout signals makes the view draw its cells again with the
    // new highlight. An empty label removes the highlight and does not scroll.
    Q_EMIT model_left->layoutAboutToBeChanged();
    model_left->vertical_item_highlighted = table_label;
    Q_EMIT model_left->layoutChanged();
    if (table_label.isEmpty())
        return;
    const int row = static_cast<int>(model_left->table().row_labels().index_of(table_label));
    if (row < 0 || model_left->columnCount() == 0)
        return;
    // Aiming at the leftmost visible column keeps the view from jumping sideways. columnAt gives
    // -1 when no column is there, which becomes 0.
    const int column = std::max(0, tableview_left->columnAt(0));
    tableview_left->scrollTo(model_left->index(row, column), QAbstractItemView::EnsureVisible);
}

void MappingTool::on_submit()
{
    // submitted comes before close, and close runs closeEvent, so a receiver gets submitted first
    // and cancelled after it.
    Q_EMIT submitted(mapped_table(state), state.df_toggle_tables);
    close();
}

void MappingTool::closeEvent(QCloseEvent *event)
{
    // cancelled carries the tables as they stand at closing, edits included, not those handed to
    // set_data.
    Q_EMIT cancelled(mapped_table(state), state.df_toggle_tables);
    event->accept();
}

// ---- dialogs ----

template <typename W> W *MappingTool::replace_window(QPointer<W> &slot, W *window)
{
    // The slot is null when the earlier window has already been deleted. deleteLater waits for the
    // event loop, so a window can be replaced while one of its own signals is still being handled.
    if (slot)
        slot->deleteLater();
    slot = window;
    return window;
}

void MappingTool::open_rename_window(Placement placement, const QString &name)
{
    auto *window = replace_window(rename_window, new RenameColumn(this));
    // A double click passes the name of its cell; the toolbar and the menu pass none and get the
    // first name in the selection. Either way the name only fills the fields, and the rename
    // applies to all named cells selected.
    window->set_data(name.isEmpty() ? first_selected_name() : name);
    connect(window, &RenameColumn::submitted, this, &MappingTool::update_column_name);
    show_placed(window, placement);
    disable_toolbar(QStringLiteral("left"));
}

void MappingTool::open_peg_window()
{
    auto *window = replace_window(peg_window, new PegPage(this));
    window->set_data(mapping_column_names(state), level, first_selected_name());
    connect(window, &PegPage::submitted, this, &MappingTool::on_update_peg_table);
    show_placed(window, Placement::CentredOnParent);
    disable_toolbar(QStringLiteral("left"));
}

void MappingTool::open_origin_window(Placement placement)
{
    QString origin;
    for (const LeftSelected &cell : selected_left)
    {
        if (cell.value.isEmpty())
            continue;
        // Renaming changes state and not df_origin, so the cell is looked up there by table label
        // and column position. If it is not found, the window opens with an empty name.
        const qsizetype row = df_origin.row_labels().index_of(cell.table);
        if (row >= 0 && cell.position < df_origin.cols())
            origin = name_at(df_origin, row, cell.position);
        // Only the first selected cell with a name counts.
        break;
    }
    auto *window = replace_window(origin_window, new OriginalColumnName(this));
    window->set_groupbox(origin);
    show_placed(window, placement);
    disable_toolbar(QStringLiteral("left"));
}

void MappingTool::on_view_raw_sheet()
{
    if (selected_left.isEmpty())
        return;
    const QString table = selected_left.first().table;
    auto *window = replace_window(raw_sheet_window, new ViewRawSheet(this));
    try
    {
        // dataset_all does not keep the loaded data alive, so it may be gone by now. The lock
        // holds the data while the view is built; if it fails, the window still opens, titled but
        // empty.
        if (const std::shared_ptr<const Dataset> loaded = dataset_all.lock())
        {
            const RawSheetView view = raw_sheet_view(*loaded, table, key, key_upper_limit, key_lower_limit);
            window->set_data(view.rows, key, view.header_start, view.header_end);
        }
    }
    catch (...)
    {
        // The window stays empty.
    }
    window->setWindowTitle(table);
    window->show();
    disable_toolbar(QStringLiteral("left"));
}

void MappingTool::open_toggle_tables_window()
{
    auto *window = replace_window(toggle_tables_window, new ToggleTablesWindow(this));
    window->setWindowTitle(QCoreApplication::translate("main", "Manage Tables"));
    window->setData(state.df_toggle_tables);
    // The signals are connected after setData, so anything emitted while the window is being
    // filled does not reach the tool.
    connect(window, &ToggleTablesWindow::toggle_table_signal, this, &MappingTool::on_toggle_tables);
    connect(window, &ToggleTablesWindow::hover_item_signal, this, &MappingTool::on_toggle_item_hover);
    show_placed(window, Placement::AtCursorCorner);
}

void MappingTool::on_left_double_clicked(const QModelIndex &index)
{
    // The current cell goes before the cell passed by the signal, which serves only when the view
    // has no current cell.
    const QModelIndex current = tableview_left->currentIndex().isValid() ? tableview_left->currentIndex() : index;
    if (!current.isValid())
        return;
    const QString name = name_at(model_left->table(), current.row(), current.column());
    if (!name.isEmpty())
        open_rename_window(Placement::CentredOnParent, name);
}

// Entries that do not apply are left out, not greyed. Manage Tables is added in any case, so the
// menu is not empty. The caller must delete it.
QMenu *MappingTool::make_left_menu()
{
    auto *menu = new QMenu(this);
    const QList<ChosenCell> cells = chosen_left();
    if (peg_rule(cells))
        connect(add_action(menu, QCoreApplication::translate("main", "Peg to Mapping"), "context_peg", "icon_peg.svg"),
                &QAction::triggered, this, &MappingTool::open_peg_window);
    if (rename_rule(cells))
        connect(add_action(menu, QCoreApplication::translate("main", "Rename"), "context_rename", "icon_rename.svg"),
                &QAction::triggered, this, [this] { open_rename_window(Placement::CentredOnParent); });
    if (origin_rule(cells))
        connect(add_action(menu, QCoreApplication::translate("main", "View Origin"), "context_origin",
                           "icon_origin_column.svg"),
                &QAction::triggered, this, [this] { open_origin_window(Placement::CentredOnCursor); });
    if (raw_rule(cells))
        connect(add_action(menu, QCoreApplication::translate("main", "View Raw Sheet"), "context_raw",
                           "icon_raw_sheet.svg"),
                &QAction::triggered, this, &MappingTool::on_view_raw_sheet);
    connect(add_action(menu, QCoreApplication::translate("main", "Manage Tables"), "toolbar_toggle_tables",
                       "manage_table.svg", QCoreApplication::translate("main", "Manage targeted tables")),
            &QAction::triggered, this, &MappingTool::open_toggle_tables_window);
    return menu;
}

QMenu *MappingTool::make_right_menu()
{
    const bool any_filled =
        std::any_of(selected_right.begin(), selected_right.end(), [](const RightSelected &c) { return c.filled; });
    // Null tells the caller to open no menu, as both entries need a selected cell.
    if (selected_right.isEmpty())
        return nullptr;
    auto *menu = new QMenu(this);
    if (any_filled)
        connect(add_action(menu, QCoreApplication::translate("main", "Unpeg"), "", "icon_unpeg.svg"),
                &QAction::triggered, this, &MappingTool::on_unpeg);
    connect(add_action(menu, QCoreApplication::translate("main", "Remove Column"), "", "icon_remove_column.svg"),
            &QAction::triggered, this, &MappingTool::on_remove_column);
    return menu;
}

void MappingTool::on_open_chatgpt_mapping_window()
{
    // The prompt is built from the mapping as it stands at this moment; later edits do not reach
    // it.
    auto *dialog = new ChatgptMapping(config, user, generate_prompt(mapped_table(state)), false, this);
    connect(dialog, &ChatgptMapping::chatgpt_finished, this, &MappingTool::on_chatgpt_request_finished);
}

void MappingTool::on_chatgpt_request_finished(const DataTable &suggestions)
{
    // The suggestions go onto state as it is when the answer arrives, which may differ from the
    // one the prompt described. Without refresh_views they would not show.
    apply_suggestions_to_state(state, suggestions);
    refresh_views();
}

} // namespace sheetfold
