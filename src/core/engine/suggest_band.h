#pragma once

// Finds, from the loaded sheets alone, a common word and a header band that would cut the
// chosen sheets into their tables: the step users otherwise do by hand on the header preview.

#include "core/engine/engine_types.h"
#include "core/engine/suggestion.h"
#include "core/engine/table_detection.h"
#include "core/read/data_table.h"

#include <QString>
#include <QStringList>

namespace sheetfold
{

// Proposes a common word and header band for the chosen sheets, examined as render_tables
// examines them (files in `filenames_selected`, sheets in `sheetnames_selected` not left out by
// `sheets_exl_files`). `shown` names the sheet whose anchor row is wanted. Reads the cells only
// (nothing is trimmed or changed); texts are compared after trimming, as a render does.
HeaderSuggestion suggest_header_band(const Dataset &datapack, const QStringList &filenames_selected,
                                     const QStringList &sheetnames_selected, const SheetExclusions &sheets_exl_files,
                                     const SheetPair &shown = {}, const SuggestLimits &limits = {});

} // namespace sheetfold
