#pragma once

// What a header band suggestion gives back (see suggest_band.h); kept apart so that the signals
// hub can carry it without depending on the engine.

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

namespace sheetfold
{

// How much of each sheet the suggestion reads. Sheets larger than this are read only in part
// (the result says so), which keeps the time and memory bounded on huge sheets.
struct SuggestLimits
{
    // Candidate words are collected from the first rows of every sheet (the first table's
    // header must begin there).
    qsizetype head_rows = 200;
    // ... and in each sheet only until this many rows of data follow its first header-like row:
    // the tables below mostly repeat that header, and data rows that happen to look like headers
    // (a row of names with its numbers empty) would only add words to rule out.
    qsizetype body_rows = 16;
    // Rows of each sheet searched for the candidate words (every table below is counted).
    qsizetype scan_rows = 1048576;
    // Columns of each row that are read.
    qsizetype scan_cols = 256;
    // Candidate words compared in full.
    int candidates = 32;
    // Threads that search the sheets (0: one per processor thread).
    int threads = 0;
};

// One proposed common word and what it explains.
struct SuggestCandidate
{
    QString common_word;      // one text, or several joined by "|" ("|" inside a text shown as "~")
    int explained_sheets = 0; // sheets in which it starts at least one convincing table
    int explained_tables = 0; // convincing tables: a header-like row followed by data
    int tables = 0;           // every table it would start (also the unconvincing ones)
};

// A chosen sheet that the proposal leaves out, and why.
struct SheetLeftOut
{
    enum class Reason
    {
        NoTable,      // no header-like row above rows of data
        NoCommonWord, // a table, but none of its header rows holds the common word
    };
    QString file_key;
    QString sheet;
    Reason reason = Reason::NoTable;
};

struct HeaderSuggestion
{
    bool found = false;
    SuggestCandidate best;
    // Header rows above and below the common-word row (the key limits of a render).
    int key_upper_limit = 0;
    int key_lower_limit = 0;
    // The row (from 0) that holds the common word in the anchor sheet: the shown sheet when
    // the word starts a table there, else the first sheet in which it does (the shown one may be
    // a cover left out); -1 with empty names when there is none.
    int anchor_row = -1;
    QString anchor_file;
    QString anchor_sheet;
    int sheets = 0; // examined sheets
    SuggestCandidate runner_up; // empty common_word when there is none
    // The sheet selection that goes with the band (when found): the sheet names to use and, per
    // sheet name, the files whose sheet of that name is left out (the selection lists' form,
    // the files left out beforehand included), and the chosen sheets left out with the reason
    // (when nothing is found: every sheet looked at).
    QStringList sheetnames_selected;
    QHash<QString, QStringList> sheets_exl_files;
    QList<SheetLeftOut> sheets_left_out;
    // Some sheet was read only in part (see SuggestLimits).
    bool partial = false;
    // Why nothing was proposed (when !found): the sheets looked at and what they lacked.
    QString reason;
};

} // namespace sheetfold

Q_DECLARE_METATYPE(sheetfold::HeaderSuggestion)
