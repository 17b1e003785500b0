#pragma once

// A recipe: the whole combine job (input, sheets, band, common word, level, columns, mapping,
// output) kept in one JSON file, so the same job runs again on next month's folder, and the
// comparison of a new load and render with what the recipe was saved from.

#include "core/engine/column_catalogue.h"
#include "core/engine/engine_types.h"
#include "core/engine/table_detection.h"
#include "core/json/json_value.h"
#include "core/read/data_table.h"
#include "core/write/output_writer.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace sheetfold
{

// The recipe layout this program writes and the only one it reads.
constexpr int RECIPE_FORMAT = 1;
inline const QString RECIPE_SUFFIX = QStringLiteral(".sheetfold-recipe");
inline const QString RECIPE_FILTER = QStringLiteral("Sheetfold Recipe (*.sheetfold-recipe)");
// The output name used when none is given: the default output name with the time of the run.
inline const QString RECIPE_DEFAULT_OUTPUT_NAME = QStringLiteral("Fact Table_{date}");

struct Recipe
{
    QDateTime saved;

    // Input: the root folder (absolute), whether it was read as a whole folder or as chosen
    // files, the files the run used (keys relative to the root) and, for a folder, whether
    // files added to it later are taken too.
    QString root;
    bool folder_mode = true;
    QStringList files;
    bool take_new_files = true;

    QStringList sheets; // empty: every sheet name
    SheetExclusions excluded;

    // The common word and the header band as rows of the previewed sheet, counted from 0
    // (the limits follow from them).
    QString common_word;
    int head_start = 0;
    int head_end = 2;
    int anchor_row = 0;
    int key_upper_limit() const { return anchor_row - head_start; }
    int key_lower_limit() const { return head_end - anchor_row; }

    // The columns at `level`: every name known when saved, the chosen ones, and whether names
    // that appear later are chosen as well.
    int level = 1;
    QStringList columns_known;
    QStringList columns_chosen;
    bool take_new_columns = false;

    // The mapping by table address: the origin names (as detected), the names they are
    // appended under, the table choices, and the names of the mapping columns.
    DataTable df_origin;
    DataTable df_mask;
    DataTable df_mask_toggle;
    QStringList mapping_columns;

    // Sheets that lacked the common word when saved (not reported again as a change).
    SheetPairList sheets_missing_keyword;

    // Output: the format (named in the file by output_format_name); the folder (empty: the one holding the
    // root folder); the file name, in which "{date}" stands for yy-MM-dd-HH-mm-ss of the run and
    // "{date:FORMAT}" for the run's time in a Qt date format.
    OutputFormat output_type = OutputFormat::Xlsx;
    QString output_folder;
    QString output_name = RECIPE_DEFAULT_OUTPUT_NAME;
    bool keep_text = false;
};

// Puts a render's origin names, the committed names and the table choices into the recipe,
// with the names of the mapping columns (the names that differ from the detected ones).
void set_recipe_mapping(Recipe &recipe, const DataTable &df_origin, const DataTable &df_mask,
                        const DataTable &df_mask_toggle);

// The recipe's keys made relative to another root folder (chosen files are keyed from the
// folder they share, which lies deeper when some are gone): its files, exclusions and table
// addresses, and the sheet name of each CSV file, which follows its key.
void move_recipe_root(Recipe &recipe, const QString &new_root);

// The recipe as JSON (4-space indentation, non-ASCII as it is) and written in one step.
QByteArray recipe_bytes(const Recipe &recipe);
void write_recipe(const QString &path, const Recipe &recipe);

// Reads a recipe strictly: an unknown "format", an unknown or wrongly typed member, a band
// whose rows disagree with its limits, a file path that is absolute or leaves the root
// folder, or an output name that is a path throws SheetfoldError ("ValueError") naming the
// member. A relative root folder is taken relative to `base_folder`.
Recipe parse_recipe(const QByteArray &bytes, const QString &base_folder = {});
Recipe read_recipe(const QString &path);

// Where a run writes: the output folder (or the folder holding `root`) and the name with its
// date filled in and the type's extension. Throws SheetfoldError when the filled-in name is
// not a plain file name.
QString recipe_output_path(const Recipe &recipe, const QString &root, const QDateTime &now);

// What changed between the recipe and the new load and render.
struct RecipeDrift
{
    QStringList new_files;             // found now, not used by the recipe
    QStringList files_gone;            // used when saved, not found now
    QStringList sheets_gone;           // chosen sheet names no loaded file has any more
    SheetPairList sheets_missing_keyword; // examined sheets without the common word (new ones)
    QStringList columns_missing;       // chosen columns the new tables lack
    QStringList new_columns;           // names at the recipe's level not known when saved
    QStringList tables_gone;           // addresses of the recipe that no longer exist
    QStringList new_tables;            // addresses that did not exist when saved
    QStringList names_not_applied;     // "address: name" kept as detected to avoid a repeat
    bool new_files_taken = true;       // whether the new files were combined
    bool new_columns_taken = false;    // whether the new columns were chosen

    bool empty() const;
    // A chosen column is missing: the run stops unless drift is allowed.
    bool blocking() const { return !columns_missing.isEmpty(); }
    JsonObject to_json() const;
    // One line per change, for a terminal or a report box; empty when nothing changed.
    QStringList lines() const;
};

// The files to combine among the ones found now (`found`; only those in `loaded` can be
// used): the recipe's files in its order, then the new ones when the recipe takes them. The
// new (or unused) and vanished files are noted in `drift`.
QStringList recipe_files(const Recipe &recipe, const QStringList &found, const Dataset &loaded, RecipeDrift &drift);

// The sheet names to examine: the recipe's names that some loaded file still has (every
// name, in order of first appearance, when the recipe chose all); the others are noted.
QStringList recipe_sheets(const Recipe &recipe, const Dataset &loaded, RecipeDrift &drift);

// The sheets of a new render without the common word that did not lack it when saved.
void note_missing_keyword(const Recipe &recipe, const SheetPairList &missing, RecipeDrift &drift);

struct RecipeMapping
{
    DataTable df_mask;
    DataTable df_mask_toggle;
};
// The recipe's mapping put onto a new render: each table whose address the recipe knows takes
// the recipe's name for each of its columns, matched by the column's detected name (so a
// column added, removed or moved does not shift the others), and the recipe's table choice.
// A mapped name that would stand twice in a table is left as detected and noted. Tables the
// recipe does not know keep their detected names and are included; addresses of the recipe
// that are gone are noted.
RecipeMapping apply_recipe_mapping(const Recipe &recipe, const DataTable &df_origin, RecipeDrift &drift);

// The recipe's column choices put onto the column lists of the new render (made at the
// recipe's level): missing chosen names and new names are noted; new names are chosen when
// the recipe takes new columns.
HeaderLists apply_recipe_columns(const Recipe &recipe, HeaderLists lists, RecipeDrift &drift);

} // namespace sheetfold
