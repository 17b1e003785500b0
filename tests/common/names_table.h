#pragma once

// Column-name tables written compactly, for the tests of the mapping operations and tool.

#include "data_table.h"

#include <QStringList>

#include <algorithm>

namespace sheetfold::testing
{

// Rows written "address=name,name,...": the row labels are the addresses, shorter rows end
// in empty cells.
inline DataTable names_table(const QStringList &rows)
{
    QStringList labels;
    QList<QStringList> names;
    qsizetype width = 0;
    for (const QString &row : rows)
    {
        const qsizetype eq = row.indexOf(QLatin1Char('='));
        labels << row.left(eq);
        names << row.mid(eq + 1).split(QLatin1Char(','));
        width = std::max(width, names.last().size());
    }
    DataTable t(labels.size(), width);
    for (qsizetype r = 0; r < labels.size(); ++r)
        for (qsizetype c = 0; c < names[r].size(); ++c)
            t.set(r, c, CellValue::text(names[r][c]));
    t.set_row_labels(Labels::texts(labels));
    return t;
}

} // namespace sheetfold::testing
