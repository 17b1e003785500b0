/*
 * Checks how input files are chosen and then loaded, from the listing of a folder up to the
 * signals a window receives. Each test that needs files builds them in its own temporary folder,
 * so the tests share nothing but the fixtures. Listing tests look at the root and the keys
 * relative to it; loading tests call load_files() directly and collect its reports. The signal
 * tests run a WorkerLoadFiles on a thread pool instead, with a Recorder connected before the start
 * and the event loop turning until it is done.
 */
#include "core/engine_workers.h"
#include "core/read/loader.h"

#include "core/signals_manager.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <linux/capability.h>
#include <sys/syscall.h>
#endif

using namespace sheetfold;
using namespace Qt::Literals::StringLiterals;

namespace
{

#ifdef Q_OS_LINUX
// While it lives, this thread checks file permissions like an ordinary user even when run by
// the superuser: the capabilities that override them are taken out of its effective set.
class WithoutFileOverride
{
  public:
    WithoutFileOverride()
    {
        // An ordinary user has no override to give up, so the state asked for already holds and
        // nothing must be restored later.
        if (::geteuid() != 0)
        {
            in_effect_ = true;
            return;
        }
        // in_effect_ stays false, and the test that needs the ordinary checks skips itself.
        if (::syscall(SYS_capget, &header_, saved_) != 0)
            return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        // Both capabilities have numbers below 32, so their bits are in the first of the two
        // words. Only the effective set is reduced; the permitted set stays whole, which is what
        // allows the destructor to raise them again.
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        // The raw system call acts on the calling thread alone, so the object has to be created,
        // used and destroyed on one thread.
        in_effect_ = ::syscall(SYS_capset, &header_, reduced) == 0;
        changed_ = in_effect_;
    }
    ~WithoutFileOverride()
    {
        // in_effect_ would be the wrong test here: it is also true for an ordinary user, for whom
        // saved_ was never filled.
        if (changed_)
            ::syscall(SYS_capset, &header_, saved_);
    }
    bool in_effect() const { return in_effect_; }

  private:
    // The zero is the process id, which stands for the calling thread.
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2] = {};
    bool in_effect_ = false;
    bool changed_ = false;
};
#else
struct WithoutFileOverride
{
    // Nothing is set aside in this variant, so it can only report whether the process is an
    // ordinary user from the start.
    bool in_effect() const { return ::geteuid() != 0; }
};
#endif

QString fixture(const QString &name)
{
    // SF_TEST_DATA_DIR has to be a string literal, since the compiler joins it to the one beside
    // it.
    return QStringLiteral(SF_TEST_DATA_DIR "/loader/") + name;
}

// Makes missing parent folders first, so tests can name nested paths directly. A failure stops the
// whole run, so that a broken setup is not taken for a fault of the loader.
void write_file(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

void copy_file(const QString &from, const QString &to)
{
    QFile f(from);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(from));
    write_file(to, f.readAll());
}

// Keys use the platform's separator, while the tests write "/" for readability, so expected keys
// with a folder in them pass through here.
QString native(const QString &key)
{
    return QDir::toNativeSeparators(key);
}

// Receives a loader's signals the way the main window does: on this thread, queued.
class Recorder : public QObject
{
  public:
    explicit Recorder(SignalsManager *s)
    {
        connect(s, &SignalsManager::load_process_signal, this,
                [this](const QString &key, bool ok, int number, int total, const QString &encoding, const QString &) {
                    // The first arg() fills %1 and %2 together, and each later one takes the
                    // lowest number left. An empty encoding leaves a space at the end, as in
                    // "process dataxlsm failed 2/3 ".
                    events << u"process %1 %2 %3/%4 %5"_s.arg(key, ok ? u"ok"_s : u"failed"_s)
                                  .arg(number)
                                  .arg(total)
                                  .arg(encoding);
                });
        connect(s, &SignalsManager::general_error_signal, this,
                [this](const ErrorInfo &e) { events << u"error "_s + e.message; });
        connect(s, &SignalsManager::load_finish_signal, this,
                [this](const QDateTime &start, const QDateTime &end, const Dataset &data, int failed, int handled,
                       int total, const QString &root) {
                    events << u"finish %1 %2 %3"_s.arg(failed).arg(handled).arg(total);
                    dataset = data;
                    // The parameter hides the member of the same name, hence this->.
                    this->root = root;
                    ordered_times = start.isValid() && start <= end;
                    done = true;
                });
        connect(s, &SignalsManager::load_fail_signal, this, [this](const ErrorInfo &e) {
            events << u"fail "_s + e.message;
            // Set on failure as well as on finish, so that a test waiting for done ends either
            // way.
            done = true;
        });
    }
    QStringList events;
    Dataset dataset;
    QString root;
    bool ordered_times = false;
    bool done = false;
};

// Flattens the table row by row. Kinds are lost on the way, so tests that care about them look at
// the cells themselves.
QStringList texts_of(const DataTable &t)
{
    QStringList out;
    for (qsizetype r = 0; r < t.rows(); ++r)
        for (qsizetype c = 0; c < t.cols(); ++c)
            out << t.at(r, c).to_text();
    return out;
}

} // namespace

class TestLoader : public QObject
{
    Q_OBJECT

  private Q_SLOTS:
    void suffix_filter_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("kept");
        QTest::newRow("xls") << u"a.xls"_s << true;
        QTest::newRow("xlsx upper case") << u"dir/A.XLSX"_s << true;
        QTest::newRow("xlsm") << u"a.xlsm"_s << true;
        // xlsm and xlsb count as a bare ending of the name, while xls and csv need the dot, as the
        // rows below show.
        QTest::newRow("xlsm without a dot") << u"dataxlsm"_s << true;
        QTest::newRow("xlsb without a dot") << u"dataxlsb"_s << true;
        QTest::newRow("csv") << u"a.Csv"_s << true;
        QTest::newRow("xls without a dot") << u"dataxls"_s << false;
        QTest::newRow("csv without a dot") << u"datacsv"_s << false;
        QTest::newRow("backup of a workbook") << u"a.xlsx.bak"_s << false;
        QTest::newRow("text") << u"notes.txt"_s << false;
    }

    void suffix_filter()
    {
        QFETCH(QString, key);
        QFETCH(bool, kept);
        QCOMPARE(is_loadable_key(key), kept);
    }

    void csv_sheet_names()
    {
        QCOMPARE(csv_sheet_name(u"Sales/Q1.CSV"_s), u"sales/q1"_s);
        // The name is cut at the first ".csv", not at the last; cutting only the last would give
        // "a.csv.backup". It is lower-cased too, folder part included.
        QCOMPARE(csv_sheet_name(u"a.csv.backup.csv"_s), u"a"_s);
        QCOMPARE(csv_sheet_name(u"Report.Csv"_s), u"report"_s);
    }

    // The folder example: lock and resource-fork files skipped, a text file filtered out,
    // files of the root before those of its subfolder.
    void folder_example()
    {
        QTemporaryDir tmp;
        const QString root = tmp.path();
        copy_file(fixture(u"Book1.xlsx"_s), root + u"/Book1.xlsx"_s);
        // Both names end in .xlsx, so the suffix filter alone would let them through; it is their
        // beginnings, "~$" and "._", that exclude them.
        write_file(root + u"/~$Book1.xlsx"_s, "lock");
        write_file(root + u"/._Book1.xlsx"_s, "fork");
        write_file(root + u"/notes.txt"_s, "notes");
        copy_file(fixture(u"Q1.CSV"_s), root + u"/2023/Q1.CSV"_s);

        const FileList list = list_folder_files(root);
        QCOMPARE(list.root, native(root));
        QCOMPARE(list.keys, (QStringList{u"Book1.xlsx"_s, native(u"2023/Q1.CSV"_s)}));

        QList<FileReport> reports;
        const LoadResult r = load_files(LoadInput::folder(root), [&](const FileReport &f) { reports << f; });
        QCOMPARE(reports.size(), 2);
        QCOMPARE(r.total, 2);
        QCOMPARE(r.failed, 0);
        QCOMPARE(r.handled, 2);
        QCOMPARE(r.root, native(root));
        // A workbook reports no encoding; only the CSV file has one to name.
        QCOMPARE(reports.at(0).encoding, QString());
        QCOMPARE(reports.at(1).encoding, u"utf_8_sig"_s);
        QCOMPARE(reports.at(1).number, 2);
        QCOMPARE(r.dataset_all.keys(), list.keys);

        const SheetMap csv = r.dataset_all.value(native(u"2023/Q1.CSV"_s));
        // The file key keeps its case and suffix, while the sheet inside is named by the
        // lower-cased key without the suffix.
        QCOMPARE(csv.keys(), QStringList{native(u"2023/q1"_s)});
        QCOMPARE(texts_of(csv.value(native(u"2023/q1"_s))),
                 (QStringList{u"Region"_s, u"Sales"_s, u"North"_s, u"10"_s, u"华东"_s, u"N/A"_s}));

        // The workbook: every sheet in order; an empty sheet is an empty table; the grid starts at A1.
        const SheetMap book = r.dataset_all.value(u"Book1.xlsx"_s);
        QCOMPARE(book.keys(), (QStringList{u"Sheet1"_s, u"Empty"_s, u"Offset"_s}));
        const DataTable s1 = book.value(u"Sheet1"_s);
        QCOMPARE(s1.at(0, 0).kind(), CellValue::Kind::Text);
        // "N/A" stays a text and does not turn into a missing cell.
        QCOMPARE(s1.at(0, 0).text_value(), u"N/A"_s);
        QCOMPARE(s1.at(0, 1).float_value(), 1.5);
        QVERIFY(s1.at(1, 0).is_number());
        QCOMPARE(s1.at(1, 1), CellValue::boolean(true));
        QCOMPARE(book.value(u"Empty"_s).rows(), 0);
        QCOMPARE(book.value(u"Empty"_s).cols(), 0);
        const DataTable off = book.value(u"Offset"_s);
        QCOMPARE(off.rows(), 5);
        QCOMPARE(off.cols(), 3);
        // Counted from zero this is cell C5, which accounts for the 5 rows and 3 columns. The
        // unused cells before it are filled with empty text.
        QCOMPARE(off.at(4, 2).text_value(), u"x"_s);
        QVERIFY(off.at(0, 0).is_empty_text());
    }

    void folder_root_is_normalised()
    {
        QTemporaryDir tmp;
        write_file(tmp.path() + u"/sub/a.csv"_s, "a\n");
        // The folder x does not exist, so "x/.." has to be resolved in the path's text and not by
        // asking the file system.
        const FileList list = list_folder_files(tmp.path() + u"//sub/./x/..//"_s);
        QCOMPARE(list.root, native(tmp.path() + u"/sub"_s));
        QCOMPARE(list.keys, QStringList{u"a.csv"_s});
    }

#ifdef Q_OS_UNIX
    void links_and_special_files()
    {
        QTemporaryDir tmp, outside;
        const QString root = tmp.path();
        write_file(outside.path() + u"/x.csv"_s, "x\n");
        write_file(outside.path() + u"/y.csv"_s, "y\n");
        write_file(root + u"/a.csv"_s, "a\n");
        QVERIFY(QFile::link(outside.path(), root + u"/linked_folder"_s));
        QVERIFY(QFile::link(outside.path() + u"/y.csv"_s, root + u"/linked.csv"_s));
        QVERIFY(QFile::link(root + u"/missing.csv"_s, root + u"/broken.csv"_s));
        // Opening a pipe for reading normally waits for a writer, and none ever comes here. The
        // two suffixes send one pipe to the CSV reader and one to the workbook reader.
        QCOMPARE(::mkfifo(QFile::encodeName(root + u"/pipe.csv"_s).constData(), 0600), 0);
        QCOMPARE(::mkfifo(QFile::encodeName(root + u"/pipe.xlsx"_s).constData(), 0600), 0);

        const FileList list = list_folder_files(root);
        QStringList keys = list.keys;
        // The order of the listing is not what this test is about, so it is sorted away.
        keys.sort();
        // The link to a folder is not followed; links to files and other entries are files.
        QCOMPARE(keys, (QStringList{u"a.csv"_s, u"broken.csv"_s, u"linked.csv"_s, u"pipe.csv"_s, u"pipe.xlsx"_s}));

        // A pipe must not block the load, and broken entries are failures naming the file.
        LoadInput in = LoadInput::folder(root);
        in.threads = 2;
        QStringList errors;
        const LoadResult r = load_files(in, [&](const FileReport &f) {
            if (f.error)
                errors << f.error->message;
        });
        // The broken link and both pipes fail; a.csv and linked.csv are the two that load.
        QCOMPARE(r.failed, 3);
        QCOMPARE(r.dataset_all.size(), 2);
        // The sheet is named after the link, "linked", and not after its target y.csv, while the
        // content is the target's.
        QCOMPARE(texts_of(r.dataset_all.value(u"linked.csv"_s).value(u"linked"_s)), QStringList{u"y"_s});
        errors.sort();
        QVERIFY2(errors.at(0).startsWith(u"broken.csv: "_s), qPrintable(errors.at(0)));
        QVERIFY2(errors.at(1).startsWith(u"pipe.csv: "_s), qPrintable(errors.at(1)));
        QVERIFY2(errors.at(2).startsWith(u"pipe.xlsx: "_s), qPrintable(errors.at(2)));
    }

    // A subfolder that cannot be listed is skipped with a warning naming it; a root folder that is
    // missing or cannot be listed fails the listing, saying so.
    void unlistable_folder_is_skipped()
    {
        QTemporaryDir tmp;
        write_file(tmp.path() + u"/a.csv"_s, "a\n");
        write_file(tmp.path() + u"/closed/b.csv"_s, "b\n");
        write_file(tmp.path() + u"/shut/c.csv"_s, "c\n");
        // No permission bits at all are left, so an ordinary user can neither list nor enter the
        // folder.
        QVERIFY(QFile::setPermissions(tmp.path() + u"/closed"_s, QFileDevice::Permissions()));
        QVERIFY(QFile::setPermissions(tmp.path() + u"/shut"_s, QFileDevice::Permissions()));
        FileList list;
        QString root_error;
        {
            // The block ends the object's life before the permissions are put back. Only the
            // listings need to run without the override.
            const WithoutFileOverride as_a_user;
            if (!as_a_user.in_effect())
                QSKIP("the superuser lists every folder, and its override cannot be set aside here");
            list = list_folder_files(tmp.path());
            try
            {
                // The same folder is now the root itself, which turns the warning of the first
                // listing into an exception.
                list_folder_files(tmp.path() + u"/shut"_s);
            }
            catch (const SheetfoldError &e)
            {
                root_error = e.info().message;
            }
        }
        // This comes before the comparisons, because a failed QCOMPARE leaves the method, and
        // QTemporaryDir could then not remove the closed folders.
        for (const QString &d : {u"/closed"_s, u"/shut"_s})
            QFile::setPermissions(tmp.path() + d, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                      QFileDevice::ExeOwner);
        QCOMPARE(list.keys, QStringList{u"a.csv"_s});
        list.warnings.sort();
        QCOMPARE(list.warnings,
                 (QStringList{u"cannot read the folder closed: Permission denied (its files are left out)"_s,
                              u"cannot read the folder shut: Permission denied (its files are left out)"_s}));
        // The root is named by its full path, whereas the warnings name subfolders relative to the
        // root.
        QCOMPARE(root_error, u"cannot read the folder %1/shut: Permission denied"_s.arg(native(tmp.path())));

        // A missing root is named as such.
        QString missing;
        try
        {
            list_folder_files(tmp.path() + u"/missing"_s);
        }
        catch (const SheetfoldError &e)
        {
            missing = e.info().message;
        }
        QCOMPARE(missing, u"the folder %1/missing does not exist"_s.arg(native(tmp.path())));
    }

    // The file about to be written is recognised among the inputs however its path is written.
    void output_named_as_an_input()
    {
        QTemporaryDir tmp;
        write_file(tmp.path() + u"/d/x.csv"_s, "x\n");
        write_file(tmp.path() + u"/d/y.csv"_s, "y\n");
        const FileList list = list_folder_files(tmp.path() + u"/d"_s);
        QCOMPARE(input_named_by(tmp.path() + u"/d/./x.csv"_s, list.root, list.keys), u"x.csv"_s);
        QVERIFY(QFile::link(tmp.path() + u"/d/y.csv"_s, tmp.path() + u"/link.csv"_s));
        // The link lies outside the folder and has another name, so comparing paths as text would
        // miss it. The answer is the key of the input, not the path asked about.
        QCOMPARE(input_named_by(tmp.path() + u"/link.csv"_s, list.root, list.keys), u"y.csv"_s);
        // A file that does not exist yet cannot be one of the inputs, so the result is empty.
        QCOMPARE(input_named_by(tmp.path() + u"/d/new.csv"_s, list.root, list.keys), QString());
        // x.csv exists in the root but is not among the keys given, and only those count as
        // inputs.
        QCOMPARE(input_named_by(tmp.path() + u"/d/x.csv"_s, list.root, {u"y.csv"_s}), QString());
    }
#endif

    void file_mode()
    {
        QTemporaryDir tmp;
        const QString t = tmp.path();
        write_file(t + u"/x/a/1.csv"_s, "1\n");
        write_file(t + u"/x/b/c/~$2.csv"_s, "2\n");
        write_file(t + u"/x/b/notes.txt"_s, "n\n");

        // The root is the deepest folder common to the files. They lie in x/b/c, x/b and x/a, so
        // it is x.
        FileList list = list_chosen_files({t + u"/x/b/c/~$2.csv"_s, t + u"/x/b/notes.txt"_s, t + u"/x/a/1.csv"_s});
        QCOMPARE(list.root, native(t + u"/x"_s));
        // Chosen order kept, no prefix skipped, the text file filtered out.
        QCOMPARE(list.keys, (QStringList{native(u"b/c/~$2.csv"_s), native(u"a/1.csv"_s)}));

        // With a single file the root is its own folder, and the key is just the file name.
        list = list_chosen_files({t + u"/x/a/1.csv"_s});
        QCOMPARE(list.root, native(t + u"/x/a"_s));
        QCOMPARE(list.keys, QStringList{u"1.csv"_s});

        const LoadResult r = load_files(LoadInput::chosen_files({t + u"/x/a/1.csv"_s, t + u"/x/b/c/~$2.csv"_s}));
        QCOMPARE(r.dataset_all.keys(), (QStringList{native(u"a/1.csv"_s), native(u"b/c/~$2.csv"_s)}));
        QCOMPARE(r.dataset_all.value(native(u"b/c/~$2.csv"_s)).keys(), QStringList{native(u"b/c/~$2"_s)});
    }

    // Progress for file 1, the error and progress (flag false) for file 2, progress for file 3, then
    // the finish signal; on the receiving thread, in that order, whether files are read one or two at a time.
    void signal_order_with_a_bad_file_data()
    {
        QTest::addColumn<int>("threads");
        QTest::newRow("one thread") << 1;
        QTest::newRow("two threads") << 2;
    }

    void signal_order_with_a_bad_file()
    {
        QFETCH(int, threads);
        QTemporaryDir tmp;
        const QString t = tmp.path();
        write_file(t + u"/a.csv"_s, "a,1\n");
        // The name passes the filter, as xlsm needs no dot, but the content is no workbook. The
        // file is therefore listed and counted, and fails only when it is read.
        write_file(t + u"/dataxlsm"_s, "this is no workbook");
        write_file(t + u"/c.csv"_s, "c\n");
        LoadInput in = LoadInput::chosen_files({t + u"/a.csv"_s, t + u"/dataxlsm"_s, t + u"/c.csv"_s});
        in.threads = threads;

        QThreadPool pool;
        auto *worker = new WorkerLoadFiles(in);
        // Recorder and spy are connected before the start, since a running worker could send
        // signals before anyone listens.
        Recorder rec(worker->signals);
        QSignalSpy errors(worker->signals, &SignalsManager::general_error_signal);
        pool.start(worker);
        // The signals arrive through this thread's event loop, so the wait has to keep it running;
        // a plain blocking wait would never see done change.
        QTRY_VERIFY(rec.done);
        QCOMPARE(rec.events.size(), 5);
        QCOMPARE(rec.events.at(0), u"process a.csv ok 1/3 utf_8_sig"_s);
        QVERIFY2(rec.events.at(1).startsWith(u"error dataxlsm: "_s), qPrintable(rec.events.at(1)));
        QCOMPARE(rec.events.at(2), u"process dataxlsm failed 2/3 "_s);
        QCOMPARE(rec.events.at(3), u"process c.csv ok 3/3 utf_8_sig"_s);
        // One failed, three handled, three in total: a failed file counts as handled too.
        QCOMPARE(rec.events.at(4), u"finish 1 3 3"_s);
        // The failed file leaves no entry in the data, not even an empty one.
        QCOMPARE(rec.dataset.keys(), (QStringList{u"a.csv"_s, u"c.csv"_s}));
        QCOMPARE(rec.root, native(t));
        QVERIFY(rec.ordered_times);
        QCOMPARE(errors.size(), 1);
        const auto error = errors.at(0).at(0).value<ErrorInfo>();
        QVERIFY(!error.message.isEmpty());
    }

    void failure_before_the_first_file()
    {
        QThreadPool pool;
        // With nothing chosen there is no file to report on, so the fail signal must be the only
        // event, without progress or finish.
        auto *worker = new WorkerLoadFiles(LoadInput::chosen_files({}));
        Recorder rec(worker->signals);
        pool.start(worker);
        QTRY_VERIFY(rec.done);
        QCOMPARE(rec.events, QStringList{u"fail no files to load"_s});
    }

    void parallel_load_matches_serial_load()
    {
        QTemporaryDir tmp;
        for (int i = 0; i < 40; ++i)
        {
            QByteArray body;
            // Files have between 1 and 1801 rows, depending on i % 7. With such unequal sizes two
            // threads are likely to finish files out of order, which the reports must not show.
            for (int r = 0; r < (i % 7) * 300 + 1; ++r)
                body += QByteArray::number(i) + ',' + QByteArray::number(r) + ",text\r\n";
            write_file(tmp.path() + u"/d%1/f%2.csv"_s.arg(i % 3).arg(i), body);
        }
        // It begins like a zip archive but is not a complete one, so the load has one failure
        // among its 41 files.
        write_file(tmp.path() + u"/d1/broken.xlsx"_s, "PK\x03\x04 cut short");

        LoadInput in = LoadInput::folder(tmp.path());
        in.threads = 1;
        QList<int> numbers1;
        const LoadResult one = load_files(in, [&](const FileReport &f) { numbers1 << f.number; });
        in.threads = 2;
        QStringList keys2;
        QList<int> numbers2;
        const LoadResult two = load_files(in, [&](const FileReport &f) {
            numbers2 << f.number;
            keys2 << f.key;
        });
        QCOMPARE(one.total, 41);
        QCOMPARE(numbers1, numbers2);
        for (int i = 0; i < numbers2.size(); ++i)
            QCOMPARE(numbers2.at(i), i + 1);
        // Reports come in the order of the listing, whichever thread finishes first.
        QCOMPARE(keys2, list_folder_files(tmp.path()).keys);
        QCOMPARE(two.failed, 1);
        QCOMPARE(one.failed, 1);
        // The data as a whole must be equal, so the number of threads may not influence the
        // result.
        QVERIFY(one.dataset_all == two.dataset_all);
    }
};

QTEST_GUILESS_MAIN(TestLoader)
#include "test_loader.moc"
