/*
 * Serves the preview rows to a table view and decides whether the common word stands on exactly
 * one row of the header band. check_common_word splits the word into keys, gathers the band rows
 * that hold one and emits either acceptance or a message. data() draws its icons from the rows
 * gathered there, so a caller that changes the word or the band must call refresh() afterwards.
 */
#include "gui/workflow/header_model.h"

#include "core/signals_manager.h"
#include "gui/widgets/gui_utility.h"

#include <QColor>
#include <QCoreApplication>
#include <QIcon>

#include <algorithm>

namespace sheetfold
{

DataTable preview_rows(const DataTable &sheet, qsizetype count)
{
    // Bounds the count at both ends: 200 on a sheet of 50 rows gives 50, and a negative count
    // gives none.
    const qsizetype rows = std::min(sheet.rows(), std::max<qsizetype>(count, 0));
    const qsizetype cols = sheet.cols();
    std::vector<CellValue> cells;
    cells.reserve(static_cast<size_t>(rows * cols));
    for (qsizetype r = 0; r < rows; ++r)
    {
        const CellValue *row = sheet.row_data(r);
        // Cells are added row by row, with missing ones turned into empty ones.
        for (qsizetype c = 0; c < cols; ++c)
            cells.push_back(row[c].is_missing() ? CellValue::empty() : row[c]);
    }
    return DataTable::from_cells(std::move(cells), rows, cols);
}

HeaderModel::HeaderModel(QObject *parent) : QAbstractTableModel(parent), signals(new SignalsManager(this)) {}

int HeaderModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(_data.rows());
}

int HeaderModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(_data.cols());
}

QStringList HeaderModel::key_texts(const QString &word)
{
    // "ID||Name" gives "ID" and "Name", and "|" alone gives no key. Spaces are kept, so " ID"
    // differs from "ID".
    return word.split(QLatin1Char('|'), Qt::SkipEmptyParts);
}

QString HeaderModel::shown_text(const CellValue &value)
{
    QString text = value.to_text();
    if (value.kind() == CellValue::Kind::Text)
        text.replace(QLatin1Char('|'), QLatin1Char('~'));
    return text;
}

bool HeaderModel::is_key_cell(int row, int col) const
{
    const CellValue &value = _data.at(row, col);
    // Only text cells can hold the common word; "|" in a cell compares as the "~" it is shown as.
    return value.kind() == CellValue::Kind::Text && keys.contains(shown_text(value));
}

QVariant HeaderModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= _data.rows() || index.column() >= _data.cols())
        return {};
    const int r = index.row();
    switch (role)
    {
    case Qt::DisplayRole:
        return shown_text(_data.at(r, index.column()));
    case Qt::DecorationRole:
        if (in_band(r) && is_key_cell(r, index.column()))
            return QIcon(set_svg_icon(band_key_rows.size() == 1 ? QStringLiteral("icon_key.svg")
                                                                : QStringLiteral("icon_exclamation_mark.svg")));
        return {};
    case Qt::BackgroundRole:
        if (in_band(r))
            return QColor(QStringLiteral("grey"));
        return {};
    default:
        return {};
    }
}

void HeaderModel::set_table(const DataTable &rows)
{
    beginResetModel();
    _data = rows;
    endResetModel();
    // Checked after the reset, so the signals go out when the model already shows the new rows.
    check_common_word();
}

void HeaderModel::refresh()
{
    // Runs before dataChanged because the repainted icons depend on its result.
    check_common_word();
    // An empty table has no valid corner indexes to report.
    if (rowCount() > 0 && columnCount() > 0)
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1),
                           {Qt::DecorationRole, Qt::BackgroundRole});
}

// Ignores the band, so that the caller can tell a word outside it from one not found.
QList<int> HeaderModel::key_rows() const
{
    QList<int> rows;
    if (keys.isEmpty())
        return rows;
    for (int r = 0, n = rowCount(), cols = columnCount(); r < n; ++r)
    {
        for (int c = 0; c < cols; ++c)
        {
            if (is_key_cell(r, c))
            {
                rows << r;
                break;
            }
        }
    }
    return rows;
}

// A row counts once however many keys it holds. With a band of rows 0 to 2, matches on rows 1 and
// 7 accept row 1, and matches on rows 0 and 1 are not unique. A word found nowhere emits nothing.
void HeaderModel::check_common_word()
{
    keys = key_texts(common_word);
    band_key_rows.clear();
    bool outside = false;
    const int rows = rowCount();
    const int cols = columnCount();
    for (int r = 0; r < rows && !keys.isEmpty(); ++r)
    {
        for (int c = 0; c < cols; ++c)
        {
            if (!is_key_cell(r, c))
                continue;
            if (in_band(r))
                band_key_rows.push_back(r);
            else
                outside = true;
            break; // one key cell decides the row
        }
    }

    if (band_key_rows.size() == 1)
        Q_EMIT signals->send_common_word_signal(band_key_rows.front(), common_word);
    else if (band_key_rows.size() > 1)
        Q_EMIT signals->send_common_word_error(QCoreApplication::translate("main", "Not vertically unique."));
    else if (outside)
        Q_EMIT signals->send_common_word_error(QCoreApplication::translate("main", "Must be within header."));
}

} // namespace sheetfold
