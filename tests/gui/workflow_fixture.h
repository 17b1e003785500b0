// Shared by the workflow tests: a home folder for the configuration, the dialog answers,
// and the fixture folder of workbooks (copied, with one workbook written at run time).
#pragma once

#include "client/config.h"
#include "core/read/data_table.h"
#include "core/write/output_writer.h"
#include "gui/widgets/activity_log.h"
#include "gui/widgets/dialogs_seam.h"
#include "gui/widgets/gui_utility.h"

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QtTest>

namespace workflow_test
{

using namespace sheetfold;

struct Box
{
    QString title;
    QString text;
};

// Answers every message box from a queue of buttons, with OK once it is empty (recording each
// box), and every file chooser from a queue of answers; with that queue empty a chooser counts
// as cancelled.
struct Dialogs
{
    QList<Box> boxes;
    QList<int> box_answers;
    QList<DialogSeam::FileRequest> requests;
    QList<DialogSeam::FileAnswer> answers;

    void install()
    {
        DialogSeam::message_box = [this](QMessageBox &box) -> std::optional<int> {
            boxes << Box{box.windowTitle(), box.text()};
            return box_answers.isEmpty() ? int(QMessageBox::Ok) : box_answers.takeFirst();
        };
        DialogSeam::file_dialog = [this](const DialogSeam::FileRequest &request) {
            requests << request;
            return answers.isEmpty() ? DialogSeam::FileAnswer{} : answers.takeFirst();
        };
    }
    static void uninstall()
    {
        DialogSeam::message_box = nullptr;
        DialogSeam::file_dialog = nullptr;
    }
    void clear()
    {
        boxes.clear();
        box_answers.clear();
        requests.clear();
        answers.clear();
    }
    void answer(const QString &path, const QString &filter = QString())
    {
        answers << DialogSeam::FileAnswer{path.isEmpty() ? QStringList() : QStringList{path}, filter};
    }
};

// Points HOME at `home` before the configuration is first made, and loads the resources. The
// account service is a loopback port where nothing listens, so the statistics of a saved run
// are queued and never leave the machine.
inline void use_home(const QTemporaryDir &home)
{
    qputenv("HOME", QFile::encodeName(home.path()));
    const QString settings = QDir(home.path()).filePath(QStringLiteral("sheetfold.ini"));
    QFile f(settings);
    if (f.open(QIODevice::WriteOnly))
        f.write("APP_DOMAIN=http://127.0.0.1:1\n");
    f.close();
    qputenv("SHEETFOLD_SETTINGS", QFile::encodeName(settings));
    init_resources();
}

inline QByteArray read_all(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Entries in the activity log so far.
inline int log_entries()
{
    return int(read_all(activity_log_path(CONF().APP_FOLDER)).count("<h4"));
}

inline DataTable text_row_table(const QStringList &header, const QList<std::vector<CellValue>> &rows)
{
    DataTable t(0, header.size());
    t.set_col_labels(Labels::texts(header));
    std::int64_t r = 0;
    for (const auto &row : rows)
        t.append_row(row, r++);
    return t;
}

// Copies tests/data/workflow into `dest` and writes 2024/south.xlsx there: a workbook laid out
// like the CSV files (a title row, a two-row header with Region, a data row of numbers).
inline bool make_fixture_folder(const QString &dest)
{
    const QDir source(QStringLiteral(SF_TEST_DATA_DIR "/workflow"));
    for (const QString &name : source.entryList(QDir::Files))
        if (!QFile::copy(source.filePath(name), QDir(dest).filePath(name)))
            return false;
    if (!QDir(dest).mkpath(QStringLiteral("2024")))
        return false;
    // The writer puts the column labels in the first row.
    const DataTable south = text_row_table(
        {QStringLiteral("Sales report"), QString(), QString()},
        {{CellValue::text(QStringLiteral("Region")), CellValue::text(QStringLiteral("Sales")),
          CellValue::text(QStringLiteral("Sales"))},
         {CellValue::text(QString()), CellValue::text(QStringLiteral("Q1")), CellValue::text(QStringLiteral("Q2"))},
         {CellValue::text(QStringLiteral("South")), CellValue::integer(12), CellValue::number(3.5)}});
    write_xlsx(south, QDir(dest).filePath(QStringLiteral("2024/south.xlsx")));
    return QFile::exists(QDir(dest).filePath(QStringLiteral("2024/south.xlsx")));
}

} // namespace workflow_test
