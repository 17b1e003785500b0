/*
 * Drives the ChatGPT mapping dialog against local servers, from its request to the tables its
 * suggestions change. The dialog sends its request when it is constructed; the tests wait for its
 * label to change, click Apply and follow the suggestion list, a table of old and new names,
 * through one of two signals into the main window's mask or a mapping tool state. One server
 * process and one login, set up in initTestCase, serve the tests, except that failure_then_retry
 * scripts its own replies. The environment must be set before the configuration is first read.
 * Message boxes are answered by a hook that collects their text in a shared list.
 */
#include "../client/helpers/dev_server_process.h"

#include "client/config.h"
#include "client/session.h"
#include "core/engine/mapping_operations.h"
#include "gui/mapping/chatgpt_mapping.h"
#include "gui/widgets/custom_widgets.h"
#include "gui/widgets/dialogs_seam.h"
#include "gui/widgets/gui_utility.h"
#include "gui/workflow/main_window.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace sheetfold;
using namespace Qt::Literals::StringLiterals;
using sheetfold::testing::CannedHttpServer;
using sheetfold::testing::DevServerProcess;

namespace
{
// Has to equal the dialog's label letter for letter, as the tests wait for this text to know that
// the reply was handled.
const QString RETRIEVED = u"Retrived data from ChatGPT"_s;

// Makes a rectangular table from rows of unequal length, labelled t0, t1 and so on. Rows {a, b}
// and {c} give a 2 x 2 table with an empty text at (1, 1).
DataTable names_of(const QList<QStringList> &rows)
{
    qsizetype width = 0;
    for (const QStringList &row : rows)
        width = std::max(width, row.size());
    DataTable t(rows.size(), width);
    QStringList labels;
    for (qsizetype r = 0; r < rows.size(); ++r)
    {
        // QList::value() returns an empty string past the end of a short row, where operator[]
        // would be out of range.
        for (qsizetype c = 0; c < width; ++c)
            t.set(r, c, CellValue::text(rows[r].value(c)));
        labels << u"t%1"_s.arg(r);
    }
    t.set_row_labels(Labels::texts(labels));
    return t;
}

// Changes a copy, so the shared configuration keeps pointing at the dev server for the other
// tests.
BaseConfig config_at(const QString &base)
{
    BaseConfig config = CONF();
    config.APP_DOMAIN = base;
    return config;
}

// The id is the one under which initTestCase stores the session; another id would have no login to
// send.
QVariantMap user_one()
{
    return {{u"id"_s, 1}};
}
} // namespace

class TestChatgptMapping : public QObject
{
    Q_OBJECT
  private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void form_and_suggestions();
    void apply_signal_by_opening_data();
    void apply_signal_by_opening();
    void failure_then_retry();
    void main_window_road();
    void mapping_tool_road();

  private:
    // Declared before the server, so it is destroyed after it: the server's database lies in this
    // folder.
    QTemporaryDir home;
    std::unique_ptr<DevServerProcess> server;
    QStringList warnings;
};

void TestChatgptMapping::initTestCase()
{
    QVERIFY(home.isValid());
    // A skip in initTestCase skips the test functions too, so a build without the server does not
    // count as failed.
    if (!DevServerProcess::available())
        QSKIP("sheetfold-dev-server is not built");
    server = std::make_unique<DevServerProcess>(home.filePath(u"service.sqlite"_s));
    QVERIFY(server->add_user(u"ann@example.test"_s, u"secret"_s));
    QVERIFY(server->start());
    // The configuration is made once per process, on first use: set its environment first.
    qputenv("HOME", home.path().toUtf8());
    // Written only after start(), because the address of the running server goes into it.
    const QString ini = home.filePath(u"deploy.ini"_s);
    QFile f(ini);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[General]\nAPP_DOMAIN=" + server->base_url().toUtf8() + '\n');
    f.close();
    qputenv("SHEETFOLD_SETTINGS", ini.toUtf8());
    init_resources();
    // Fails if something had read the configuration before the two environment variables were set.
    QCOMPARE(CONF().APP_DOMAIN, server->base_url());
    // The requests go out with the session of ann's login.
    set_session(1, server->login(u"ann@example.test"_s, u"secret"_s));
    QVERIFY(!session_token(1).isEmpty());
    // Stands in for the user's click on OK, so a modal box cannot block the run. Each box is kept
    // as "title: text", the form main_window_road compares.
    DialogSeam::message_box = [this](QMessageBox &box) -> std::optional<int> {
        warnings << box.windowTitle() + u": "_s + box.text();
        return QMessageBox::Ok;
    };
}

void TestChatgptMapping::cleanupTestCase()
{
    // The hook captures this object and must not outlive it.
    DialogSeam::message_box = nullptr;
}

void TestChatgptMapping::form_and_suggestions()
{
    // The dialog has no parent here and deletes itself on closing. The QPointer turns null at that
    // moment, which the tests wait for.
    QPointer<ChatgptMapping> dialog =
        new ChatgptMapping(CONF(), user_one(), {{u"Amount"_s, u"x"_s}, {u"amt"_s, u"y"_s, u"Amount"_s}});
    QCOMPARE(dialog->windowTitle(), u"ChatGPT Mapping"_s);
    QCOMPARE(dialog->minimumSize(), QSize(400, 300));
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
    QCOMPARE(dialog->apply_button->text(), u"Apply"_s);
    QCOMPARE(dialog->cancel_button->text(), u"Cancel"_s);
    QCOMPARE(dialog->progress_bar->objectName(), u"BlueProgressBar"_s);
    // Busy until the reply comes.
    QCOMPARE(dialog->label->text(), u"Making request to ChatGPT..."_s);
    // The event loop has not run since the constructor returned, so the busy state can be checked
    // without racing the reply.
    QVERIFY(!dialog->isEnabled());
    QVERIFY(dialog->progress_bar->isVisible());
    QVERIFY(dialog->retry_button->isHidden());

    QTRY_COMPARE_WITH_TIMEOUT(dialog->label->text(), RETRIEVED, 30'000);
    QVERIFY(dialog->isEnabled());
    QVERIFY(dialog->progress_bar->isHidden());
    QVERIFY(dialog->retry_button->isHidden());
    QVERIFY(dialog->apply_button->isEnabled());
    QAbstractItemModel *model = dialog->tableView->model();
    // Checks the filled model for consistency and reports a breach as a test failure.
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Of the names Amount, x, amt and y only amt gets a row: names without a suggestion are not
    // listed.
    QCOMPARE(model->rowCount(), 1);
    QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), u"Original Columns"_s);
    QCOMPARE(model->headerData(1, Qt::Horizontal).toString(), u"ChatGPT Generated Columns"_s);
    QCOMPARE(model->headerData(0, Qt::Vertical).toString(), u"0"_s);
    QCOMPARE(model->index(0, 0).data().toString(), u"amt"_s);
    QCOMPARE(model->index(0, 1).data().toString(), u"Amount"_s);
    QVERIFY(!(model->flags(model->index(0, 0)) & Qt::ItemIsEditable));

    dialog->cancel_button->click();
    QTRY_VERIFY(dialog.isNull()); // closing deletes it
}

void TestChatgptMapping::apply_signal_by_opening_data()
{
    QTest::addColumn<bool>("is_main");
    QTest::newRow("main window") << true;
    QTest::newRow("mapping tool") << false;
}

void TestChatgptMapping::apply_signal_by_opening()
{
    QFETCH(bool, is_main);
    QPointer<ChatgptMapping> dialog =
        new ChatgptMapping(CONF(), user_one(), {{u"Qty"_s}, {u"qty"_s}, {u"Qty"_s}}, is_main);
    // Both signals are watched, so the test also proves that the other one stays silent.
    QSignalSpy main_spy(dialog.data(), &ChatgptMapping::chatgpt_finished_main);
    QSignalSpy tool_spy(dialog.data(), &ChatgptMapping::chatgpt_finished);
    QTRY_COMPARE_WITH_TIMEOUT(dialog->label->text(), RETRIEVED, 30'000);
    dialog->apply_button->click();
    QCOMPARE(main_spy.count(), is_main ? 1 : 0);
    QCOMPARE(tool_spy.count(), is_main ? 0 : 1);
    // First emission, first argument. The spy keeps its own copy, so the list stays valid after
    // the dialog is gone. Column 0 holds the old name, column 1 the new one.
    const DataTable list = (is_main ? main_spy : tool_spy).first().first().value<DataTable>();
    QCOMPARE(list.rows(), 1);
    QCOMPARE(list.at(0, 0).to_text(), u"qty"_s);
    QCOMPARE(list.at(0, 1).to_text(), u"Qty"_s);
    QTRY_VERIFY(dialog.isNull());
}

void TestChatgptMapping::failure_then_retry()
{
    // Gives this reply to each request until response is assigned anew. The label is expected to
    // show the message from the JSON body, not the HTTP status.
    CannedHttpServer canned(
        CannedHttpServer::http(500, "X", "application/json", R"({"category":"failure","message":"quota used up"})"));
    QPointer<ChatgptMapping> dialog = new ChatgptMapping(config_at(canned.base_url()), user_one(), {{u"a"_s}});
    QTRY_COMPARE_WITH_TIMEOUT(dialog->label->text(), u"Error: quota used up"_s, 30'000);
    QVERIFY(dialog->isEnabled());
    QVERIFY(!dialog->retry_button->isHidden());
    // With no suggestions there is nothing to apply; only retrying or closing is left.
    QVERIFY(!dialog->apply_button->isEnabled());
    QVERIFY(dialog->progress_bar->isHidden());
    QCOMPARE(dialog->tableView->model()->rowCount(), 0);

    // Retry sends the same prompt again; this time the service answers.
    canned.response = CannedHttpServer::http(200, "OK", "application/json",
                                             R"({"category":"success","message":{"answer":{"a":"A"}}})");
    dialog->retry_button->click();
    // Checked straight after the click, before events run: the dialog goes back to its busy state
    // within the click itself.
    QCOMPARE(dialog->label->text(), u"Making request to ChatGPT..."_s);
    QVERIFY(!dialog->isEnabled());
    QVERIFY(!dialog->progress_bar->isHidden());
    QTRY_COMPARE_WITH_TIMEOUT(dialog->label->text(), RETRIEVED, 30'000);
    // One failed request and one retry: the dialog does not repeat a request by itself.
    QCOMPARE(canned.requests, 2);
    QVERIFY(dialog->retry_button->isHidden());
    QVERIFY(dialog->apply_button->isEnabled());
    QCOMPARE(dialog->tableView->model()->rowCount(), 1);
    // Not closed by a button in this test, and without a parent, so it is deleted by hand.
    delete dialog.data();
}

void TestChatgptMapping::main_window_road()
{
    MainWindow w({}, user_one(), u"en"_s);
    w.state->df_mask =
        names_of({{u"Amount"_s, u"date"_s}, {u"amt"_s, u"Date"_s}, {u"amount"_s, u"date"_s, u"Amount"_s}});
    // One row per table with the mask's row labels, so that each switch belongs to its table; here
    // all three are included.
    w.state->df_mask_toggle = DataTable(3, 1);
    for (qsizetype r = 0; r < 3; ++r)
        w.state->df_mask_toggle.set(r, 0, CellValue::boolean(true));
    w.state->df_mask_toggle.set_row_labels(w.state->df_mask.row_labels());
    w.state->df_mask_toggle.set_col_labels(Labels::texts({u"include"_s}));

    // Uncommitted changes in the mapping tool: a warning and no request.
    warnings.clear();
    w.state->mapping_tool_uncommitted = true;
    w.open_chatgpt_dialog();
    QCOMPARE(warnings, QStringList{u"Warning!: Please commit the changes in mapping tool."_s});
    // The dialog would be a child of the window, so an empty list means that none was made and no
    // request went out.
    QVERIFY(w.findChildren<ChatgptMapping *>().isEmpty());

    w.state->mapping_tool_uncommitted = false;
    w.open_chatgpt_dialog();
    const auto dialogs = w.findChildren<ChatgptMapping *>();
    QCOMPARE(dialogs.size(), 1);
    QPointer<ChatgptMapping> dialog = dialogs.first();
    // Decides which signal Apply sends; the window's own mask is changed through the one for the
    // main window.
    QVERIFY(dialog->is_main);
    QTRY_COMPARE_WITH_TIMEOUT(dialog->label->text(), RETRIEVED, 30'000);
    dialog->apply_button->click();
    QTRY_VERIFY(dialog.isNull());
    // amount -> Amount is skipped in the table that already holds Amount.
    const DataTable &mask = w.state->df_mask;
    QStringList rows;
    for (qsizetype r = 0; r < mask.rows(); ++r)
    {
        QStringList cells;
        for (qsizetype c = 0; c < mask.cols(); ++c)
            cells << mask.at(r, c).to_text();
        rows << cells.join(u',');
    }
    // The mask is three columns wide, so the two-column tables end in an empty cell and a trailing
    // comma. In t1 both names change, amt to Amount and Date to date; t0 already had those
    // spellings.
    QCOMPARE(rows, (QStringList{u"Amount,date,"_s, u"Amount,date,"_s, u"amount,date,Amount"_s}));
    QVERIFY(!w.state->mapping_tool_uncommitted);
}

void TestChatgptMapping::mapping_tool_road()
{
    // Tables t0 and t1 have their first columns pegged to "MONEY"; t2 and t3 spell it "Money".
    DataTable toggle(4, 1);
    MappingState state = make_mapping_state(
        names_of(
            {{u"amt"_s, u"Day"_s}, {u"Sum"_s, u"Day"_s}, {u"Money"_s, u"Day"_s}, {u"Money"_s, u"Day"_s, u"Code"_s}}),
        toggle);
    // Pegs are addressed by table label and column number, hence the labels set in names_of. An
    // empty answer means that nothing was refused.
    QVERIFY(peg_cells(state, {{u"t0"_s, 0}, {u"t1"_s, 0}}, u"MONEY"_s).isEmpty());
    // The prompt is made from the mapped table, so the service sees the pegged name MONEY and not
    // amt and Sum. Without the is_main argument, Apply sends chatgpt_finished.
    QPointer<ChatgptMapping> dialog = new ChatgptMapping(CONF(), user_one(), generate_prompt(mapped_table(state)));
    // The lambda holds a reference to the local state, so the dialog has to be gone before this
    // function returns.
    connect(dialog.data(), &ChatgptMapping::chatgpt_finished, this,
            [&state](const DataTable &list) { apply_suggestions_to_state(state, list); });
    QTRY_COMPARE_WITH_TIMEOUT(dialog->label->text(), RETRIEVED, 30'000);
    dialog->apply_button->click();
    QTRY_VERIFY(dialog.isNull());
    // The suggestion for a pegged name renames the mapping column itself: still one column, now
    // called Money.
    QCOMPARE(mapping_column_names(state), QStringList{u"Money"_s});
    QCOMPARE(state.df_left.at(0, 1).to_text(), u"Day"_s);
    QCOMPARE(state.df_left.at(0, 0).to_text(), QString()); // a pegged origin stays empty
    QCOMPARE(state.df_right.at(0, 0).to_text(), u"amt"_s); // the name from before pegging stays
}

QTEST_MAIN(TestChatgptMapping)
#include "test_chatgpt_mapping.moc"
