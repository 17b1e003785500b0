// The Column Overview window: the presence model, its views (files or tables, only names
// missing somewhere, sorting by count), the raw sheet behind a cell, export, and "Map together"
// reaching the mapping tool.
#include "client/config.h"
#include "core/engine/column_catalogue.h"
#include "gui/column_overview.h"
#include "gui/dialogs_seam.h"
#include "gui/gui_utility.h"
#include "gui/mapping_dialogs.h"
#include "gui/mapping_tool.h"

#include "names_table.h"

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

using namespace sheetfold;
using sheetfold::testing::names_table;
using namespace Qt::Literals::StringLiterals;

namespace
{
const QString T1 = u"a.xlsx|S|1"_s;
const QString T2 = u"a.xlsx|S|2"_s;
const QString T3 = u"b.csv|b|1"_s;

DataTable mask()
{
    return names_table({T1 + u"=Date,Amount,Note"_s, T2 + u"=Date,Amt"_s, T3 + u"=Date,amount,Total"_s});
}

QStringList column(const QAbstractItemModel *model, int col)
{
    QStringList out;
    for (int r = 0; r < model->rowCount(); ++r)
        out << model->index(r, col).data().toString();
    return out;
}
} // namespace

class TestColumnOverviewWindow : public QObject
{
    Q_OBJECT
    QTemporaryDir home;
    std::shared_ptr<Dataset> dataset = std::make_shared<Dataset>();
    QStringList warnings;

  private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        qputenv("HOME", QFile::encodeName(home.path()));
        init_resources();
        DialogSeam::message_box = [this](QMessageBox &box) -> std::optional<int> {
            warnings << box.text();
            return QMessageBox::Ok;
        };
        DataTable sheet(5, 3);
        const char *cells[5][3] = {
            {"Date", "Amount", "Note"}, {"1", "2", "3"}, {"", "", ""}, {"Date", "Amt", ""}, {"4", "5", ""}};
        for (int r = 0; r < 5; ++r)
            for (int c = 0; c < 3; ++c)
                sheet.set(r, c, CellValue::text(QString::fromUtf8(cells[r][c])));
        (*dataset)[u"a.xlsx"_s][u"S"_s] = sheet;
    }

    void cleanupTestCase()
    {
        DialogSeam::message_box = nullptr;
        DialogSeam::file_dialog = nullptr;
    }

    void views_of_the_matrix()
    {
        ColumnOverview window(mask(), 1, dataset, u"Date"_s, 0, 0);
        QAbstractItemModelTester tester(window.model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const QAbstractItemModel *shown = window.tableview->model();
        QCOMPARE(column(shown, 0), (QStringList{u"Amount"_s, u"Amt"_s, u"Date"_s, u"Note"_s, u"Total"_s,
                                                u"amount"_s}));
        QCOMPARE(column(shown, 1), (QStringList{u"1"_s, u"1"_s, u"3"_s, u"1"_s, u"1"_s, u"1"_s}));
        QCOMPARE(shown->headerData(2, Qt::Horizontal).toString(), u"a.xlsx"_s);
        QCOMPARE(column(shown, 2), (QStringList{u"1"_s, u"1"_s, u"2"_s, u"1"_s, u""_s, u""_s}));

        window.checkbox_by_table->setChecked(true);
        QCOMPARE(shown->columnCount(), 2 + 3);
        QCOMPARE(shown->headerData(4, Qt::Horizontal).toString(), T3);
        QCOMPARE(shown->index(5, 4).data(ColumnPresenceModel::CountRole).toInt(), 1);

        window.checkbox_only_missing->setChecked(true);
        QVERIFY(!column(shown, 0).contains(u"Date"_s));
        QCOMPARE(shown->rowCount(), 5);
        window.checkbox_only_missing->setChecked(false);

        window.tableview->sortByColumn(1, Qt::DescendingOrder);
        QCOMPARE(column(shown, 0).first(), u"Date"_s);

        // "Amount", "Amt" and "amount" probably mean the same.
        QCOMPARE(window.list_groups->count(), 1);
        QCOMPARE(window.list_groups->item(0)->data(Qt::UserRole).toStringList(),
                 (QStringList{u"Amount"_s, u"Amt"_s, u"amount"_s}));
    }

    void a_cell_opens_its_table()
    {
        ColumnOverview window(mask(), 1, dataset, u"Date"_s, 0, 0);
        const QAbstractItemModel *shown = window.tableview->model();
        // By file: the first table of a.xlsx holding "Amt" is its second one.
        QCOMPARE(window.table_at(shown->index(1, 2)), T2);
        QCOMPARE(window.table_at(shown->index(0, 2)), T1);
        QCOMPARE(window.table_at(shown->index(0, 0)), QString());
        window.open_table(shown->index(1, 2));
        auto *raw = window.findChild<ViewRawSheet *>();
        QVERIFY(raw);
        QCOMPARE(raw->windowTitle(), T2);
        QCOMPARE(raw->model->rowCount(), 5);
    }

    void export_writes_the_matrix()
    {
        ColumnOverview window(mask(), 1, dataset, u"Date"_s, 0, 0);
        const QString path = home.filePath(u"overview.csv"_s);
        DialogSeam::file_dialog = [&](const DialogSeam::FileRequest &) {
            return std::optional<DialogSeam::FileAnswer>(DialogSeam::FileAnswer{{path}, {}});
        };
        window.button_export->click();
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), QByteArray("Name,a.xlsx,b.csv\r\nAmount,1,0\r\nAmt,1,0\r\nDate,2,1\r\nNote,1,0\r\n"
                                               "Total,0,1\r\namount,0,1\r\n"));

        warnings.clear();
        const QString blocked = home.filePath(u"missing/folder/overview.csv"_s);
        DialogSeam::file_dialog = [&](const DialogSeam::FileRequest &) {
            return std::optional<DialogSeam::FileAnswer>(DialogSeam::FileAnswer{{blocked}, {}});
        };
        window.button_export->click();
        QCOMPARE(warnings.size(), 1);
        QVERIFY(warnings.first().startsWith(u"Cannot write "_s + blocked));
        DialogSeam::file_dialog = nullptr;
    }

    void map_together_pegs_the_group()
    {
        ColumnOverview window(mask(), 1, dataset, u"Date"_s, 0, 0);
        MappingTool tool(CONF(), {});
        const DataTable names = mask();
        tool.set_data(dataset, names, names, make_df_mask_toggle(names), u"Date"_s, 0, 0, 1);
        connect(&window, &ColumnOverview::map_together_requested, &tool, &MappingTool::map_together);
        QVERIFY(!window.button_map_together->isEnabled());
        window.list_groups->setCurrentRow(0);
        QVERIFY(window.button_map_together->isEnabled());
        warnings.clear();
        window.button_map_together->click();
        // One mapping column, named after the spelling most tables use ("Amount" and "Amt" and
        // "amount" are one table each: the first wins), holding each table's column.
        QCOMPARE(tool.state.df_right.cols(), 1);
        QCOMPARE(tool.state.df_right.col_labels().text(0), u"Amount"_s);
        for (int r = 0; r < 3; ++r)
            QVERIFY(!name_at(tool.state.df_right, r, 0).isEmpty());
        QVERIFY(warnings.isEmpty());
        const DataTable mapped = tool.current_mapped_table();
        QCOMPARE(name_at(mapped, 1, 1), u"Amount"_s);
        QCOMPARE(name_at(mapped, 2, 1), u"Amount"_s);
    }
};

QTEST_MAIN(TestColumnOverviewWindow)
#include "test_column_overview.moc"
