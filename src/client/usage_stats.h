#pragma once

#include "core/engine/column_catalogue.h"
#include "core/json/json_value.h"
#include "core/read/data_table.h"
#include "core/read/ordered_map.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace sheetfold
{

// Original column name -> mapped column name, in the order the names were first met.
using MappingStat = OrderedMap<QString>;

// Local date and time in ISO 8601 extended form with a six-digit fraction,
// "2024-03-05T14:07:09.123000"; the fraction is left out when it is zero.
QString stats_time_text(const QDateTime &time);

// The JSON text of a map as the statistics record carries it: members in the map's own
// order, ", " between members and ": " after keys, every character outside printable
// ASCII written as a \u escape (UTF-16 units, lower-case hex). An empty map gives "{}".
QString stats_json_text(const HeadMap &map);
QString stats_json_text(const MappingStat &map);

// The names a mapping changed: every non-empty cell of `df_origin`, row by row and within a
// row by position, that differs from the cell of `df_mask` at the same row label and
// position gives the pair (original, mapped). A repeated original keeps its first place and
// takes the later mapped name. Unchanged names, and cells `df_mask` has no row or position
// for, are left out.
MappingStat generate_mapping_stat(const DataTable &df_origin, const DataTable &df_mask);

// The statistics record of one combine run, members in this order: start_time, end_time,
// files, sheets, tables (the three counts of `cnt_summary`), rows, columns (of the combined
// table), shared_columns, other_columns, mapping_dict (JSON texts), system (SYSTEM_BUILD).
JsonObject make_stats_record(const QDateTime &start, const QDateTime &end, const QList<int> &cnt_summary,
                             qsizetype rows, qsizetype columns, const HeadMap &shared_head_origin,
                             const HeadMap &other_head_origin, const MappingStat &mapping);

} // namespace sheetfold
