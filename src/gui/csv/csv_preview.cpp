/*
 * Shows a dialog in which CSV files are previewed and their encoding, delimiter and number of
 * preview rows chosen. Selecting a file or changing a box leads to load_file(), which reads the
 * file on a WorkerCSVLoader thread; on_load_finished() then shows the table, stores the settings
 * in file_set and compares them with file_set_original to keep reload_list current. OK hands the
 * files of that list to a WorkerCSVBatchLoader, and its tables leave the dialog through
 * preview_done. The dialog can be filled again while a thread runs, so results are matched against
 * `worker` or fill_generation.
 */
#include "gui/csv/csv_preview.h"

#include "core/read/codec_registry.h"
#include "core/read/csv_typed.h"
#include "gui/widgets/dialogs_seam.h"
#include "gui/widgets/gui_utility.h"
#include "gui/widgets/list_item_marks.h"

#include <QCoreApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>

namespace sheetfold
{

namespace
{
// Matched by position with DELIMITER_CHARS: a name added here needs its character at the same
// place there, or csv_delimiter_char would return the wrong one.
const char *const DELIMITER_NAMES[] = {
    QT_TRANSLATE_NOOP("CSV Preview", "Comma"),
    QT_TRANSLATE_NOOP("CSV Preview", "Semicolon"),
    QT_TRANSLATE_NOOP("CSV Preview", "Tab"),
    QT_TRANSLATE_NOOP("CSV Preview", "Space"),
};
const char16_t DELIMITER_CHARS[] = {u',', u';', u'\t', u' '};

QString tr_csv(const char *text)
{
    return QCoreApplication::translate("CSV Preview", text);
}
} // namespace

QStringList csv_delimiter_names()
{
    QStringList names;
    for (const char *name : DELIMITER_NAMES)
        names << tr_csv(name);
    return names;
}

// Takes the name as translated now or in its English form, so "Tab" gives a tab character under
// any language. An unknown or empty name gives a comma.
QChar csv_delimiter_char(const QString &display_name)
{
    for (std::size_t i = 0; i < std::size(DELIMITER_NAMES); ++i)
        if (display_name == tr_csv(DELIMITER_NAMES[i]) || display_name == QLatin1String(DELIMITER_NAMES[i]))
            return QChar(DELIMITER_CHARS[i]);
    return QLatin1Char(',');
}

// ---------------------------------------------------------------------------------------------
// PreviewModel

PreviewModel::PreviewModel(const DataTable &table, QObject *parent) : QAbstractTableModel(parent), table_(table) {}

// The reset makes attached views ask again for sizes, labels and cells, as the new table may
// differ in all of them.
void PreviewModel::set_table(const DataTable &table)
{
    beginResetModel();
    table_ = table;
    endResetModel();
}

// The table is flat: cells have no children, so a valid parent gives zero rows here and zero
// columns below.
int PreviewModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(table_.rows());
}

int PreviewModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(table_.cols());
}

QVariant PreviewModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= table_.rows() || index.column() >= table_.cols())
        return {};
    const CellValue &v = table_.at(index.row(), index.column());
    return v.is_missing() ? QString() : v.to_text();
}

QVariant PreviewModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || section < 0)
        return {};
    const Labels &labels = orientation == Qt::Horizontal ? table_.col_labels() : table_.row_labels();
    if (section >= labels.size())
        return {};
    return labels.text(section);
}

// ---------------------------------------------------------------------------------------------
// Loaders

WorkerCSVLoader::WorkerCSVLoader(const QString &full_path, const QString &codec, const QString &delimiter,
                                 const QString &size, QObject *parent)
    : QThread(parent), full_path(full_path), codec(codec),
      delimiter(delimiter.isEmpty() ? u',' : delimiter.at(0).unicode()), rows(-1)
{
    // Text that is not a number, or a negative one, leaves rows at -1; "200" gives 200.
    bool ok = false;
    const qint64 n = size.toLongLong(&ok);
    if (ok && n >= 0)
        rows = n;
}

// Runs on the worker thread and hands its outcome to the dialog by signal. Exceptions must be
// caught here, because one that left run() would end the program.
void WorkerCSVLoader::run()
{
    try
    {
        CsvTypedOptions options;
        options.delimiter = delimiter;
        options.max_records = rows;
        const DataTable table = read_csv_typed_file(full_path, codec, options);
        Q_EMIT load_finished(table, full_path);
    }
    catch (...)
    {
        Q_EMIT load_error(current_error(QStringLiteral("WorkerCSVLoader.run")), full_path);
    }
}

WorkerCSVBatchLoader::WorkerCSVBatchLoader(const CsvEncodeMap &file_set, const QStringList &reload_list,
                                           QObject *parent)
    : QThread(parent), file_set(file_set)
{
    // Everything the thread needs is settled here, on the user-interface thread.
    for (const QString &file : reload_list)
    {
        const CsvFileSettings record = file_set.value(file);
        jobs.append(Job{file, record.full_path, record.encoding, csv_delimiter_char(record.delimiter).unicode()});
    }
}

// Reads the files one after another, without setting max_records as the preview loader does. A
// file that fails still gets an entry, an empty table, and the loop goes on; load_finished
// therefore comes once, with a key for every job, and load_failed tells which files could not be
// read.
void WorkerCSVBatchLoader::run()
{
    CsvTableMap tables;
    for (const Job &job : jobs)
    {
        Q_EMIT load_progress(job.file, QStringLiteral("Loading"));
        try
        {
            CsvTypedOptions options;
            options.delimiter = job.delimiter;
            tables.insert(job.file, read_csv_typed_file(job.full_path, job.codec, options));
            Q_EMIT load_progress(job.file, QStringLiteral("Loaded"));
        }
        catch (...)
        {
            tables.insert(job.file, DataTable());
            Q_EMIT load_failed(job.file, current_error(QStringLiteral("WorkerCSVBatchLoader.run")));
            Q_EMIT load_progress(job.file, QStringLiteral("Error loading"));
        }
    }
    Q_EMIT load_finished(tables);
}

// ---------------------------------------------------------------------------------------------
// CSVPreview

const QStringList &CSVPreview::encodings()
{
    // Built on the first call and kept. utf_8_sig is added when the registry does not list it, so
    // that a file recorded with it is found in the encoding box.
    static const QStringList names = [] {
        QStringList all = codec_names();
        if (!all.contains(QStringLiteral("utf_8_sig")))
            all.append(QStringLiteral("utf_8_sig"));
        all.removeDuplicates();
        std::sort(all.begin(), all.end());
        return all;
    }();
    return names;
}

CSVPreview::CSVPreview(QWidget *parent) : QDialog(parent)
{
    setupUi(this);
    retranslate();
    setWindowModality(Qt::ApplicationModal);

    listwidget_file->setSelectionMode(QAbstractItemView::SingleSelection);
    connect(listwidget_file, &QListWidget::itemSelectionChanged, this, &CSVPreview::on_file_selection_changed);
    lineedit_search->setClearButtonEnabled(true);
    connect(lineedit_search, &QLineEdit::textChanged, this, &CSVPreview::on_file_filter_changed);

    model_preview = new PreviewModel(DataTable(), this);
    tableview_preview->setModel(model_preview);

    for (QComboBox *box : {combobox_encoding, combobox_delimiter, combobox_size})
        box->setEnabled(false);
    connect(combobox_encoding, &QComboBox::currentIndexChanged, this, &CSVPreview::on_encoding_changed);
    connect(combobox_delimiter, &QComboBox::currentIndexChanged, this, &CSVPreview::on_delimiter_changed);
    connect(combobox_size, &QComboBox::currentIndexChanged, this, &CSVPreview::on_size_changed);
    refill_combos();

    QPushButton *ok = buttonBox->button(QDialogButtonBox::Ok);
    ok->setEnabled(false);
    connect(ok, &QPushButton::clicked, this, &CSVPreview::on_ok_clicked);

    // The panes share the width 30 : 70 (the splitter keeps the ratio of the sizes given).
    splitter->setSizes({300, 700});
}

CSVPreview::~CSVPreview()
{
    stop_thread(worker);
    stop_thread(worker_load_files);
}

// Disconnecting first keeps the thread's signals from reaching a dialog that is being destroyed.
// The wait is needed because deleting a QThread that still runs is a fatal error, so closing down
// may block until the current read ends. Deleting the object also drops a deleteLater still queued
// for it.
void CSVPreview::stop_thread(QThread *thread)
{
    if (!thread)
        return;
    thread->disconnect(this);
    thread->wait();
    delete thread;
}

void CSVPreview::retranslate()
{
    setWindowTitle(tr_csv("CSV Preview"));
    label->setText(tr_csv("Select CSV File"));
    label_2->setText(tr_csv("Preview CSV File"));
    lineedit_search->setPlaceholderText(tr_csv("Search"));
    combobox_encoding->setPlaceholderText(tr_csv("Encoding"));
    combobox_delimiter->setPlaceholderText(tr_csv("Delimiter"));
    combobox_size->setPlaceholderText(tr_csv("First N rows"));
    buttonBox->button(QDialogButtonBox::Ok)->setText(tr_csv("OK"));
    buttonBox->button(QDialogButtonBox::Cancel)->setText(tr_csv("Cancel"));
}

void CSVPreview::refill_combos()
{
    // clear() and addItems() can change the current index, which the slots would take for a choice
    // by the user.
    const QSignalBlocker b1(combobox_encoding);
    const QSignalBlocker b2(combobox_delimiter);
    const QSignalBlocker b3(combobox_size);
    combobox_encoding->clear();
    combobox_encoding->addItems(encodings());
    combobox_delimiter->clear();
    combobox_delimiter->addItems(csv_delimiter_names());
    combobox_size->clear();
    combobox_size->addItems({QStringLiteral("200"), QStringLiteral("1000")});
    for (QComboBox *box : {combobox_encoding, combobox_delimiter, combobox_size})
    {
        box->setCurrentIndex(-1);
        box->setEnabled(false);
    }
}

void CSVPreview::show_empty_table()
{
    model_preview->set_table(DataTable());
}

// Starts the dialog over with new files. Raising fill_generation lets a batch that is still
// running find out at its end that the dialog has moved on. file_set takes on the settings the
// user tries, while file_set_original keeps the given ones for comparison.
void CSVPreview::set_data(const CsvEncodeMap &files)
{
    ++fill_generation;
    file_set = files;
    file_set_original = files;
    reload_list.clear();
    cur_file.clear();
    {
        // Clearing the list could otherwise report a selection change in the middle of the fill.
        const QSignalBlocker blocker(listwidget_file);
        listwidget_file->clear();
        for (const auto &[file, record] : file_set)
        {
            if (!record.file_good)
                continue;
            auto *item = new QListWidgetItem(file, listwidget_file);
            set_box_mark(item, false);
        }
    }
    filter_list_items(listwidget_file, lineedit_search->text());
    show_empty_table();
    refill_combos();
    label_msg->clear();
}

void CSVPreview::on_file_selection_changed()
{
    const QList<QListWidgetItem *> selected = listwidget_file->selectedItems();
    for (int i = 0; i < listwidget_file->count(); ++i)
    {
        QListWidgetItem *item = listwidget_file->item(i);
        if (item->flags() & Qt::ItemIsSelectable)
            set_box_mark(item, item->isSelected());
    }
    if (!selected.isEmpty())
    {
        for (QComboBox *box : {combobox_encoding, combobox_delimiter, combobox_size})
            box->setEnabled(true);
        buttonBox->button(QDialogButtonBox::Ok)->setEnabled(true);
        cur_file = selected.first()->text();
        const CsvFileSettings record = file_set.value(cur_file);
        {
            // cur_file is already set, so without the blockers each setCurrentIndex could start a
            // load of its own. Blocked, the boxes just show the record, and the one load_file
            // below uses it. A setting that a box does not list gives index -1 and leaves that box
            // without a choice.
            const QSignalBlocker b1(combobox_encoding);
            const QSignalBlocker b2(combobox_delimiter);
            const QSignalBlocker b3(combobox_size);
            combobox_encoding->setCurrentIndex(combobox_encoding->findText(record.encoding));
            combobox_delimiter->setCurrentIndex(combobox_delimiter->findText(record.delimiter));
            combobox_size->setCurrentIndex(combobox_size->findText(record.detect_type_size));
        }
        load_file(cur_file);
    }
    else
    {
        const QSignalBlocker b1(combobox_encoding);
        const QSignalBlocker b2(combobox_delimiter);
        const QSignalBlocker b3(combobox_size);
        for (QComboBox *box : {combobox_encoding, combobox_delimiter, combobox_size})
        {
            box->setCurrentIndex(-1);
            box->setEnabled(false);
        }
        cur_file.clear();
        show_empty_table();
    }
}

// Passes just the setting that changed; load_file takes the other two from the file's record.
// Index -1 means that nothing is chosen and starts no load.
void CSVPreview::on_encoding_changed(int index)
{
    if (index >= 0 && !cur_file.isEmpty())
        load_file(cur_file, combobox_encoding->itemText(index));
}

void CSVPreview::on_delimiter_changed(int index)
{
    if (index >= 0 && !cur_file.isEmpty())
        load_file(cur_file, QString(), combobox_delimiter->itemText(index));
}

void CSVPreview::on_size_changed(int index)
{
    if (index >= 0 && !cur_file.isEmpty())
        load_file(cur_file, QString(), QString(), combobox_size->itemText(index));
}

void CSVPreview::on_file_filter_changed(const QString &text)
{
    filter_list_items(listwidget_file, text);
}

// A null string means that the record's value is used; an empty but non-null one would be taken as
// given. When on_delimiter_changed passes "Tab", the file is read with the recorded encoding and
// size, and the name becomes the tab character on its way to the loader.
void CSVPreview::load_file(const QString &file, const QString &encoding, const QString &delimiter,
                           const QString &size)
{
    const CsvFileSettings record = file_set.value(file);
    Loading settings{file, encoding.isNull() ? record.encoding : encoding,
                     delimiter.isNull() ? record.delimiter : delimiter, size.isNull() ? record.detect_type_size : size};
    // Disabled until the load ends, so that the user cannot make a second choice while `loading`
    // still holds this one.
    setEnabled(false);
    label_msg->setText(fill_placeholders(QCoreApplication::translate("main", "Loading {0}..."), {file}));
    loading = settings;

    auto *thread = new WorkerCSVLoader(record.full_path, settings.encoding,
                                       QString(csv_delimiter_char(settings.delimiter)), settings.size);
    // A result is taken only from the latest loader; an earlier one that is still running (the
    // dialog was closed and filled again meanwhile) reports into nothing.
    connect(thread, &WorkerCSVLoader::load_finished, this, [this, thread](const DataTable &table, const QString &path) {
        if (thread == worker)
            on_load_finished(table, path);
    });
    connect(thread, &WorkerCSVLoader::load_error, this, [this, thread](const ErrorInfo &error, const QString &path) {
        if (thread == worker)
            on_load_error(error, path);
    });
    // The thread has no parent; it is freed through the event loop after run() has ended.
    // Connecting before start() matters, as a very short run could otherwise finish unnoticed.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    worker = thread;
    thread->start();
}

void CSVPreview::on_load_finished(const DataTable &table, const QString &full_path)
{
    Q_UNUSED(full_path);
    model_preview->set_table(table);
    setEnabled(true);
    if (!loading)
        return;
    // Copied out and reset first, so that `loading` is empty again on each way out of this method.
    const Loading done = *loading;
    loading.reset();
    CsvFileSettings *record = file_set.find(done.file);
    if (!record)
        return;
    // Settings enter the record only after a load with them has succeeded; a failed try leaves the
    // earlier ones in place.
    record->encoding = done.encoding;
    record->delimiter = done.delimiter;
    record->detect_type_size = done.size;
    record->file_good = true;
    label_msg->setText(fill_placeholders(QCoreApplication::translate("main", "Loaded {0} first {1} rows..."),
                                         {done.file, done.size}));
    const CsvFileSettings original = file_set_original.value(done.file);
    // reload_list holds the files whose encoding or delimiter differs from what set_data was
    // given. Choosing Semicolon for a Comma file adds it, and going back to Comma removes it.
    // Another number of rows alone does not list a file.
    if (record->encoding != original.encoding || record->delimiter != original.delimiter)
    {
        if (!reload_list.contains(done.file))
            reload_list.append(done.file);
    }
    else
        reload_list.removeAll(done.file);
}

// Leaves the file's record and reload_list as they were, so a later OK still works with the
// settings of the last load that succeeded.
void CSVPreview::on_load_error(const ErrorInfo &error, const QString &full_path)
{
    loading.reset();
    setEnabled(true);
    label_msg->setText(fill_placeholders(QCoreApplication::translate("main", "Error loading {0}..."), {full_path}));
    show_empty_table();
    QMessageBox box(QMessageBox::Critical, QCoreApplication::translate("main", "Error"), error.message,
                    QMessageBox::Ok, this);
    exec_message_box(box);
}

void CSVPreview::on_ok_clicked()
{
    // With no changed file there is nothing to read again, and preview_done is not sent.
    if (reload_list.isEmpty())
        return;
    load_files();
}

void CSVPreview::load_files()
{
    setEnabled(false);
    // The batch works from copies, since set_data may replace both the settings and the list while
    // the thread runs. batch_generation notes which fill they belong to.
    batch_file_set = file_set;
    batch_reload_list = reload_list;
    batch_errors.clear();
    batch_generation = fill_generation;
    auto *thread = new WorkerCSVBatchLoader(batch_file_set, batch_reload_list);
    connect(thread, &WorkerCSVBatchLoader::load_progress, this, &CSVPreview::on_load_files_progress);
    // With `this` as context the lambda runs on the dialog's thread, so batch_errors needs no
    // lock.
    connect(thread, &WorkerCSVBatchLoader::load_failed, this,
            [this](const QString &file, const ErrorInfo &error) { batch_errors.append({file, error}); });
    connect(thread, &WorkerCSVBatchLoader::load_finished, this, &CSVPreview::on_load_files_finished);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    worker_load_files = thread;
    thread->start();
}

void CSVPreview::on_load_files_progress(const QString &file, const QString &word)
{
    label_msg->setText(fill_placeholders(QStringLiteral("{0} {1}..."), {file, word}));
}

// Signals queued from one thread to one receiver arrive in the order they were sent, so
// batch_errors is complete by now. Failures are reported before preview_done, which lets a
// receiver know of them when it meets their empty tables.
void CSVPreview::on_load_files_finished(const CsvTableMap &tables)
{
    setEnabled(true);
    // Emptied before the signals go out, so the errors of this batch cannot mix with those of a
    // batch started from a connected slot.
    const QList<QPair<QString, ErrorInfo>> errors = std::exchange(batch_errors, {});
    for (const auto &[file, error] : errors)
        Q_EMIT reload_failed(file, error);
    // The settings and the list the batch was started with, even if the dialog was filled again
    // while it ran.
    Q_EMIT preview_done(batch_file_set, batch_reload_list, tables);
    // A dialog that was filled again during the batch stays open, as it now shows the newer files.
    if (batch_generation == fill_generation)
        close();
}

} // namespace sheetfold
