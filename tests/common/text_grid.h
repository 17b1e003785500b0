#pragma once

// Small sheets written as text, for the tests of the header preview and panel.

#include "core/read/data_table.h"

#include <QStringList>

#include <algorithm>
#include <vector>

namespace sheetfold::testing
{

// A grid from rows of comma-separated cells; "#n" is the integer n, "~m" a missing cell.
inline DataTable grid(const QStringList &rows)
{
    qsizetype cols = 0;
    for (const QString &row : rows)
        cols = std::max(cols, row.split(QLatin1Char(',')).size());
    DataTable t(0, cols);
    for (qsizetype r = 0; r < rows.size(); ++r)
    {
        std::vector<CellValue> cells;
        for (const QString &cell : rows.at(r).split(QLatin1Char(',')))
        {
            if (cell.startsWith(QLatin1Char('#')))
                cells.push_back(CellValue::integer(cell.mid(1).toLongLong()));
            else if (cell == QStringLiteral("~m"))
                cells.push_back(CellValue::missing());
            else
                cells.push_back(CellValue::text(cell));
        }
        t.append_row(std::move(cells), r);
    }
    return t;
}

} // namespace sheetfold::testing
