#pragma once

// What a header band suggestion gives back (see suggest_band.h); kept apart so that the signals
// hub can carry it without depending on the engine.

#include <QMetaType>
#include <QString>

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

struct HeaderSuggestion
{
    bool found = false;
    SuggestCandidate best;
    // Header rows above and below the common-word row (the key limits of a render).
    int key_upper_limit = 0;
    int key_lower_limit = 0;
    // The row (from 0) of the shown sheet that holds the common word; -1 when the shown
    // sheet has none (or no sheet was named).
    int anchor_row = -1;
    int sheets = 0; // examined sheets
    SuggestCandidate runner_up; // empty common_word when there is none
    // Some sheet was read only in part (see SuggestLimits).
    bool partial = false;
    // Why nothing was proposed (when !found).
    QString reason;
};

} // namespace sheetfold

Q_DECLARE_METATYPE(sheetfold::HeaderSuggestion)
