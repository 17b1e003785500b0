// The CSV preview driven through its widgets from the main window: previews with other
// encodings, delimiters and sizes, the reload list, OK re-reading the changed files into
// dataset_all, errors of the preview and of the re-read.
#include "client/config.h"
#include "gui/csv/csv_preview.h"
#include "gui/widgets/activity_log.h"
#include "gui/widgets/dialogs_seam.h"
#include "gui/widgets/gui_utility.h"
#include "gui/widgets/list_item_marks.h"
#include "gui/workflow/main_window.h"
#include "gui/workflow/selection_lists.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

using namespace sheetfold;
using namespace Qt::StringLiterals;

namespace
{
// One CSV file to write to disk, together with the encoding its record is to carry.
struct Fixture
{
    // Both the path below the data directory and the key in the window's maps, so "sub/gbk.csv"
    // keeps its folder part.
    QString name;
    QByteArray bytes;
    QString encoding; // as the loader recorded it; empty: the file failed to load
};

// semi.csv: semicolons; gbk.csv: GBK text; late_bad.csv: 250 good records, then a byte that no
// UTF-8 decodes (the preview never reaches it, the re-read does).
QList<Fixture> fixtures()
{
    QByteArray late;
    for (int i = 0; i < 250; ++i)
        late += "r" + QByteArray::number(i) + ";" + QByteArray::number(i) + "\n";
    // The 251st record. A preview of 200 records ends well before it, while a full read must
    // decode it.
    late += "\xff;0\n";
    return {
        {u"semi.csv"_s, "a;1;true\nb;2;false\n", u"utf_8_sig"_s},
        {u"sub/gbk.csv"_s, QByteArray::fromHex("d6d0cec43b310a"), u"gbk"_s}, // "中文;1"
        {u"late_bad.csv"_s, late, u"utf_8_sig"_s},
        {u"broken.csv"_s, "x", QString()},
    };
}

// Looks for the whole text and returns null when nothing matches. Hidden entries are found too,
// which the search test relies on.
QListWidgetItem *item_of(QListWidget *list, const QString &text)
{
    const auto found = list->findItems(text, Qt::MatchExactly);
    return found.isEmpty() ? nullptr : found.first();
}

// Any word other than the first two selects the size box. A mistyped step then fails when its
// value is looked up there.
QComboBox *combo_of(CSVPreview *d, const QString &what)
{
    if (what == u"encoding")
        return d->combobox_encoding;
    if (what == u"delimiter")
        return d->combobox_delimiter;
    return d->combobox_size;
}
} // namespace

class TestCsvPreview : public QObject
{
    Q_OBJECT
    QTemporaryDir home;
    // Shared by all tests. Opening a file for writing truncates it, so loading the same fixture
    // again restores its original bytes.
    QTemporaryDir data;
    // Number of message boxes since init, counted apart from their texts so that a test can
    // compare it with a plain number.
    int boxes = 0;
    QStringList box_texts;

    // What the loader leaves behind for the chosen fixtures: one text sheet per file and the records.
    void load(MainWindow &w, const QStringList &names)
    {
        // Walks the fixtures rather than the names, so a name that matches no fixture adds
        // nothing.
        for (const Fixture &f : fixtures())
        {
            if (!names.contains(f.name))
                continue;
            const QString path = data.filePath(f.name);
            // Needed for "sub/gbk.csv", whose folder does not exist at first; open does not create
            // folders.
            QVERIFY(QDir().mkpath(QFileInfo(path).path()));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(f.bytes);
            // Closing flushes the bytes to disk before the preview opens the same path.
            file.close();
            // The recorded delimiter is the comma although the fixtures use semicolons, so a first
            // preview shows one column until the delimiter is changed. The loaded flag is false
            // exactly when the encoding is empty.
            w.state->csv_encode_map[f.name] = CsvFileSettings{f.encoding, QCoreApplication::translate("main", "Comma"),
                                                       !f.encoding.isEmpty(), path, u"200"_s};
            // The sheet is named after the text before ".csv" in lower case, so "sub/gbk.csv"
            // gives "sub/gbk". The 2 by 1 table is a placeholder whose size tells it apart from
            // most re-read results.
            if (!f.encoding.isEmpty())
                (*w.state->dataset_all)[f.name][f.name.toLower().section(u".csv"_s, 0, 0)] = DataTable(2, 1);
        }
    }

  private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(home.isValid() && data.isValid());
        qputenv("HOME", QFile::encodeName(home.path())); // before the configuration is first made
        init_resources();
        // Shows that the changed HOME took effect. The activity log is later read from this
        // folder.
        QCOMPARE(CONF().APP_FOLDER, QDir(home.path()).filePath(u".sheetfold"_s));
        // Counts and answers each message box, so that none waits for a user.
        DialogSeam::message_box = [this](QMessageBox &box) -> std::optional<int> {
            ++boxes;
            box_texts << box.text();
            return QMessageBox::Ok;
        };
    }

    void init()
    {
        boxes = 0;
        box_texts.clear();
    }

    void dialog_built()
    {
        MainWindow w({}, {}, u"en"_s);
        // The dialog belongs to the main window and exists before it is first shown.
        CSVPreview *d = w.csv_preview;
        QVERIFY(d);
        QCOMPARE(d->windowTitle(), u"CSV Preview"_s);
        QCOMPARE(d->windowModality(), Qt::ApplicationModal);
        QCOMPARE(d->combobox_encoding->placeholderText(), u"Encoding"_s);
        QCOMPARE(d->combobox_size->placeholderText(), u"First N rows"_s);
        QCOMPARE(d->lineedit_search->placeholderText(), u"Search"_s);
        // There is nothing to confirm until a file has been selected.
        QVERIFY(!d->buttonBox->button(QDialogButtonBox::Ok)->isEnabled());
        const QStringList &enc = CSVPreview::encodings();
        for (const char *name : {"utf_8_sig", "utf_8", "gbk", "latin_1"})
            QVERIFY2(enc.contains(QLatin1String(name)), name);
        QVERIFY(std::is_sorted(enc.begin(), enc.end()));
        // A set drops duplicates, so equal sizes mean that each encoding is listed once.
        QCOMPARE(QSet<QString>(enc.begin(), enc.end()).size(), enc.size());
        // The order matters as well as the names: the cancel test picks Semicolon by its index, 1.
        QCOMPARE(csv_delimiter_names(), (QStringList{u"Comma"_s, u"Semicolon"_s, u"Tab"_s, u"Space"_s}));
    }

    void no_files_to_offer_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::newRow("no CSV files") << QStringList{};
        QTest::newRow("only an unreadable one") << QStringList{u"broken.csv"_s};
    }
    void no_files_to_offer()
    {
        QFETCH(QStringList, files);
        MainWindow w({}, {}, u"en"_s);
        load(w, files);
        w.on_show_csv_preview();
        CSVPreview *d = w.csv_preview;
        QVERIFY(d->isVisible());
        // A file with an empty encoding is left out, so both rows end with the same empty list.
        QCOMPARE(d->listwidget_file->count(), 0);
        QVERIFY(!d->combobox_encoding->isEnabled() && !d->combobox_delimiter->isEnabled());
        QVERIFY(!d->buttonBox->button(QDialogButtonBox::Ok)->isEnabled());
        d->close();
    }

    // Steps: "select:<file>", "<encoding|delimiter|size>:<entry>", "filter:<text>", then OK.
    void preview_then_ok_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("columns");       // of the last preview
        QTest::addColumn<QStringList>("reload"); // reload_list before OK
        QTest::addColumn<QString>("record");     // the file's record after OK: encoding|delimiter|size
        QTest::addColumn<int>("error_boxes");

        // "a;1;true" splits into three columns at the semicolons. The changed delimiter puts the
        // file on the reload list.
        QTest::newRow("semicolon file previewed then re-read")
            << u"semi.csv"_s << QStringList{u"delimiter:Semicolon"_s} << 3 << QStringList{u"semi.csv"_s}
            << u"utf_8_sig|Semicolon|200"_s << 0;
        // The size only limits the preview. On its own it asks for no re-read, and the record
        // keeps 200.
        QTest::newRow("size alone reloads nothing")
            << u"semi.csv"_s << QStringList{u"size:1000"_s} << 1 << QStringList{} << u"utf_8_sig|Comma|200"_s << 0;
        // After the second step the settings equal the record again, so the file leaves the reload
        // list.
        QTest::newRow("back to the recorded encoding")
            << u"sub/gbk.csv"_s << QStringList{u"encoding:latin_1"_s, u"encoding:gbk"_s} << 1 << QStringList{}
            << u"gbk|Comma|200"_s << 0;
        // The GBK bytes are not valid UTF-8, which causes the one error box. The next step falls
        // back to the recorded gbk, so only the new delimiter is stored.
        QTest::newRow("failing encoding, then a delimiter")
            << u"sub/gbk.csv"_s << QStringList{u"encoding:utf_8"_s, u"delimiter:Semicolon"_s} << 2
            << QStringList{u"sub/gbk.csv"_s} << u"gbk|Semicolon|200"_s << 1;
        // Here the encoding forces a re-read, and the size chosen before it is stored along with
        // it.
        QTest::newRow("other encoding and size are kept together")
            << u"semi.csv"_s << QStringList{u"size:1000"_s, u"encoding:latin_1"_s} << 1
            << QStringList{u"semi.csv"_s} << u"latin_1|Comma|1000"_s << 0;
    }
    void preview_then_ok()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, steps);
        QFETCH(int, columns);
        QFETCH(QStringList, reload);
        QFETCH(QString, record);
        QFETCH(int, error_boxes);

        MainWindow w({}, {}, u"en"_s);
        load(w, {u"semi.csv"_s, u"sub/gbk.csv"_s, u"broken.csv"_s});
        // A copy of the placeholder table, compared later when OK must change nothing.
        const DataTable before = w.state->dataset_all->value(file).value(file.section(u".csv"_s, 0, 0));
        w.on_show_csv_preview();
        CSVPreview *d = w.csv_preview;
        QCOMPARE(d->listwidget_file->count(), 2); // the unreadable file is not offered
        // Attached before the first preview, so the later count of one also shows that previews
        // alone do not send this signal.
        QSignalSpy done(d, &CSVPreview::preview_done);

        QListWidgetItem *it = item_of(d->listwidget_file, file);
        QVERIFY(it);
        // Selecting the entry ticks it at once and starts a preview with the recorded settings.
        it->setSelected(true);
        QCOMPARE(item_mark(it), ItemMark::Ticked);
        // The dialog is disabled during a load, so being enabled again marks its end.
        QTRY_VERIFY(d->isEnabled());
        QVERIFY(d->combobox_encoding->isEnabled() && d->buttonBox->button(QDialogButtonBox::Ok)->isEnabled());
        QCOMPARE(d->model_preview->columnCount(), 1); // the recorded comma first
        for (const QString &step : steps)
        {
            // Splits at the first colon: "delimiter:Semicolon" gives the box "delimiter" and the
            // entry "Semicolon".
            const QString what = step.section(u':', 0, 0);
            const QString value = step.section(u':', 1);
            QComboBox *box = combo_of(d, what);
            const int index = box->findText(value);
            // A missing entry gives -1, which would clear the box instead of choosing a value.
            QVERIFY2(index >= 0, qPrintable(step));
            box->setCurrentIndex(index);
            // Checked before the event loop runs again, so the load cannot have finished yet.
            QVERIFY(!d->isEnabled()); // disabled while the file loads
            QTRY_VERIFY(d->isEnabled());
            // The one step in the table that is meant to fail; the others must report a loaded
            // file.
            if (step == u"encoding:utf_8")
            {
                QCOMPARE(d->label_msg->text(), u"Error loading "_s + data.filePath(file) + u"..."_s);
                QCOMPARE(d->model_preview->rowCount(), 0);
                QCOMPARE(d->combobox_encoding->currentText(), u"utf_8"_s); // the failed value stays shown
            }
            else
                QVERIFY2(d->label_msg->text().startsWith(u"Loaded "_s + file + u" first "_s),
                         qPrintable(d->label_msg->text()));
        }
        // Compared before OK is clicked, so these boxes come from the previews alone.
        QCOMPARE(boxes, error_boxes);
        QCOMPARE(d->model_preview->columnCount(), columns);
        QCOMPARE(d->reload_list, reload);

        d->buttonBox->button(QDialogButtonBox::Ok)->click();
        QVERIFY(!d->isVisible());
        if (reload.isEmpty())
        {
            // A signal that must not come cannot be polled for, so the test waits briefly and then
            // counts.
            QTest::qWait(50);
            QCOMPARE(done.count(), 0);
            QCOMPARE(w.state->csv_encode_map.value(file).detect_type_size, u"200"_s); // not kept either
            QCOMPARE(w.state->dataset_all->value(file).value(file.section(u".csv"_s, 0, 0)), before);
            QVERIFY(w.statusbar->currentMessage().isEmpty());
            return;
        }
        // The re-read goes on after the dialog has closed, so its end is awaited.
        QTRY_COMPARE(done.count(), 1);
        const CsvFileSettings kept = w.state->csv_encode_map.value(file);
        QCOMPARE(QStringList({kept.encoding, kept.delimiter, kept.detect_type_size}).join(u'|'), record);
        QCOMPARE(w.statusbar->currentMessage(), u"Reloaded "_s + file);
        const SheetMap sheets = w.state->dataset_all->value(file);
        // The re-read replaces the sheet under its old name instead of adding a second one.
        QCOMPARE(sheets.keys(), QStringList{file.section(u".csv"_s, 0, 0)});
        const DataTable t = sheets.value(sheets.keys().value(0));
        // The full read splits the file as the last preview did, for example into three columns
        // where the placeholder had one.
        QCOMPARE(t.cols(), columns);
        if (file == u"semi.csv" && columns == 3)
        {
            // The second record, "b;2;false", must arrive as text, a whole number and a truth
            // value, not as three texts.
            QCOMPARE(t.at(1, 0).text_value(), u"b"_s);
            QCOMPARE(t.at(1, 1).int_value(), 2);
            QCOMPARE(t.at(1, 2).kind(), CellValue::Kind::Bool);
        }
        // Correct characters here show that the re-read used gbk and not the utf_8 that failed in
        // the preview.
        if (file == u"sub/gbk.csv")
            QCOMPARE(t.at(0, 0).text_value(), QString::fromUtf8("中文"));
    }

    void reread_failure_empties_and_reports()
    {
        MainWindow w({}, {}, u"en"_s);
        load(w, {u"semi.csv"_s, u"late_bad.csv"_s});
        // The load helper fills only the window's state, so the sheet's list entry is added by
        // hand.
        w.selection_lists->listwidget_sheet->addItem(u"late_bad"_s);
        w.on_show_csv_preview();
        CSVPreview *d = w.csv_preview;
        // The search ignores case, and it hides entries that do not match instead of removing
        // them.
        d->lineedit_search->setText(u"LATE"_s);
        QVERIFY(item_of(d->listwidget_file, u"semi.csv"_s)->isHidden());
        QListWidgetItem *it = item_of(d->listwidget_file, u"late_bad.csv"_s);
        QVERIFY(!it->isHidden());
        it->setSelected(true);
        QTRY_VERIFY(d->isEnabled());
        d->combobox_delimiter->setCurrentIndex(d->combobox_delimiter->findText(u"Semicolon"_s));
        QTRY_VERIFY(d->isEnabled());
        // 200 of the 251 records, so the preview succeeds and no box has appeared yet.
        QCOMPARE(d->model_preview->rowCount(), 200); // the first 200 records decode
        QCOMPARE(d->model_preview->columnCount(), 2);
        QCOMPARE(boxes, 0);

        // Created after the previews, so both spies count only what OK causes.
        QSignalSpy done(d, &CSVPreview::preview_done);
        QSignalSpy failed(d, &CSVPreview::reload_failed);
        d->buttonBox->button(QDialogButtonBox::Ok)->click();
        QTRY_COMPARE(done.count(), 1);
        // The failure is reported no later than preview_done, so it needs no wait of its own.
        QCOMPARE(failed.count(), 1);
        // The placeholder had two rows. After a failed read the sheet remains but is empty, so no
        // old data is left under the new settings.
        QCOMPARE(w.state->dataset_all->value(u"late_bad.csv"_s).value(u"late_bad"_s).rows(), 0);
        QCOMPARE(w.statusbar->currentMessage(), u"Reloaded late_bad.csv"_s);
        QCOMPARE(boxes, 1);
        // value gives an empty string when there is no such entry, so a missing box fails the
        // check instead of crashing.
        QVERIFY(box_texts.value(0).contains(u"late_bad.csv"_s));
        QFile log(activity_log_path(CONF().APP_FOLDER));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains("UnicodeDecodeError"));
    }

    void cancel_keeps_everything()
    {
        MainWindow w({}, {}, u"en"_s);
        load(w, {u"semi.csv"_s});
        // A copy from before the dialog opens, the reference for both the cancel and the
        // reopening.
        const CsvEncodeMap before = w.state->csv_encode_map;
        w.on_show_csv_preview();
        CSVPreview *d = w.csv_preview;
        item_of(d->listwidget_file, u"semi.csv"_s)->setSelected(true);
        QTRY_VERIFY(d->isEnabled());
        // Index 1 is Semicolon. It differs from the recorded comma, so there is a pending change
        // to throw away.
        d->combobox_delimiter->setCurrentIndex(1);
        QTRY_VERIFY(d->isEnabled());
        QCOMPARE(d->reload_list, QStringList{u"semi.csv"_s});
        d->buttonBox->button(QDialogButtonBox::Cancel)->click();
        QVERIFY(!d->isVisible());
        QCOMPARE(w.state->csv_encode_map, before);
        // Opening again forgets the dialog's changes.
        w.on_show_csv_preview();
        // The same dialog object is shown again, so its earlier list must be cleared on opening.
        QVERIFY(d->reload_list.isEmpty());
        QCOMPARE(d->file_set, before);
        // No entry is chosen until a file is selected again.
        QCOMPARE(d->combobox_delimiter->currentIndex(), -1);
        d->close();
    }
};

QTEST_MAIN(TestCsvPreview)
#include "test_csv_preview.moc"
