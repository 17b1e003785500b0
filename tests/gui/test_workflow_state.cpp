// The main window's workflow state on its own, in a program without widgets (a plain core
// application): it starts the loader, the renderer and the appender, keeps what they give, and
// drops the reports of a load that a later import replaced.
#include "core/read/loader.h"
#include "gui/workflow/workflow_state.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace sheetfold;
using namespace Qt::StringLiterals;

namespace
{
constexpr int WAIT_MS = 20000;
}

class TestWorkflowState : public QObject
{
    Q_OBJECT
    QTemporaryDir folder;

    // Loads the folder through the state and keeps the result, as the window's finish slot does.
    static void load(WorkflowState &state, const QString &path)
    {
        QSignalSpy finished(&state, &WorkflowState::load_finish);
        state.begin_import();
        state.start_load(LoadInput::folder(path));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, WAIT_MS);
        state.take_loaded(finished[0][2].value<Dataset>(), finished[0][6].toString());
    }

  private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(folder.isValid());
        for (const QString &name : {u"east.csv"_s, u"west.csv"_s})
            QVERIFY(QFile::copy(QStringLiteral(SF_TEST_DATA_DIR "/workflow/") + name, folder.filePath(name)));
    }

    void load_render_append()
    {
        WorkflowState state;
        QVERIFY(state.dataset_all && state.dataset_all->empty());
        load(state, folder.path());
        QCOMPARE(state.root_file_folder, folder.path());
        QStringList files = state.dataset_all->keys();
        files.sort();
        QCOMPARE(files, (QStringList{u"east.csv"_s, u"west.csv"_s}));

        // The band on rows 2 and 3, the common word on row 2: nothing above it, one row below.
        state.filenames_selected = files;
        for (const QString &file : files)
            state.sheetnames_selected << state.dataset_all->find(file)->keys();
        state.sheetnames_selected.removeDuplicates();
        QVERIFY(!state.can_render());
        state.head_start = 1;
        state.head_end = 2;
        state.com_word = u"Region"_s;
        state.com_word_anchor_row = 1;
        QVERIFY(state.can_render());
        QCOMPARE(state.key_upper_limit(), 0);
        QCOMPARE(state.key_lower_limit(), 1);

        QSignalSpy rendered(&state, &WorkflowState::render_finish);
        state.start_render();
        QTRY_COMPARE_WITH_TIMEOUT(rendered.size(), 1, WAIT_MS);
        QVERIFY(state.take_render(rendered[0][0].value<DataTable>(), rendered[0][1].value<QList<int>>(),
                                  rendered[0][2].value<SheetPairList>(), rendered[0][4].value<TableSlices>()));
        QVERIFY(state.render_switch);
        QCOMPARE(state.df_origin.rows(), qsizetype(3)); // west.csv holds two tables
        QCOMPARE(state.df_mask_toggle.rows(), qsizetype(3));
        QCOMPARE(state.cnt_summary, (QList<int>{2, 2, 3}));
        QCOMPARE(state.total_level, 2);
        QCOMPARE(state.list_widget_level, 2);
        QVERIFY(state.shared_head.contains(u"Sales|Q1"_s));
        QCOMPARE(state.shared_head_origin, state.shared_head);
        QVERIFY(!state.any_column_selected());

        // Another level re-derives the catalogue; the current one changes nothing.
        QVERIFY(state.show_level(1));
        QVERIFY(state.shared_head.contains(u"Q1"_s));
        QVERIFY(!state.show_level(1));

        state.shared_head[u"Q1"_s] = true;
        QVERIFY(state.any_column_selected());
        QSignalSpy appended(&state, &WorkflowState::append_finish);
        state.start_append();
        QTRY_COMPARE_WITH_TIMEOUT(appended.size(), 1, WAIT_MS);
        QVERIFY(appended[0][0].value<std::shared_ptr<CombinedPlan>>()->rows() > 0);

        // A render that finds no table keeps the earlier results.
        const DataTable mask = state.df_mask;
        QVERIFY(!state.take_render(DataTable(), {0, 0, 0}, {}, {}));
        QCOMPARE(state.df_mask, mask);
        QCOMPARE(state.cnt_summary, (QList<int>{0, 0, 0}));
    }

    void replaced_load_reports_nothing()
    {
        WorkflowState state;
        QSignalSpy progress(&state, &WorkflowState::load_process);
        QSignalSpy finished(&state, &WorkflowState::load_finish);
        state.begin_import();
        state.start_load(LoadInput::folder(folder.path()));
        state.begin_import(); // a new import: the running load is no longer shown
        QVERIFY(state.threadpool->waitForDone(WAIT_MS));
        QCoreApplication::processEvents();
        QCOMPARE(progress.size(), 0);
        QCOMPARE(finished.size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestWorkflowState)
#include "test_workflow_state.moc"
