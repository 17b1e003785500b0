// Drives the real main window on the offscreen platform through one whole job and measures
// how long the user-interface thread stalls in each phase:
//
//   load      import a folder ("Open File Folder")
//   select    every file, then every sheet
//   render    with the given common word and band
//   map       every shared and other column
//   start     combine the tables (until the save chooser asks for the output)
//   save      write the output as CSV into a temporary folder
//   reimport  import a second (smaller) folder over the loaded data
//   reset     the "Reset" button
//
// The "idle" row is two seconds of the shown window with nothing to do before the load: its
// stall is what the machine itself adds (other processes taking the processors).
//
// A timer on the user-interface thread ticks every 10 ms; a watchdog thread samples the time
// since the last tick every millisecond and keeps the longest gap per phase. Also printed:
// each phase's wall time, the peak resident memory (VmHWM) after the save, and the resident
// memory (VmRSS) after each phase, after the re-import and after the reset (each after a
// short settle).
//
//   QT_QPA_PLATFORM=offscreen bench_window --folder /work/corpora/large --key Region
//        --upper 0 --lower 1 --second /work/corpora/medium [--why]
//
// --why also names the longest event the user-interface thread handled in each phase.
#include "client/config.h"
#include "core/write/output_writer.h"
#include "gui/widgets/dialogs_seam.h"
#include "gui/widgets/gui_utility.h"
#include "gui/workflow/main_window.h"
#include "gui/workflow/output_filters.h"
#include "gui/workflow/selection_lists.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

using namespace sheetfold;

namespace
{
using Clock = std::chrono::steady_clock;

std::int64_t now_us()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

// A field of /proc/self/status in MiB ("VmRSS", "VmHWM").
double status_mib(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray name = QByteArray(field) + ':';
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

enum Phase
{
    Idle,
    Load,
    Select,
    Render,
    Map,
    Start,
    Save,
    Reimport,
    Reset,
    PhaseCount
};
const char *const PHASE_NAMES[PhaseCount] = {"idle", "load",  "select",   "render", "map",
                                             "start", "save", "reimport", "reset"};

// The tick of the user-interface thread and the watchdog that reads it.
struct Watchdog
{
    std::atomic<std::int64_t> last_tick{now_us()};
    std::atomic<int> phase{Idle};
    std::atomic<std::int64_t> max_gap[PhaseCount] = {};
    std::atomic<bool> stop{false};
    std::thread thread;
    QTimer timer;

    void begin()
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] { last_tick.store(now_us()); });
        timer.start();
        thread = std::thread([this] {
            while (!stop.load())
            {
                const std::int64_t gap = now_us() - last_tick.load();
                std::atomic<std::int64_t> &slot = max_gap[phase.load()];
                std::int64_t seen = slot.load();
                while (gap > seen && !slot.compare_exchange_weak(seen, gap))
                {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    void end()
    {
        stop = true;
        thread.join();
        timer.stop();
    }
    // Called on the user-interface thread between events.
    void enter(Phase p)
    {
        last_tick.store(now_us());
        phase.store(p);
    }
};

// Runs the event loop until `done` holds or `timeout_ms` passes; false on timeout.
bool wait_until(const std::function<bool()> &done, int timeout_ms)
{
    QElapsedTimer t;
    t.start();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done() || t.elapsed() > timeout_ms)
            loop.quit();
    });
    poll.start(5);
    if (!done())
        loop.exec();
    return done();
}

void settle(int ms)
{
    wait_until([] { return false; }, ms);
}

// With --why: the application that times each event it delivers (outermost only) and keeps
// the longest per phase, with its receiver and type, to tell what a stall was.
struct LongEvent
{
    std::int64_t us = 0;
    QString what;
};
std::atomic<int> *current_phase = nullptr;
LongEvent longest[PhaseCount];

class TimingApplication : public QApplication
{
  public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override
    {
        if (!current_phase || depth > 0)
        {
            ++depth;
            const bool r = QApplication::notify(receiver, event);
            --depth;
            return r;
        }
        const int type = event->type();
        const QString name = QString::fromLatin1(receiver->metaObject()->className()) + QLatin1Char('/') +
                             receiver->objectName();
        const std::int64_t t0 = now_us();
        ++depth;
        const bool r = QApplication::notify(receiver, event);
        --depth;
        const std::int64_t us = now_us() - t0;
        LongEvent &slot = longest[current_phase->load()];
        if (us > slot.us)
            slot = LongEvent{us, name + QStringLiteral(" event ") + QString::number(type)};
        return r;
    }
    int depth = 0;
};

struct Row
{
    double wall_s = 0;
    double rss_mib = 0; // after the phase
    bool ok = true;
};

QString arg_value(const QStringList &args, const QString &name, const QString &fallback = QString())
{
    const qsizetype i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args.at(i + 1) : fallback;
}
} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Settings and the activity log go into a temporary home; the account service is a
    // loopback port where nothing listens.
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    const QString settings = QDir(home.path()).filePath(QStringLiteral("sheetfold.ini"));
    {
        QFile f(settings);
        if (f.open(QIODevice::WriteOnly))
            f.write("APP_DOMAIN=http://127.0.0.1:1\n");
    }
    qputenv("SHEETFOLD_SETTINGS", QFile::encodeName(settings));

    TimingApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString folder = arg_value(args, QStringLiteral("--folder"));
    const QString second = arg_value(args, QStringLiteral("--second"));
    const QString key = arg_value(args, QStringLiteral("--key"), QStringLiteral("Region"));
    const int upper = arg_value(args, QStringLiteral("--upper"), QStringLiteral("0")).toInt();
    const int lower = arg_value(args, QStringLiteral("--lower"), QStringLiteral("1")).toInt();
    const int timeout_ms = arg_value(args, QStringLiteral("--timeout"), QStringLiteral("600")).toInt() * 1000;
    if (folder.isEmpty())
    {
        std::fprintf(stderr, "usage: bench_window --folder DIR [--second DIR] [--key TEXT] [--upper N] "
                             "[--lower N] [--timeout SECONDS]\n");
        return 2;
    }
    init_resources();

    QTemporaryDir out_dir;
    const QString out_path = QDir(out_dir.path()).filePath(QStringLiteral("combined.csv"));

    Watchdog dog;
    const bool why = args.contains(QStringLiteral("--why"));
    if (why)
        current_phase = &dog.phase;
    QStringList import_answers;
    DialogSeam::message_box = [](QMessageBox &box) -> std::optional<int> {
        // The reset's question is answered "Reset"; every other box is acknowledged (and named).
        if (box.standardButtons() & QMessageBox::Reset)
            return int(QMessageBox::Reset);
        std::fprintf(stderr, "box: %s: %s\n", qPrintable(box.windowTitle()), qPrintable(box.text()));
        return int(QMessageBox::Ok);
    };
    DialogSeam::file_dialog = [&](const DialogSeam::FileRequest &request) -> std::optional<DialogSeam::FileAnswer> {
        if (request.kind == DialogSeam::FileChooser::SaveFileName)
        {
            dog.enter(Save); // the combine is done: the save begins
            return DialogSeam::FileAnswer{{out_path}, FILTER_CSV};
        }
        if (request.kind == DialogSeam::FileChooser::ExistingDirectory && !import_answers.isEmpty())
            return DialogSeam::FileAnswer{{import_answers.takeFirst()}, QString()};
        return DialogSeam::FileAnswer{};
    };

    MainWindow w({}, {}, QStringLiteral("en"));
    w.show();
    dog.begin();
    // Two idle seconds first: the longest gap with nothing to do is the floor the machine
    // sets (a busy machine delays the ticks themselves).
    settle(2000);
    const double rss_start = status_mib("VmRSS");

    Row rows[PhaseCount];
    rows[Idle].wall_s = 2.0;
    rows[Idle].rss_mib = rss_start;
    QElapsedTimer wall;
    const auto finish = [&](Phase p, bool ok) {
        rows[p].wall_s = wall.nsecsElapsed() / 1e9;
        rows[p].ok = ok;
        settle(300);
        rows[p].rss_mib = status_mib("VmRSS");
    };
    const auto loaded = [&w] { return w.app_contents->isEnabled() && !w.label_file->text().isEmpty(); };
    const auto import = [&](Phase p, const QString &dir) {
        import_answers << dir;
        dog.enter(p);
        wall.start();
        w.action_open_file_folder->trigger();
        finish(p, wait_until(loaded, timeout_ms));
    };

    import(Load, folder);
    const int files = w.selection_lists->listwidget_file->count();

    dog.enter(Select);
    wall.start();
    w.selection_lists->toggle_listwidgets(w.selection_lists->listwidget_file, QStringLiteral("select"));
    QCoreApplication::processEvents();
    w.selection_lists->toggle_listwidgets(w.selection_lists->listwidget_sheet, QStringLiteral("select"));
    QCoreApplication::processEvents();
    const int sheets = w.selection_lists->listwidget_sheet->count();
    finish(Select, !w.state->sheetnames_selected.isEmpty());

    dog.enter(Render);
    wall.start();
    // The band as the preview would set it: the common word's row with `upper` rows above it
    // and `lower` below.
    w.state->head_start = 0;
    w.state->com_word_anchor_row = upper;
    w.state->head_end = upper + lower;
    w.state->com_word = key;
    w.btn_render->click();
    finish(Render, wait_until([&w] { return w.app_contents->isEnabled(); }, timeout_ms) && w.state->render_switch);
    const int columns = w.selection_lists->listwidget_shared_columns->count() +
                        w.selection_lists->listwidget_other_columns->count();

    dog.enter(Map);
    wall.start();
    w.selection_lists->toggle_listwidgets(w.selection_lists->listwidget_shared_columns, QStringLiteral("select"));
    QCoreApplication::processEvents();
    w.selection_lists->toggle_listwidgets(w.selection_lists->listwidget_other_columns, QStringLiteral("select"));
    QCoreApplication::processEvents();
    finish(Map, w.state->any_column_selected());

    dog.enter(Start);
    wall.start();
    w.btn_append->click();
    // The save chooser marks the end of the combine.
    const bool started = wait_until([&dog] { return dog.phase.load() == Save; }, timeout_ms);
    rows[Start].wall_s = wall.nsecsElapsed() / 1e9;
    rows[Start].ok = started;
    rows[Start].rss_mib = status_mib("VmRSS");
    wall.start();
    finish(Save, wait_until([&w] { return w.btn_open_result_file->isEnabled() || w.app_contents->isEnabled(); },
                            timeout_ms) &&
                     w.btn_open_result_file->isEnabled());
    const double peak = status_mib("VmHWM");
    const qint64 out_bytes = QFileInfo(out_path).size();

    if (!second.isEmpty())
        import(Reimport, second);

    dog.enter(Reset);
    wall.start();
    w.btn_reset->click();
    finish(Reset, w.selection_lists->listwidget_file->count() == 0);
    settle(700);
    rows[Reset].rss_mib = status_mib("VmRSS");

    dog.enter(Idle);
    dog.end();
    current_phase = nullptr;

    std::printf("window: %s  (%d files, %d sheets, %d columns, output %.1f MB)\n", qPrintable(folder), files, sheets,
                columns, out_bytes / 1e6);
    std::printf("%-9s %10s %10s %10s  %s\n", "phase", "stall ms", "wall s", "RSS MiB", "");
    for (int p = Idle; p < PhaseCount; ++p)
    {
        if (p == Reimport && second.isEmpty())
            continue;
        std::printf("%-9s %10.1f %10.2f %10.0f  %s\n", PHASE_NAMES[p], dog.max_gap[p].load() / 1000.0, rows[p].wall_s,
                    rows[p].rss_mib, rows[p].ok ? "" : "FAILED");
    }
    if (why)
        for (int p = Load; p < PhaseCount; ++p)
            std::printf("longest event in %-9s %8.1f ms  %s\n", PHASE_NAMES[p], longest[p].us / 1000.0,
                        qPrintable(longest[p].what));
    std::printf("peak RSS (VmHWM after save): %.0f MiB\n", peak);
    if (!second.isEmpty())
        std::printf("RSS after re-import of %s: %.0f MiB\n", qPrintable(second), rows[Reimport].rss_mib);
    std::printf("RSS after reset: %.0f MiB\n", rows[Reset].rss_mib);

    DialogSeam::message_box = nullptr;
    DialogSeam::file_dialog = nullptr;
    bool all_ok = true;
    for (const Row &r : rows)
        all_ok = all_ok && r.ok;
    return all_ok ? 0 : 1;
}
