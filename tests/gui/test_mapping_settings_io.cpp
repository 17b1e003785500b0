// Export Settings and Import Settings of the main window: the choosers, the status texts,
// the activity log on failure, the column lists and the mapping tool after an import.
#include "client/config.h"
#include "core/engine/column_catalogue.h"
#include "gui/mapping/mapping_tool.h"
#include "gui/widgets/activity_log.h"
#include "gui/widgets/dialogs_seam.h"
#include "gui/widgets/gui_utility.h"
#include "gui/workflow/main_window.h"
#include "gui/workflow/selection_lists.h"

#include <QListWidget>
#include <QMessageBox>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

using namespace sheetfold;
using namespace Qt::Literals::StringLiterals;

namespace
{
// T1 and T2 come from the same file and sheet, T3 from another file. Leaving out T2 therefore
// lowers the number of tables but not that of files.
const QString T1 = u"a.xlsx|S|1"_s;
const QString T2 = u"a.xlsx|S|2"_s;
const QString T3 = u"b.xlsx|S|1"_s;

// Builds one row of names per label. The first row sets the width, so rows must not be empty, no
// row may be wider than the first, and there must be at least as many rows as labels.
DataTable names_table(const QList<QStringList> &rows, const QStringList &labels)
{
    DataTable t(labels.size(), rows.first().size());
    for (qsizetype r = 0; r < labels.size(); ++r)
        for (qsizetype c = 0; c < rows[r].size(); ++c)
            t.set(r, c, CellValue::text(rows[r][c]));
    t.set_row_labels(Labels::texts(labels));
    return t;
}

// Reads a row back as plain names; an unused position comes back as an empty string.
QStringList row_of(const DataTable &t, qsizetype r)
{
    QStringList out;
    for (qsizetype c = 0; c < t.cols(); ++c)
        out << name_at(t, r, c);
    return out;
}

// One flag per table, in row order, so a test can compare all choices at once.
QList<bool> includes(const DataTable &toggle)
{
    QList<bool> out;
    for (qsizetype r = 0; r < toggle.rows(); ++r)
        out << is_included(toggle, r);
    return out;
}

void write_file(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// An unreadable file gives empty bytes, so a contains check on it simply fails.
QByteArray read_all(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

// Drives export and import on a MainWindow whose state is filled by hand through rendered, without
// reading any workbook. The hooks answer the choosers from chosen and record what was asked, so a
// test sets chosen, calls the window's slot and then reads the status text, the state and the log.
class TestMappingSettingsIo : public QObject
{
    Q_OBJECT
    QTemporaryDir home;
    QTemporaryDir work;
    // Each chooser the window opened since init, in order, so a test can check its kind, caption
    // and starting path.
    QList<DialogSeam::FileRequest> requests;
    QString chosen; // the chooser's answer; empty: cancelled

    // A rendered state of three tables, the mapping tool made and connected as the window does.
    void rendered(MainWindow &w)
    {
        // The folder isn't created. The choosers are expected to start in work, its parent.
        w.state->root_file_folder = work.filePath(u"books"_s);
        w.state->df_origin = names_table({{u"Date"_s, u"Amount"_s, u"Amount"_s},
                                   {u"Date"_s, u"Amount"_s, QString()},
                                   {u"Date"_s, u"Total"_s, QString()}},
                                  {T1, T2, T3});
        // T1 has "Amount" twice, and the suffix turns the second into "Amount_1". The toggle is
        // derived from this mask, so the order of these steps matters.
        w.state->df_mask = add_suffix(w.state->df_origin);
        w.state->df_mask_toggle = make_df_mask_toggle(w.state->df_mask);
        // The working copy equals the full mask here, because each table is still included.
        w.state->df_mask_temp = w.state->df_mask;
        w.state->total_level = w.state->list_widget_level = 1;
        // "Date" is in all three tables and becomes shared; "Amount", "Amount_1" and "Total" go to
        // the other list.
        const HeaderLists lists = generate_header_list(w.state->df_mask, 1);
        w.state->shared_head = lists.shared;
        w.state->other_head = lists.other;
        // Calling this twice on one window must not make a second tool or connect its signals
        // twice.
        if (!w.mapping_tool)
        {
            w.mapping_tool = new MappingTool(CONF(), w.user, &w);
            connect(w.mapping_tool, &MappingTool::submitted, &w, &MainWindow::on_mapping_submitted);
            connect(w.mapping_tool, &MappingTool::cancelled, &w, &MainWindow::on_mapping_cancelled);
        }
        // Comes last, since the tool takes its tables from the state filled above.
        w.hand_mapping_to_tool();
    }

    QString status(const MainWindow &w) { return w.statusbar->currentMessage(); }

  private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(home.isValid() && work.isValid());
        qputenv("HOME", QFile::encodeName(home.path())); // before the configuration is first made
        init_resources();
        DialogSeam::message_box = [](QMessageBox &) -> std::optional<int> { return QMessageBox::Ok; };
        // An empty chosen gives an answer without paths, which counts as cancelled. The optional
        // is filled in both cases, so no real dialog opens.
        DialogSeam::file_dialog = [this](const DialogSeam::FileRequest &request) {
            requests << request;
            DialogSeam::FileAnswer answer;
            if (!chosen.isEmpty())
                answer.paths << chosen;
            return std::optional<DialogSeam::FileAnswer>(answer);
        };
    }

    void cleanupTestCase()
    {
        // The file dialog hook captures this object, so both hooks are dropped at the end of the
        // run.
        DialogSeam::message_box = nullptr;
        DialogSeam::file_dialog = nullptr;
    }

    // Resets the chooser to cancelled and removes the log. Files written to work by earlier tests
    // stay there.
    void init()
    {
        requests.clear();
        chosen.clear();
        QFile::remove(activity_log_path(CONF().APP_FOLDER));
    }

    // Exporting right after a render and importing that file changes nothing, but drops what
    // the mapping tool held without Apply.
    void export_then_import_changes_nothing()
    {
        MainWindow w({}, {}, u"en"_s);
        rendered(w);
        chosen = work.filePath(u"round.json"_s);
        w.on_export_settings();
        QCOMPARE(status(w), u"Export columns settings done!"_s);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].kind, DialogSeam::FileChooser::SaveFileName);
        QCOMPARE(requests[0].caption, u"Select destination folder and set the file name"_s);
        QCOMPARE(requests[0].filter, u"JSON Files(*.json)"_s);
        // The suggested name is "Settings_" with six groups of two digits. The folder is escaped
        // because its characters could mean something in a pattern, and the anchors make the whole
        // path match.
        QVERIFY2(QRegularExpression(
                     QRegularExpression::anchoredPattern(QRegularExpression::escape(work.path()) +
                                                         uR"(/Settings_\d\d-\d\d-\d\d-\d\d-\d\d-\d\d\.json)"_s))
                     .match(requests[0].dir)
                     .hasMatch(),
                 qPrintable(requests[0].dir));
        const QByteArray bytes = read_all(chosen);
        // The suffixed name shows that the export takes the names from the mask and not from the
        // original headers.
        QVERIFY(bytes.contains("\"Amount_1\""));
        QVERIFY(bytes.contains("\"include\""));

        // A peg in the tool, not applied.
        MappingTool *tool = w.mapping_tool;
        // Puts the second column of the tool under the peg "Revenue". It is held in the tool only
        // and hasn't reached the window's state.
        tool->tableview_left->selectionModel()->select(tool->model_left->index(0, 1), QItemSelectionModel::Select);
        tool->on_update_peg_table(u"Revenue"_s);
        QCOMPARE(tool->model_right->columnCount(), 1);

        // Copies taken before the import, to compare the state with afterwards.
        const DataTable mask_before = w.state->df_mask;
        const DataTable toggle_before = w.state->df_mask_toggle;
        w.on_import_settings();
        QCOMPARE(status(w), u"Import columns settings done!"_s);
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[1].kind, DialogSeam::FileChooser::OpenFileName);
        QCOMPARE(requests[1].caption, u"Select the settings JSON file."_s);
        QCOMPARE(requests[1].dir, work.path());
        QCOMPARE(w.state->df_mask, mask_before);
        QCOMPARE(w.state->df_mask_toggle, toggle_before);
        QCOMPARE(w.state->df_mask_temp, mask_before);
        // The peg is gone: an import hands the tables to the tool anew and drops what wasn't
        // applied.
        QCOMPARE(tool->model_right->columnCount(), 0);
        QCOMPARE(tool->current_mapped_table(), mask_before);
        QCOMPARE(w.selection_lists->listwidget_shared_columns->count(), 1); // Date
        QCOMPARE(w.selection_lists->listwidget_other_columns->count(), 3);  // Amount, Amount_1, Total
        QVERIFY(!w.state->mapping_tool_uncommitted);
    }

    // Only tables with the same address take the file's names and choices; a file with another
    // number of positions gives no name but its choices all the same.
    void import_of_a_file_for_other_files()
    {
        MainWindow w({}, {}, u"en"_s);
        rendered(w);
        chosen = work.filePath(u"other.json"_s);
        // Three positions, as many as the mask has. T1 gets names, T2 only a choice, T3 is not
        // mentioned, and the z.xlsx table doesn't exist in the window and must be ignored.
        write_file(chosen, u"[{\"0\": {\"a.xlsx|S|1\": \"Day\", \"z.xlsx|S|1\": \"x\"},"
                           " \"1\": {\"a.xlsx|S|1\": \"Sum\", \"z.xlsx|S|1\": \"y\"},"
                           " \"2\": {\"a.xlsx|S|1\": \"Sum_1\", \"z.xlsx|S|1\": \"\"}},"
                           " {\"include\": {\"a.xlsx|S|2\": false, \"z.xlsx|S|1\": true}}]"_s.toUtf8());
        w.on_import_settings();
        QCOMPARE(status(w), u"Import columns settings done!"_s);
        QCOMPARE(row_of(w.state->df_mask, 0), (QStringList{u"Day"_s, u"Sum"_s, u"Sum_1"_s}));
        // T2 has no names in the file and keeps its own, although its choice is taken over.
        QCOMPARE(row_of(w.state->df_mask, 1), (QStringList{u"Date"_s, u"Amount"_s, QString()}));
        QCOMPARE(includes(w.state->df_mask_toggle), (QList<bool>{true, false, true}));
        // The working copy holds only included tables, so T2 drops out while it stays in the full
        // mask.
        QCOMPARE(w.state->df_mask_temp.row_labels().text_list(), (QStringList{T1, T3}));
        // T1 and T3 remain: two files, two sheets, two tables. a.xlsx still counts because T1
        // belongs to it.
        QCOMPARE(w.state->cnt_summary, (QList<int>{2, 2, 2}));
        QCOMPARE(w.label_render_summary->text(), u"Summary\nFile(s): 2\nSheet(s): 2\nTable(s): 2"_s);
        QCOMPARE(w.state->shared_head.keys(), QStringList{}); // no name in common any more
        QCOMPARE(w.mapping_tool->model_left->rowCount(), 2);

        // Only one position against three in the mask, so "Day" is not taken over, but the choice
        // for T3 is.
        write_file(chosen, u"[{\"0\": {\"b.xlsx|S|1\": \"Day\"}}, {\"include\": {\"b.xlsx|S|1\": false}}]"_s.toUtf8());
        w.on_import_settings();
        QCOMPARE(row_of(w.state->df_mask, 2), (QStringList{u"Date"_s, u"Total"_s, QString()}));
        // T2 stays excluded from the first import, since this file doesn't mention it. Only T1 is
        // left, which gives 1, 1, 1.
        QCOMPARE(includes(w.state->df_mask_toggle), (QList<bool>{true, false, false}));
        QCOMPARE(w.state->cnt_summary, (QList<int>{1, 1, 1}));
    }

    // Goes from cancelled choosers to real failures. Cancelling is not an error and must leave no
    // log, so that check comes before the failing calls.
    void aborted_and_failed()
    {
        MainWindow w({}, {}, u"en"_s);
        rendered(w);
        const DataTable mask_before = w.state->df_mask;
        w.on_export_settings();
        QCOMPARE(status(w), u"Export columns settings aborted!"_s);
        QVERIFY(QDir(work.path()).entryList({u"Settings_*"_s}).isEmpty());
        w.on_import_settings();
        QCOMPARE(status(w), u"Import columns settings aborted!"_s);
        QVERIFY(!QFile::exists(activity_log_path(CONF().APP_FOLDER)));

        // Valid JSON, but the second part lacks "include"; the log entry must name that member.
        chosen = work.filePath(u"broken.json"_s);
        write_file(chosen, "[{\"0\": {}}, {\"other\": {}}]");
        w.on_import_settings();
        QCOMPARE(status(w), u"Import columns settings failed!"_s);
        // A refused import must leave the names as they were.
        QCOMPARE(w.state->df_mask, mask_before);
        QByteArray log = read_all(activity_log_path(CONF().APP_FOLDER));
        QVERIFY2(log.contains("MainWindow.on_import_settings") && log.contains("include"), log.constData());

        // The parent folders don't exist, so the file can't be written, and the export reports
        // this instead of creating them.
        chosen = work.filePath(u"missing/folder/out.json"_s);
        w.on_export_settings();
        QCOMPARE(status(w), u"Export columns settings failed!"_s);
        // Read again, because the failed export adds its entry after the first reading.
        log = read_all(activity_log_path(CONF().APP_FOLDER));
        QVERIFY(log.contains("MainWindow.on_export_settings"));
        QVERIFY(!QFile::exists(chosen));
    }
};

QTEST_MAIN(TestMappingSettingsIo)
#include "test_mapping_settings_io.moc"
