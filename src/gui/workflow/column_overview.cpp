/*
 * Shows which names occur in which tables or files, and lists groups of similar names. The
 * constructor computes the presence data once and stores it in the model; the table view reads it
 * through a filter that can sort it and hide names found in every table. Clicking a matrix cell is
 * traced back through the filter to a table, whose raw sheet opens in its own window. Mapping a
 * group is only requested by a signal, and the export writes the model's data as CSV. The loaded
 * dataset is looked up anew on each click, because the window does not keep it alive.
 */
#include "gui/workflow/column_overview.h"

#include "core/engine/mapping_operations.h"
#include "gui/mapping/mapping_dialogs.h"
#include "gui/widgets/dialogs_seam.h"
#include "gui/widgets/gui_utility.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSaveFile>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

namespace sheetfold
{

namespace
{
// Looks the text up in the "main" context at the time of the call, so the translator has to be
// installed before the window is built. Without a translation the text comes back unchanged.
QString tr_main(const char *text)
{
    return QCoreApplication::translate("main", text);
}

const QColor filled_colour(46, 125, 80);
const QColor empty_colour(90, 40, 40);
} // namespace

// Both rows and columns may change, so views are told to drop all they know. The data must be
// swapped between the two reset calls.
void ColumnPresenceModel::set_presence(ColumnPresence presence)
{
    beginResetModel();
    data_ = std::move(presence);
    endResetModel();
}

void ColumnPresenceModel::set_by_table(bool by_table)
{
    // A needless reset would cost the views their selection and current cell.
    if (by_table == by_table_)
        return;
    beginResetModel();
    by_table_ = by_table;
    endResetModel();
}

int ColumnPresenceModel::rowCount(const QModelIndex &parent) const
{
    // The model is a flat table: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : static_cast<int>(data_.names.size());
}

int ColumnPresenceModel::columnCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    return first_matrix_column + static_cast<int>(by_table_ ? data_.tables.size() : data_.files.size());
}

// Valid only from first_matrix_column on; for a column before it, the index `i` would be negative.
int ColumnPresenceModel::cell_count(int row, int column) const
{
    const qsizetype i = column - first_matrix_column;
    return by_table_ ? static_cast<int>(data_.holds(row, i)) : data_.file_count(row, i);
}

// Column 0 is the name, column 1 the number of tables holding it, and the rest form the matrix.
// CountRole gives the plain value behind a cell, because the shown texts (a tick, or nothing for
// zero) do not sort by number.
QVariant ColumnPresenceModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount())
        return {};
    const int row = index.row();
    const int column = index.column();
    if (column == 0)
    {
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole || role == CountRole)
            return data_.names.at(row);
        return {};
    }
    // Column 1 has its own list; `cell_count` must not be asked for it.
    const int count = column == 1 ? data_.table_count.at(row) : cell_count(row, column);
    switch (role)
    {
    case Qt::DisplayRole:
        if (column == 1)
            return count;
        if (by_table_)
            return count ? QStringLiteral("\u2713") : QString();
        // Zero is shown as an empty cell. Both branches are wrapped because a number and a text
        // have no common type.
        return count ? QVariant(count) : QVariant(QString());
    case CountRole:
        return count;
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::AlignCenter);
    case Qt::BackgroundRole:
        // The total gets no colour; the two colours tell present from absent in the matrix only.
        if (column == 1)
            return {};
        return count ? filled_colour : empty_colour;
    case Qt::ToolTipRole:
        if (column == 1)
            return fill_placeholders(tr_main("{0} of {1} tables hold this name."),
                                     {QString::number(count), QString::number(data_.tables.size())});
        return QString(headerData(column, Qt::Horizontal, Qt::DisplayRole).toString() + QStringLiteral(": ") +
                       data_.names.at(row));
    default:
        return {};
    }
}

QVariant ColumnPresenceModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return QAbstractTableModel::headerData(section, orientation, role);
    if (section == 0)
        return tr_main("Name");
    if (section == 1)
        return tr_main("Tables");
    const qsizetype i = section - first_matrix_column;
    const QStringList &heads = by_table_ ? data_.tables : data_.files;
    // Sections outside the current list give no title, so a stale section number after a switch
    // between tables and files does no harm.
    return i >= 0 && i < heads.size() ? QVariant(heads.at(i)) : QVariant();
}

void ColumnPresenceFilter::set_only_missing(bool value)
{
    only_missing = value;
    // Runs `filterAcceptsRow` again for the rows, as the new flag alone would not change what the
    // view shows.
    invalidateFilter();
}

// `source_row` is a row of the model, not of the sorted view, so it can index the presence data
// directly. With any other kind of source model, all rows are hidden while the option is on.
bool ColumnPresenceFilter::filterAcceptsRow(int source_row, const QModelIndex &) const
{
    if (!only_missing)
        return true;
    const auto *source = qobject_cast<const ColumnPresenceModel *>(sourceModel());
    return source && !source->presence().shared(source_row);
}

// `names` and `level` are used only while building; the common word and its limits are kept for
// opening raw sheets later.
ColumnOverview::ColumnOverview(const DataTable &names, int level, std::shared_ptr<const Dataset> loaded,
                               const QString &common_word, int upper, int lower, QWidget *parent)
    : QWidget(parent, Qt::Window), dataset_all(loaded), key(common_word), key_upper_limit(upper),
      key_lower_limit(lower)
{
    setWindowTitle(tr_main("Column Overview"));
    setWindowIcon(QIcon(set_svg_icon(QStringLiteral("icon.svg"))));
    resize(1000, 600);

    model = new ColumnPresenceModel(this);
    model->set_presence(column_presence(names, level));
    filter = new ColumnPresenceFilter(this);
    filter->setSourceModel(model);
    // Sorting by the plain values puts 9 before 10 and keeps empty cells in order as zeros.
    filter->setSortRole(ColumnPresenceModel::CountRole);

    tableview = new QTableView(this);
    tableview->setObjectName(QStringLiteral("tableview_overview"));
    tableview->setModel(filter);
    // Switching sorting on sorts at once by the header's current section, so the call that
    // restores the original order has to follow it.
    tableview->setSortingEnabled(true);
    tableview->sortByColumn(-1, Qt::AscendingOrder); // the names' own order until a header is clicked
    tableview->verticalHeader()->setVisible(false);
    tableview->verticalHeader()->setDefaultSectionSize(22);
    tableview->horizontalHeader()->setDefaultSectionSize(70);
    tableview->setColumnWidth(0, 220);
    tableview->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableview->setSelectionMode(QAbstractItemView::SingleSelection);
    // The index passed on belongs to the filter, not to the model; `table_at` translates it.
    connect(tableview, &QTableView::clicked, this, &ColumnOverview::open_table);

    checkbox_by_table = new QCheckBox(tr_main("Show tables instead of files"), this);
    checkbox_by_table->setObjectName(QStringLiteral("checkbox_by_table"));
    connect(checkbox_by_table, &QCheckBox::toggled, model, &ColumnPresenceModel::set_by_table);
    checkbox_only_missing = new QCheckBox(tr_main("Only names missing somewhere"), this);
    checkbox_only_missing->setObjectName(QStringLiteral("checkbox_only_missing"));
    connect(checkbox_only_missing, &QCheckBox::toggled, filter, &ColumnPresenceFilter::set_only_missing);
    button_export = new QPushButton(QIcon(set_svg_icon(QStringLiteral("icon_export.svg"))), tr_main("Export CSV…"),
                                    this);
    button_export->setObjectName(QStringLiteral("button_export_overview"));
    connect(button_export, &QPushButton::clicked, this, &ColumnOverview::on_export_csv);

    // Refers to the model's own data, so it stays valid only as long as `set_presence` is not
    // called again.
    const ColumnPresence &p = model->presence();
    qsizetype shared = 0;
    for (qsizetype k = 0; k < p.names.size(); ++k)
        shared += p.shared(k) ? 1 : 0;
    label_summary = new QLabel(
        fill_placeholders(tr_main("Level {0}: {1} names in {2} tables of {3} files; {4} names are in every table."),
                          {QString::number(level), QString::number(p.names.size()), QString::number(p.tables.size()),
                           QString::number(p.files.size()), QString::number(shared)}),
        this);

    list_groups = new QListWidget(this);
    list_groups->setObjectName(QStringLiteral("list_groups"));
    for (const QStringList &group : p.groups)
    {
        // Giving the list as parent also adds the item to it. The names themselves are stored as a
        // list under UserRole, so mapping never has to split the joined text.
        auto *item = new QListWidgetItem(group.join(QStringLiteral("  \u2248  ")), list_groups);
        item->setData(Qt::UserRole, group);
        item->setToolTip(group.join(QLatin1Char('\n')));
    }
    button_map_together = new QPushButton(QIcon(set_svg_icon(QStringLiteral("icon_peg.svg"))),
                                          tr_main("Map together"), this);
    button_map_together->setObjectName(QStringLiteral("button_map_together"));
    button_map_together->setEnabled(false);
    // The row is -1 when no item is current, which disables the button again.
    connect(list_groups, &QListWidget::currentRowChanged, this,
            [this](int row) { button_map_together->setEnabled(row >= 0); });
    connect(button_map_together, &QPushButton::clicked, this, &ColumnOverview::on_map_together);

    auto *top = new QHBoxLayout;
    top->addWidget(checkbox_by_table);
    top->addWidget(checkbox_only_missing);
    top->addStretch();
    top->addWidget(button_export);

    auto *group_box = new QWidget(this);
    auto *group_layout = new QVBoxLayout(group_box);
    group_layout->setContentsMargins(0, 0, 0, 0);
    auto *group_label = new QLabel(p.groups.isEmpty() ? tr_main("No similar names found.")
                                                      : tr_main("Similar names (probably the same column):"),
                                   group_box);
    group_label->setWordWrap(true);
    group_layout->addWidget(group_label);
    group_layout->addWidget(list_groups);
    group_layout->addWidget(button_map_together);

    auto *splitter = new QSplitter(this);
    splitter->addWidget(tableview);
    splitter->addWidget(group_box);
    // Extra width is shared 4 to 1 in favour of the table.
    splitter->setStretchFactor(0, 4);
    splitter->setStretchFactor(1, 1);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(label_summary);
    layout->addWidget(splitter);
}

// Returns the table behind a cell, or an empty string for the name and total columns. In the file
// view it prefers the file's first table that holds the name, else the file's first table. If file
// 1 has tables 1 and 2 and only table 2 holds the name, table 1 is remembered and table 2
// returned; if neither does, table 1 is.
QString ColumnOverview::table_at(const QModelIndex &index) const
{
    if (!index.isValid())
        return {};
    // Takes indexes of the filter or of the model. Sorting and hiding make their rows differ, so
    // the row must be translated before it is used on the presence data.
    const QModelIndex source = index.model() == filter ? filter->mapToSource(index) : index;
    const int column = source.column() - ColumnPresenceModel::first_matrix_column;
    if (column < 0)
        return {};
    const ColumnPresence &p = model->presence();
    if (model->by_table())
        return p.tables.value(column);
    QString first_of_file;
    for (qsizetype t = 0; t < p.tables.size(); ++t)
    {
        if (p.table_file.at(t) != column)
            continue;
        if (first_of_file.isEmpty())
            first_of_file = p.tables.at(t);
        if (p.holds(source.row(), t))
            return p.tables.at(t);
    }
    return first_of_file;
}

void ColumnOverview::open_table(const QModelIndex &index)
{
    const QString table = table_at(index);
    if (table.isEmpty())
        return;
    // The parent ties its lifetime to this window, the Window flag gives it a frame of its own,
    // and WA_DeleteOnClose frees it as soon as it is closed.
    auto *window = new ViewRawSheet(this);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowFlag(Qt::Window);
    try
    {
        // The locked pointer keeps the dataset alive until the rows are handed over. If the
        // dataset is already gone, the window still opens, but without rows.
        if (const std::shared_ptr<const Dataset> loaded = dataset_all.lock())
        {
            const RawSheetView view = raw_sheet_view(*loaded, table, key, key_upper_limit, key_lower_limit);
            window->set_data(view.rows, key, view.header_start, view.header_end);
        }
    }
    catch (...)
    {
        // The window stays empty: the sheet is no longer loaded.
    }
    window->setWindowTitle(table);
    window->show();
}

void ColumnOverview::on_map_together()
{
    const QListWidgetItem *item = list_groups->currentItem();
    if (!item)
        return;
    // Sends the original names with the level they were compared at; whoever is connected does the
    // mapping.
    Q_EMIT map_together_requested(item->data(Qt::UserRole).toStringList(), model->presence().level);
}

void ColumnOverview::on_export_csv()
{
    const QString path = get_save_file_name(this, tr_main("Export the column overview"),
                                            QStringLiteral("Column Overview.csv"), tr_main("CSV Files (*.csv)"));
    if (path.isEmpty())
        return;
    // QSaveFile writes to a temporary file and replaces the target only in `commit`, so a failed
    // export leaves an existing file as it was. The checks stop at the first failure, and
    // errorString then tells its cause.
    QSaveFile file(path);
    // The matrix as shown, with the groups of similar names numbered as the command line gives them.
    if (!file.open(QIODevice::WriteOnly) || file.write(presence_csv(model->presence(), model->by_table(), true)) < 0 ||
        !file.commit())
        warning_box(this, tr_main("Export failed"),
                    fill_placeholders(tr_main("Cannot write {0}: {1}"), {path, file.errorString()}));
}

} // namespace sheetfold
