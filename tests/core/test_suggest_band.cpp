// The header band suggestion: small hand-made folders with a known answer, the benchmark
// corpora (whose generator knows the answer), huge sheets, and the worker.
#include "core/engine/suggest_band.h"
#include "core/engine/column_catalogue.h"
#include "core/engine/table_append.h"
#include "core/engine_workers.h"
#include "core/engine/table_detection.h"
#include "core/read/loader.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

using namespace sheetfold;

namespace
{
// One cell: "-" or nothing is empty text, "!" missing, "#n" an integer, "%x" a float, "?" the
// boolean true, "@yyyy-mm-dd" a date, anything else text (";" stands for "," inside a text).
CellValue parse_cell(const QString &t)
{
    if (t.isEmpty() || t == QLatin1String("-"))
        return CellValue::empty();
    if (t == QLatin1String("!"))
        return CellValue::missing();
    if (t == QLatin1String("?"))
        return CellValue::boolean(true);
    if (t.startsWith(QLatin1Char('@')))
        return CellValue::date_time(
            QDateTime(QDate::fromString(t.mid(1), Qt::ISODate), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch() * 1000);
    if (t.startsWith(QLatin1Char('#')))
        return CellValue::integer(t.mid(1).toLongLong());
    if (t.startsWith(QLatin1Char('%')))
        return CellValue::number(t.mid(1).toDouble());
    QString text = t;
    return CellValue::text(text.replace(QLatin1Char(';'), QLatin1Char(',')));
}

DataTable sheet(const QStringList &rows)
{
    qsizetype cols = 0;
    QList<QStringList> split;
    for (const QString &r : rows)
    {
        split.append(r.split(QLatin1Char(',')));
        cols = std::max(cols, split.back().size());
    }
    DataTable t(rows.size(), cols);
    for (qsizetype r = 0; r < split.size(); ++r)
        for (qsizetype c = 0; c < split[r].size(); ++c)
            t.set(r, c, parse_cell(split[r][c]));
    return t;
}

// A folder written as lines: "@file|sheet" starts a sheet, the lines after it are its rows.
Dataset folder(const QStringList &lines)
{
    Dataset d;
    QString file, name;
    QStringList rows;
    auto flush = [&] {
        if (!file.isEmpty())
            d[file][name] = sheet(rows);
        rows.clear();
    };
    for (const QString &l : lines)
    {
        if (l.startsWith(QLatin1Char('@')))
        {
            flush();
            const QStringList p = l.mid(1).split(QLatin1Char('|'));
            file = p.at(0);
            name = p.at(1);
        }
        else
            rows.append(l);
    }
    flush();
    return d;
}

QStringList sheet_names(const Dataset &d)
{
    QStringList out;
    for (const auto &[f, sheets] : d)
        for (const auto &e : sheets)
            if (!out.contains(e.first))
                out.append(e.first);
    return out;
}

QStringList L(std::initializer_list<const char *> texts)
{
    QStringList out;
    for (const char *t : texts)
        out.append(QString::fromUtf8(t));
    return out;
}

SheetPair first_sheet(const Dataset &d)
{
    return d.empty() ? SheetPair{} : SheetPair{d.begin()->first, d.begin()->second.begin()->first};
}

// Data rows: a text, two integers, a float.
QStringList data_rows(int n, const QString &first = QStringLiteral("North"))
{
    QStringList out;
    for (int i = 0; i < n; ++i)
        out.append(QStringLiteral("%1 %2,#%3,#%4,%%5").arg(first).arg(i).arg(10 + i).arg(20 + i * 3).arg(i * 1.5));
    return out;
}

// The table a combine run gives: every column of every table at full depth, as `combine` does
// when no column is named. Renders a copy (a render trims the sheets it reads).
DataTable combined_table(Dataset data, const QStringList &sheets, const SheetExclusions &left_out,
                         const QString &word, int upper, int lower)
{
    const RenderResult render = render_tables(data, data.keys(), sheets, left_out, word, upper, lower);
    if (render.df_origin.rows() == 0)
        return {};
    const DataTable df_mask = add_suffix(render.df_origin);
    const DataTable temp = make_df_mask_temp(df_mask, make_df_mask_toggle(df_mask));
    const int level = level_count(name_at(render.df_origin, 0, 0));
    HeaderLists lists = generate_header_list(temp, level);
    for (auto it = lists.shared.begin(); it != lists.shared.end(); ++it)
        *it = true;
    for (auto it = lists.other.begin(); it != lists.other.end(); ++it)
        *it = true;
    return append_tables(render.dataset_new, temp, lists.shared, lists.other, level);
}

// A table as lines of text (the column names, then each row with its cells' kinds), so that a
// difference shows where it lies.
QStringList table_lines(const DataTable &t)
{
    QStringList out;
    QStringList names;
    for (qsizetype c = 0; c < t.cols(); ++c)
        names.append(t.col_labels().text(c));
    out.append(names.join(QLatin1Char(',')));
    for (qsizetype r = 0; r < t.rows(); ++r)
    {
        QStringList cells;
        for (qsizetype c = 0; c < t.cols(); ++c)
        {
            const CellValue &v = t.at(r, c);
            cells.append(v.is_missing() ? QStringLiteral("<missing>")
                                        : QStringLiteral("%1:%2").arg(int(v.kind())).arg(v.to_text()));
        }
        out.append(cells.join(QLatin1Char(',')));
    }
    return out;
}

// Both the proposal and the band a person marks, given to a render of the same sheets, give the
// same combined table.
void compare_with_band(const Dataset &data, const HeaderSuggestion &s, const QStringList &sheets,
                       const SheetExclusions &left_out, const QString &word, int upper, int lower)
{
    QVERIFY2(s.found, qPrintable(s.reason));
    const DataTable expected = combined_table(data, sheets, left_out, word, upper, lower);
    QVERIFY(expected.rows() > 0);
    const DataTable proposed = combined_table(data, s.sheetnames_selected, s.sheets_exl_files, s.best.common_word,
                                              s.key_upper_limit, s.key_lower_limit);
    if (qEnvironmentVariableIsSet("SF_SHOW") || table_lines(proposed) != table_lines(expected))
        qWarning().noquote() << "proposed" << s.best.common_word << s.key_upper_limit << s.key_lower_limit
                             << s.sheetnames_selected;
    QCOMPARE(table_lines(proposed), table_lines(expected));
}
} // namespace

class TestSuggestBand : public QObject
{
    Q_OBJECT
  private Q_SLOTS:
    void hand_made_data();
    void hand_made();
    void exclusions_and_shown_sheet();
    void reads_without_changing();
    void huge_sheets_are_bounded();
    void worker_reports();
    void edge_case_sheets_data();
    void edge_case_sheets();
    void report_folders_data();
    void report_folders();
    void benchmark_corpora_data();
    void benchmark_corpora();
};

void TestSuggestBand::hand_made_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("word");
    QTest::addColumn<int>("upper");
    QTest::addColumn<int>("lower");
    QTest::addColumn<int>("anchor");
    QTest::addColumn<int>("explained_sheets");
    QTest::addColumn<int>("sheets");
    QTest::addColumn<int>("tables");

    QTest::newRow("one-row header at the top")
        << (L({"@a.xlsx|S", "Region,Sales,Cost,Margin"}) + data_rows(5)) << true << QStringLiteral("Region") << 0 << 0 << 0
        << 1 << 1 << 1;

    // The worked example of table detection: title, blank row, two tables with a sparse
    // second header row; column D empty in the first table.
    QTest::newRow("worked example, two tables in a sheet")
        << L({"@a.xlsx|Sheet1", "Monthly report,-,-,-", "-,-,-,-", "Region,Sales,-,-", "-,Q1,Q2,-",
                       "North,#10,#20,-",  "South,#5,#7,-",        "-,-,-,-",  "Region,Sales,-,-", "-,Q1,Q2,Note",
                       "East,#3,#4,x"})
        << true << QStringLiteral("Region") << 0 << 1 << 2 << 1 << 1 << 2;

    QStringList two_row;
    for (int f = 0; f < 3; ++f)
        two_row << QStringLiteral("@r%1.xlsx|Data").arg(f) << QStringLiteral("Report %1").arg(f) << QString()
                << QStringLiteral("Region,Sales,-,Cost") << QStringLiteral("-,Q1,Q2,Amount") << data_rows(4 + f);
    QTest::newRow("title and blank row above a two-row header, three files")
        << two_row << true << QStringLiteral("Region") << 0 << 1 << 2 << 3 << 3 << 3;

    // Three-row band with the common word on its bottom row and sparse group rows above.
    QStringList three_row;
    for (int f = 0; f < 2; ++f)
        three_row << QStringLiteral("@g%1.xlsx|Sheet1").arg(f) << QStringLiteral("Quarterly figures") << QString()
                  << QStringLiteral("-,Sales,-,Cost,-") << QStringLiteral("-,FY;23,-,FY;24,-") << QStringLiteral("Region,Q1,Q2,Q1,Q2")
                  << QStringLiteral("North,#1,#2,#3,#4") << QStringLiteral("South,#5,#6,#7,#8") << QStringLiteral("West,#9,#1,#2,#3");
    QTest::newRow("three-row band, word on the bottom row")
        << three_row << true << QStringLiteral("Region") << 2 << 0 << 4 << 2 << 2 << 2;

    // Four-row band with the common word on its second row.
    QStringList four_row;
    for (int f = 0; f < 2; ++f)
        four_row << QStringLiteral("@h%1.xlsx|Sheet1").arg(f) << QStringLiteral("-,Turnover,-,-,-") << QStringLiteral("Region,North,-,South,-")
                 << QStringLiteral("-,Q1,Q2,Q1,Q2") << QStringLiteral("-,units,units,units,units") << QStringLiteral("Cars,#1,#2,#3,#4") << QStringLiteral("Vans,#5,#6,#7,#8")
                 << QStringLiteral("Bikes,#9,#1,#2,#3");
    QTest::newRow("four-row band, word on the second row")
        << four_row << true << QStringLiteral("Region") << 1 << 2 << 1 << 2 << 2 << 2;

    QTest::newRow("lone table with a sparse second header row")
        << (L({"@a.xlsx|S", "Region,Sales,-,Cost", "-,Q1,Q2,Amount"}) + data_rows(6)) << true << QStringLiteral("Region")
        << 0 << 1 << 0 << 1 << 1 << 1;

    QTest::newRow("empty columns inside and beside the table")
        << L({"@a.xlsx|S", "-,Region,-,Sales,-,Cost,-", "-,North,-,#1,-,%1.5,-", "-,South,-,#2,-,%2.5,-",
                       "-,East,-,#3,-,%3.5,-"})
        << true << QStringLiteral("Region") << 0 << 0 << 0 << 1 << 1 << 1;

    QTest::newRow("sheet without a table beside the data")
        << (L({"@a.xlsx|Data", "Region,Sales,Cost,Margin"}) + data_rows(4) +
            L({"@a.xlsx|Notes", "These figures are provisional.", "@b.xlsx|Data", "Region,Sales,Cost,Margin"}) +
            data_rows(3) + L({"@b.xlsx|Empty"}))
        << true << QStringLiteral("Region") << 0 << 0 << 0 << 2 << 4 << 2;

    // CSV files: every cell is text, the header is the first row.
    QStringList csv;
    for (int f = 0; f < 3; ++f)
        csv << QStringLiteral("@e%1.csv|e%1").arg(f) << QStringLiteral("Region,Units,Price,Date") << QStringLiteral("North,10,2.50,2024-01-05")
            << QStringLiteral("South,7,3.10,2024-01-06") << QStringLiteral("East,12,1.99,2024-02-01");
    QTest::newRow("CSV files with the header on the first row") << csv << true << QStringLiteral("Region") << 0 << 0 << 0 << 3 << 3 << 3;

    // One two-row header as separate CSV text: the lower row holds text only.
    QTest::newRow("CSV two-row header")
        << L({"@a.csv|a", "Region,Sales,,Cost", ",Q1,Q2,Amount", "North,10,20,3.5", "South,11,21,4.5",
                       "@b.csv|b", "Region,Sales,,Cost", ",Q1,Q2,Amount", "West,1,2,0.5"})
        << true << QStringLiteral("Region") << 0 << 1 << 0 << 2 << 2 << 2;

    // Case and spacing differ between files: the render compares trimmed cells case-sensitively,
    // so each spelling is one key text.
    QTest::newRow("names differing in case and spacing")
        << (L({"@a.xlsx|S", "Region,Sales,Cost"}) + data_rows(3) + L({"@b.xlsx|S", "REGION,SALES,COST"}) +
            data_rows(3) + L({"@c.xlsx|S", " Region ,Sales , Cost"}) + data_rows(3))
        << true << QStringLiteral("Region|REGION") << 0 << 0 << 0 << 3 << 3 << 3;

    // No single text stands in every header: two words together explain every sheet.
    QTest::newRow("two words for two layouts")
        << (L({"@a.xlsx|S", "Region,Sales,Cost"}) + data_rows(3) + L({"@b.xlsx|S", "Region,Sales,Cost"}) +
            data_rows(2) + L({"@c.xlsx|S", "Area,Revenue,Expense"}) + data_rows(4))
        << true << QStringLiteral("Region|Area") << 0 << 0 << 0 << 3 << 3 << 3;

    // The same title right above every header is not a header row.
    QStringList titled;
    for (int f = 0; f < 3; ++f)
        titled << QStringLiteral("@t%1.xlsx|S").arg(f) << QStringLiteral("Sales report") << QStringLiteral("Region,Sales,Cost,Margin") << data_rows(3);
    QTest::newRow("same title right above every header") << titled << true << QStringLiteral("Region") << 0 << 0 << 1 << 3 << 3 << 3;

    // Total rows repeat a text in every table; their rows hold numbers, not names.
    QStringList totals{QStringLiteral("@a.xlsx|S")};
    for (int t = 0; t < 3; ++t)
        totals << QStringLiteral("Region,Q1,Q2,Q3") << data_rows(3) << QStringLiteral("Total,#30,#40,%5.5") << QString();
    QTest::newRow("total rows under three tables") << totals << true << QStringLiteral("Region") << 0 << 0 << 0 << 1 << 1 << 3;

    // Tables stacked without a gap, one-row headers.
    QStringList stacked{QStringLiteral("@a.xlsx|S")};
    for (int t = 0; t < 4; ++t)
        stacked << QStringLiteral("Region,Sales,Cost,Margin") << data_rows(2 + t);
    QTest::newRow("four tables stacked without a gap") << stacked << true << QStringLiteral("Region") << 0 << 0 << 0 << 1 << 1 << 4;

    // Text-only data whose first column repeats a few values.
    QStringList text_data;
    for (int f = 0; f < 2; ++f)
    {
        text_data << QStringLiteral("@p%1.xlsx|People").arg(f) << QStringLiteral("Region,Name,City,Team");
        for (int i = 0; i < 8; ++i)
            text_data << QStringLiteral("%1,Person %2,Town %3,Team %4")
                             .arg(i % 2 ? QStringLiteral("North") : QStringLiteral("South"))
                             .arg(f * 10 + i)
                             .arg(i)
                             .arg(QChar(u'A' + i));
    }
    QTest::newRow("text-only data with repeated values") << text_data << true << QStringLiteral("Region") << 0 << 0 << 0 << 2 << 2 << 2;

    // Long tables whose later rows hold names only (their numbers empty): such rows look like
    // header rows but stand far below the first header, and the word stays that of the header.
    QStringList sparse_rows;
    for (int f = 0; f < 3; ++f)
        sparse_rows << QStringLiteral("@l%1.xlsx|S").arg(f) << QStringLiteral("Region,Sales,Cost,Margin") << data_rows(20)
                    << QStringLiteral("West,Alice %1,-,-").arg(f) << data_rows(5, QStringLiteral("West"));
    QTest::newRow("rows of names deep in long tables")
        << sparse_rows << true << QStringLiteral("Region") << 0 << 0 << 0 << 3 << 3 << 3;

    // Both header rows filled: the upper row wins (cutting it off would lose a header row).
    QStringList full;
    for (int f = 0; f < 2; ++f)
        full << QStringLiteral("@f%1.xlsx|S").arg(f) << QStringLiteral("Region,Sales,Sales,Cost")
             << QStringLiteral("Area,Q1,Q2,Amount") << data_rows(3);
    QTest::newRow("two filled header rows") << full << true << QStringLiteral("Region") << 0 << 1 << 0 << 2 << 2 << 2;

    QTest::newRow("lone table of text only")
        << L({"@a.csv|a", "Region,Name,City", "North,Alice,Paris", "South,Bob,Rome", "North,Carol,Oslo"}) << true
        << QStringLiteral("Region") << 0 << 0 << 0 << 1 << 1 << 1;

    QTest::newRow("nothing chosen") << QStringList{} << false << QString() << 0 << 0 << -1 << 0 << 0 << 0;
    QTest::newRow("empty sheets") << L({"@a.xlsx|S", "@b.xlsx|S"}) << false << QString() << 0 << 0 << -1 << 0
                                  << 2 << 0;
    QTest::newRow("a folder with no table")
        << L({"@a.xlsx|S", "Just a note", "#1,#2,#3", "#4,#5,#6", "@b.xlsx|S", "Another note"}) << false
        << QString() << 0 << 0 << -1 << 0 << 2 << 0;

    // A header found in one sheet of four, the others numbers only: the others hold no table.
    QTest::newRow("one sheet of four")
        << (L({"@a.xlsx|S", "Region,Sales,Cost,Margin"}) + data_rows(3) +
            L({"@b.xlsx|S", "#1,#2,#3", "@c.xlsx|S", "#4,#5,#6", "@d.xlsx|S", "#7,#8,#9"}))
        << true << QStringLiteral("Region") << 0 << 0 << 0 << 1 << 4 << 1;
}

void TestSuggestBand::hand_made()
{
    QFETCH(QStringList, lines);
    QFETCH(bool, found);
    QFETCH(QString, word);
    QFETCH(int, upper);
    QFETCH(int, lower);
    QFETCH(int, anchor);
    QFETCH(int, explained_sheets);
    QFETCH(int, sheets);
    QFETCH(int, tables);

    Dataset data = folder(lines);
    const HeaderSuggestion s =
        suggest_header_band(data, data.keys(), sheet_names(data), SheetExclusions{}, first_sheet(data));
    QCOMPARE(s.found, found);
    QCOMPARE(s.sheets, sheets);
    QCOMPARE(s.best.explained_sheets, explained_sheets);
    if (!found)
    {
        // A refusal names the sheets it looked at.
        QVERIFY(!s.reason.isEmpty());
        QCOMPARE(s.sheets_left_out.size(), sheets);
        return;
    }
    QCOMPARE(s.sheets_left_out.size(), sheets - explained_sheets);
    QCOMPARE(s.best.common_word, word);
    QCOMPARE(s.key_upper_limit, upper);
    QCOMPARE(s.key_lower_limit, lower);
    QCOMPARE(s.anchor_row, anchor);
    QCOMPARE(s.best.explained_tables, tables);
    QVERIFY(!s.partial);

    // The proposal, given to a render, finds exactly the tables it claims to explain.
    const RenderResult render = render_tables(data, data.keys(), sheet_names(data), SheetExclusions{},
                                              s.best.common_word, s.key_upper_limit, s.key_lower_limit);
    QCOMPARE(render.counts[2], tables);
}

void TestSuggestBand::exclusions_and_shown_sheet()
{
    // Sheets left out are not examined; the anchor row is that of the sheet named as shown.
    Dataset data = folder(L({"@a.xlsx|S", "Region,Sales,Cost"}) + data_rows(3) +
                          L({"@b.xlsx|S", "Title", "-", "-", "Region,Sales,Cost"}) + data_rows(3) +
                          L({"@b.xlsx|T", "Area,Revenue,Expense"}) + data_rows(3));
    HeaderSuggestion s = suggest_header_band(data, data.keys(), {QStringLiteral("S")}, SheetExclusions{},
                                             {QStringLiteral("b.xlsx"), QStringLiteral("S")});
    QCOMPARE(s.best.common_word, QStringLiteral("Region"));
    QCOMPARE(s.sheets, 2);
    QCOMPARE(s.anchor_row, 3);

    SheetExclusions left_out;
    left_out[QStringLiteral("S")] = {QStringLiteral("a.xlsx")};
    s = suggest_header_band(data, data.keys(), {QStringLiteral("S")}, left_out,
                            {QStringLiteral("a.xlsx"), QStringLiteral("S")});
    QCOMPARE(s.sheets, 1);
    QVERIFY(s.found);
    // The shown sheet is not examined: the anchor is that of the first sheet explained.
    QCOMPARE(s.anchor_file, QStringLiteral("b.xlsx"));
    QCOMPARE(s.anchor_sheet, QStringLiteral("S"));
    QCOMPARE(s.anchor_row, 3);
    QCOMPARE(s.sheets_exl_files.value(QStringLiteral("S")), QStringList{QStringLiteral("a.xlsx")});

    // A file chosen twice counts once; a file not loaded is skipped.
    s = suggest_header_band(data, {QStringLiteral("a.xlsx"), QStringLiteral("a.xlsx"), QStringLiteral("zzz.csv")},
                            {QStringLiteral("S")}, SheetExclusions{}, {});
    QCOMPARE(s.sheets, 1);
    QCOMPARE(s.anchor_row, 0);
    QCOMPARE(s.anchor_file, QStringLiteral("a.xlsx"));

    // A sheet without a table is left out by name when no file's sheet of that name has one,
    // by file otherwise.
    Dataset mixed = folder(L({"@a.xlsx|Cover", "Quarterly report", "Prepared by,Finance", "Confidential",
                              "@a.xlsx|Data", "Region,Sales,Cost"}) + data_rows(3) +
                           L({"@b.xlsx|Data", "Just a note", "@c.xlsx|Data", "Region,Sales,Cost"}) + data_rows(4));
    s = suggest_header_band(mixed, mixed.keys(), {QStringLiteral("Cover"), QStringLiteral("Data")}, SheetExclusions{},
                            {QStringLiteral("a.xlsx"), QStringLiteral("Cover")});
    QVERIFY(s.found);
    QCOMPARE(s.best.common_word, QStringLiteral("Region"));
    QCOMPARE(s.sheetnames_selected, QStringList{QStringLiteral("Data")});
    QCOMPARE(s.sheets_exl_files.value(QStringLiteral("Data")), QStringList{QStringLiteral("b.xlsx")});
    QCOMPARE(s.anchor_sheet, QStringLiteral("Data"));
    QCOMPARE(s.sheets_left_out.size(), 2);
    QCOMPARE(s.sheets_left_out.at(0).sheet, QStringLiteral("Cover"));
    QCOMPARE(s.sheets_left_out.at(0).reason, SheetLeftOut::Reason::NoTable);
    QCOMPARE(s.sheets_left_out.at(1).file_key, QStringLiteral("b.xlsx"));
    QCOMPARE(s.sheets_left_out.at(1).reason, SheetLeftOut::Reason::NoTable);
}

void TestSuggestBand::reads_without_changing()
{
    Dataset data = folder(L({"@a.xlsx|S", " Region ,Sales,Cost"}) + data_rows(3));
    const HeaderSuggestion s = suggest_header_band(data, data.keys(), {QStringLiteral("S")}, {}, first_sheet(data));
    QCOMPARE(s.best.common_word, QStringLiteral("Region")); // as a render compares it: trimmed
    QCOMPARE(data.find(QStringLiteral("a.xlsx"))->find(QStringLiteral("S"))->at(0, 0).text_value(),
             QStringLiteral(" Region "));
}

void TestSuggestBand::huge_sheets_are_bounded()
{
    // 16,384 columns: the header lies in the first columns, the rest holds a stray number per row.
    {
        DataTable wide(40, 16384);
        const QStringList head{QStringLiteral("Region"), QStringLiteral("Sales"), QStringLiteral("Cost")};
        for (qsizetype c = 0; c < head.size(); ++c)
            wide.set(0, c, CellValue::text(head.at(c)));
        for (qsizetype r = 1; r < 40; ++r)
        {
            wide.set(r, 0, CellValue::text(QStringLiteral("North %1").arg(r)));
            wide.set(r, 1, CellValue::integer(r));
            wide.set(r, 2, CellValue::number(r * 0.5));
            wide.set(r, 16383, CellValue::integer(r));
        }
        Dataset data;
        data[QStringLiteral("wide.xlsx")][QStringLiteral("S")] = wide;
        const HeaderSuggestion s =
            suggest_header_band(data, data.keys(), {QStringLiteral("S")}, {}, first_sheet(data));
        QVERIFY(s.found);
        QCOMPARE(s.best.common_word, QStringLiteral("Region"));
        QVERIFY(s.partial);
    }
    // More rows than a workbook sheet can hold: a header, then numbers; only a prefix is searched.
    {
        const qsizetype rows = 1100000;
        DataTable tall(rows, 3);
        tall.set(0, 0, CellValue::text(QStringLiteral("Region")));
        tall.set(0, 1, CellValue::text(QStringLiteral("Sales")));
        tall.set(0, 2, CellValue::text(QStringLiteral("Cost")));
        for (qsizetype r = 1; r < rows; ++r)
        {
            tall.set(r, 0, CellValue::integer(r % 7));
            tall.set(r, 1, CellValue::integer(r));
        }
        Dataset data;
        data[QStringLiteral("tall.xlsx")][QStringLiteral("S")] = tall;
        const HeaderSuggestion s =
            suggest_header_band(data, data.keys(), {QStringLiteral("S")}, {}, first_sheet(data));
        QVERIFY(s.found);
        QCOMPARE(s.best.common_word, QStringLiteral("Region"));
        QCOMPARE(s.anchor_row, 0);
        QVERIFY(s.partial);
    }
    // A million rows of one repeated text: a data value, never a proposal.
    {
        const qsizetype rows = 1000000;
        DataTable same(rows, 2);
        for (qsizetype r = 0; r < rows; ++r)
        {
            same.set(r, 0, CellValue::text(QStringLiteral("North")));
            same.set(r, 1, CellValue::text(QStringLiteral("South")));
        }
        Dataset data;
        data[QStringLiteral("same.csv")][QStringLiteral("same")] = same;
        const HeaderSuggestion s =
            suggest_header_band(data, data.keys(), {QStringLiteral("same")}, {}, first_sheet(data));
        QVERIFY(!s.found);
    }
}

void TestSuggestBand::worker_reports()
{
    auto data = std::make_shared<const Dataset>(folder(L({"@a.xlsx|S", "Region,Sales,Cost"}) + data_rows(3)));
    auto *worker = new WorkerSuggest(data, data->keys(), {QStringLiteral("S")}, {},
                                     {QStringLiteral("a.xlsx"), QStringLiteral("S")});
    QSignalSpy finished(worker->signals, &SignalsManager::suggest_finish_signal);
    QSignalSpy failed(worker->signals, &SignalsManager::suggest_fail_signal);
    QThreadPool pool;
    pool.start(worker);
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(failed.count(), 0);
    const auto s = finished.at(0).at(0).value<HeaderSuggestion>();
    QCOMPARE(s.best.common_word, QStringLiteral("Region"));
    QCOMPARE(s.anchor_row, 0);
}

void TestSuggestBand::edge_case_sheets_data()
{
    // One sheet each, in the shapes table detection is tested on, with the band a person would
    // mark on it (not always the band the detection test uses).
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("word");
    QTest::addColumn<int>("upper");
    QTest::addColumn<int>("lower");
    // Region stands in a data row too, where a render would cut a second table: the word the
    // data does not repeat gives the whole table.
    QTest::newRow("common word in a data cell") << L({"Region,Sales", "North,#1", "Region,#2"}) << QStringLiteral("Sales") << 0 << 0;
    QTest::newRow("data right below the header") << L({"Region,A", "x,#1", "y,#2"}) << QStringLiteral("Region") << 0 << 0;
    // Region in both head rows cannot be the word (a render would cut between them).
    QTest::newRow("key rows back to back") << L({"Region,B,-", "Region,C,D", "v,#1,#2", "w,#3,#4"}) << QStringLiteral("B") << 0
                                           << 1;
    QTest::newRow("one data row") << L({"Region,A", "x,#1"}) << QStringLiteral("Region") << 0 << 0;
    QTest::newRow("one column of letters, a late value beside it")
        << L({"Region,-", "a,-", "b,-", "c,-", "d,-", "e,-", "f,-", "g,-", "h,-", "i,-", "j,-", "-,late"}) << QStringLiteral("Region")
        << 0 << 0;
    QTest::newRow("a blank row under the header") << L({"Region,-", "-,-", "v,#1"}) << QStringLiteral("Region") << 0 << 0;
    QTest::newRow("a zero under an empty head") << L({"Region,-", "v,#0"}) << QStringLiteral("Region") << 0 << 0;
    QTest::newRow("a group name above") << L({"-,Top,-", "Region,B,C", "x,#1,#2"}) << QStringLiteral("Region") << 1 << 0;
    QTest::newRow("a bar inside a head cell") << L({"Region,A|B", "x,#1"}) << QStringLiteral("Region") << 0 << 0;
    QTest::newRow("numbers, dates and booleans in the head")
        << L({"Region,#2023,@2023-03-05,%3,?", "x,#1,#2,#3,#4"}) << QStringLiteral("Region") << 0 << 0;
    QTest::newRow("missing head cells") << L({"Region,Sales,!", "!,Q1,Q2", "x,#1,#2"}) << QStringLiteral("Region") << 0 << 1;
    QTest::newRow("a second table headed by one of the names")
        << L({"Region,Area", "x,#1", "Area,b", "y,#2"}) << QStringLiteral("Region|Area") << 0 << 0;
    QTest::newRow("a bar in the common word") << L({"A|B,C", "x,#1"}) << QStringLiteral("A~B") << 0 << 0;
    QTest::newRow("a title above") << L({"title,-", "Region,A", "x,#1"}) << QStringLiteral("Region") << 0 << 0;
    QTest::newRow("white space around the names")
        << QStringList{QString::fromUtf8(" Region\u3000, A "), QStringLiteral("x,\t")} << QStringLiteral("Region") << 0 << 0;
    QTest::newRow("a number in the header row of texts") << L({"region,Regions,#1", "x,y,z"}) << QStringLiteral("region") << 0 << 0;
    QTest::newRow("a year beside a letter") << L({"#2023,a", "x,y"}) << QStringLiteral("a") << 0 << 0;
    QTest::newRow("a second header row, then a table without body")
        << L({"Region,A", "h1,h2", "x,#1", "Region,B"}) << QStringLiteral("Region") << 0 << 1;
    // Beyond the detection tests: a word in both tables against one in the first only.
    QTest::newRow("two tables sharing one name")
        << L({"File,ID,Amount", "a.txt,#1,%2.5", "b.txt,#2,%3.5", "-", "ID,Amount,Note", "#3,%1.5,ok", "#4,%2.5,no"})
        << QStringLiteral("ID") << 0 << 0;
}

void TestSuggestBand::edge_case_sheets()
{
    QFETCH(QStringList, rows);
    QFETCH(QString, word);
    QFETCH(int, upper);
    QFETCH(int, lower);
    const Dataset data = folder(QStringList{QStringLiteral("@case.xlsx|Sheet1")} + rows);
    const HeaderSuggestion s =
        suggest_header_band(data, data.keys(), sheet_names(data), SheetExclusions{}, first_sheet(data));
    compare_with_band(data, s, sheet_names(data), {}, word, upper, lower);
}

void TestSuggestBand::report_folders_data()
{
    // Made by tests/data/report_folders/make_report_folders.py, each with the band a person marks.
    QTest::addColumn<QString>("dir");
    QDirIterator it(QStringLiteral(SF_TEST_DATA_DIR "/report_folders"), QDir::Dirs | QDir::NoDotAndDotDot);
    QStringList dirs;
    while (it.hasNext())
        dirs.append(it.next());
    dirs.sort();
    QVERIFY(dirs.size() >= 10);
    for (const QString &d : dirs)
        QTest::newRow(qPrintable(QFileInfo(d).fileName())) << d;
}

void TestSuggestBand::report_folders()
{
    QFETCH(QString, dir);
    QFile band_file(dir + QStringLiteral("/band.json"));
    QVERIFY(band_file.open(QIODevice::ReadOnly));
    const QJsonObject band = QJsonDocument::fromJson(band_file.readAll()).object();
    const LoadResult loaded = load_files(LoadInput::folder(dir));
    QCOMPARE(loaded.failed, 0);
    const Dataset &data = loaded.dataset_all;
    QStringList sheets;
    for (const QJsonValue &v : band.value(QStringLiteral("sheets")).toArray())
        sheets.append(v.toString());
    if (sheets.isEmpty())
        sheets = sheet_names(data);
    SheetExclusions left_out;
    const QJsonObject lo = band.value(QStringLiteral("left_out")).toObject();
    for (auto i = lo.begin(); i != lo.end(); ++i)
        for (const QJsonValue &f : i.value().toArray())
            left_out[i.key()].append(f.toString());

    // Every sheet of every file is offered, as a user who loads the folder and asks at once.
    const HeaderSuggestion s =
        suggest_header_band(data, data.keys(), sheet_names(data), SheetExclusions{}, first_sheet(data));
    compare_with_band(data, s, sheets, left_out, band.value(QStringLiteral("common_word")).toString(),
                      band.value(QStringLiteral("upper")).toInt(), band.value(QStringLiteral("lower")).toInt());
}

void TestSuggestBand::benchmark_corpora_data()
{
    QTest::addColumn<QString>("preset");
    QTest::newRow("small") << QStringLiteral("small");
    QTest::newRow("medium") << QStringLiteral("medium");
}

void TestSuggestBand::benchmark_corpora()
{
    QFETCH(QString, preset);
    const QString root = QStringLiteral(SF_BENCH_CORPORA_DIR "/") + preset;
    QFile manifest_file(root + QStringLiteral(".manifest.json"));
    if (!QDir(root).exists() || !manifest_file.open(QIODevice::ReadOnly))
        QSKIP("the benchmark corpus is not generated here");
    const QJsonObject manifest = QJsonDocument::fromJson(manifest_file.readAll()).object();

    const LoadResult loaded = load_files(LoadInput::folder(root));
    const Dataset &data = loaded.dataset_all;
    const QStringList files = data.keys();
    const SheetPair shown = first_sheet(data);
    const HeaderSuggestion s = suggest_header_band(data, files, sheet_names(data), {}, shown);
    QVERIFY(s.found);
    QCOMPARE(s.best.common_word, manifest.value(QStringLiteral("key")).toString());
    QCOMPARE(s.key_upper_limit, manifest.value(QStringLiteral("key_upper_limit")).toInt());
    QCOMPARE(s.key_lower_limit, manifest.value(QStringLiteral("key_lower_limit")).toInt());
    const QJsonObject totals = manifest.value(QStringLiteral("totals")).toObject();
    QCOMPARE(s.sheets, totals.value(QStringLiteral("sheets")).toInt());
    QCOMPARE(s.best.explained_sheets, s.sheets);
    QCOMPARE(s.best.explained_tables, totals.value(QStringLiteral("tables")).toInt());
    QCOMPARE(s.best.tables, s.best.explained_tables);
    // Every sheet starts with a title and a blank row: the word stands on the third row.
    QCOMPARE(s.anchor_row, 2);
}

QTEST_GUILESS_MAIN(TestSuggestBand)
#include "test_suggest_band.moc"
