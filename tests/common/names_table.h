#pragma once

// Column-name tables written compactly, for the tests of the mapping operations and tool.

#include "core/read/data_table.h"

#include <QStringList>

#include <algorithm>

namespace sheetfold::testing
{

// A table of names: row r holds rows[r] (a shorter row ends in empty cells) and is
// labelled addresses[r]; `cols` columns, or as many as the longest row has when negative.
inline DataTable names_table(const QList<QStringList> &rows, const QStringList &addresses, qsizetype cols = -1)
{
    if (cols < 0)
        for (const QStringList &row : rows)
            cols = std::max(cols, row.size());
    DataTable t(rows.size(), std::max<qsizetype>(cols, 0));
    for (qsizetype r = 0; r < rows.size(); ++r)
        for (qsizetype c = 0; c < rows[r].size(); ++c)
            t.set(r, c, CellValue::text(rows[r][c]));
    t.set_row_labels(Labels::texts(addresses));
    return t;
}

// Rows written "address=name,name,...".
inline DataTable names_table(const QStringList &rows)
{
    QStringList addresses;
    QList<QStringList> names;
    for (const QString &row : rows)
    {
        const qsizetype eq = row.indexOf(QLatin1Char('='));
        addresses << row.left(eq);
        names << row.mid(eq + 1).split(QLatin1Char(','));
    }
    return names_table(names, addresses);
}

} // namespace sheetfold::testing
