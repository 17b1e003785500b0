// Opening and scrolling the Column Overview for many tables: 5,000 tables x 300 names by
// default (each table lacks a few names), at level 1. Prints the time to build the presence
// matrix, to open the window (construction, first show and paint), and the worst and median
// time of one scroll step across the matrix. Run with QT_QPA_PLATFORM=offscreen.
// Usage: bench_column_overview [TABLES] [NAMES]
#include "core/engine/column_overview.h"
#include "gui/workflow/column_overview.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTableView>

#include <ctime>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

using namespace sheetfold;

namespace
{
DataTable make_names(int tables, int names)
{
    std::mt19937 rng(7);
    DataTable t(tables, names);
    QStringList addresses;
    for (int r = 0; r < tables; ++r)
    {
        addresses << QStringLiteral("file_%1.xlsx|Sheet1|%2").arg(r / 4).arg(r % 4 + 1);
        int c = 0;
        for (int k = 0; k < names; ++k)
            if (rng() % 50 != 0) // about 2 % of the names missing in each table
                t.set(r, c++, CellValue::text(QStringLiteral("Group %1|Column %2").arg(k / 10).arg(k)));
        for (; c < names; ++c)
            t.set(r, c, CellValue::text(QString()));
    }
    t.set_row_labels(Labels::texts(addresses));
    return t;
}

// CPU time of this thread in milliseconds: steadier than wall time on a busy machine.
double cpu_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double scroll_through(QTableView *view, QScrollBar *bar, std::vector<double> &steps)
{
    QElapsedTimer all;
    all.start();
    for (int v = bar->minimum(); v <= bar->maximum(); v += std::max(1, bar->pageStep()))
    {
        QElapsedTimer t;
        t.start();
        bar->setValue(v);
        view->viewport()->repaint();
        steps.push_back(t.nsecsElapsed() / 1e6);
    }
    return all.nsecsElapsed() / 1e6;
}
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int tables = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int names = argc > 2 ? std::atoi(argv[2]) : 300;
    const DataTable df = make_names(tables, names);
    auto dataset = std::make_shared<Dataset>();

    QElapsedTimer t;
    t.start();
    double cpu = cpu_ms();
    const ColumnPresence presence = column_presence(df, 1);
    const double matrix_ms = t.nsecsElapsed() / 1e6;
    const double matrix_cpu = cpu_ms() - cpu;

    t.restart();
    cpu = cpu_ms();
    ColumnOverview window(df, 1, dataset, QStringLiteral("Region"), 0, 1);
    window.show();
    window.repaint();
    QCoreApplication::processEvents();
    const double open_ms = t.nsecsElapsed() / 1e6;
    const double open_cpu = cpu_ms() - cpu;

    std::vector<double> steps;
    window.checkbox_by_table->setChecked(true);
    QCoreApplication::processEvents();
    const double h_ms = scroll_through(window.tableview, window.tableview->horizontalScrollBar(), steps);
    const double v_ms = scroll_through(window.tableview, window.tableview->verticalScrollBar(), steps);
    std::sort(steps.begin(), steps.end());
    std::printf("tables %d, names %lld, groups %lld\n", tables, static_cast<long long>(presence.names.size()),
                static_cast<long long>(presence.groups.size()));
    std::printf("presence matrix %.1f ms (CPU %.1f ms)\nopen window (matrix, model, first paint) %.1f ms (CPU %.1f ms)\n",
                matrix_ms, matrix_cpu, open_ms, open_cpu);
    std::printf("scroll by tables: %zu page steps, median %.2f ms, worst %.2f ms (across %.0f ms, down %.0f ms)\n",
                steps.size(), steps[steps.size() / 2], steps.back(), h_ms, v_ms);
    return 0;
}
