#pragma once

// Compares a workbook as our readers deliver it with the reference dump of the same
// file in the shared corpus (cells as [row, col, kind, value], see the corpus README).

#include "core/read/cell_value.h"
#include "core/error_info.h"
#include "core/read/workbook_reader.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QString>
#include <QStringList>

#include <cmath>
#include <functional>

namespace corpus
{

inline QString corpus_dir()
{
    return QStringLiteral(SF_CORPUS_DIR);
}

// Files under files/ whose name ends in one of the suffixes, relative to files/.
inline QStringList files_with(const QStringList &suffixes)
{
    QStringList out;
    const QString root = corpus_dir() + QStringLiteral("/files");
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
    {
        const QString p = it.next();
        for (const QString &s : suffixes)
            if (p.endsWith(s, Qt::CaseInsensitive))
            {
                out << QDir(root).relativeFilePath(p);
                break;
            }
    }
    out.sort();
    return out;
}

inline QJsonObject reference(const QString &rel)
{
    QFile f(corpus_dir() + QStringLiteral("/ref/") + rel + QStringLiteral(".json"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

inline QString iso_of(const sheetfold::CellValue &v)
{
    // date_time_text gives "YYYY-MM-DD hh:mm:ss[.ffffff]".
    QString t = v.to_text();
    t.replace(10, 1, QLatin1Char('T'));
    return t;
}

// One reference cell against ours; empty when they agree, else a description.
inline QString compare_cell(const QJsonArray &ref, const sheetfold::CellValue &ours)
{
    using K = sheetfold::CellValue::Kind;
    const QString kind = ref.at(2).toString();
    const QJsonValue val = ref.at(3);
    bool ok = false;
    if (kind == QLatin1String("text"))
        ok = ours.kind() == K::Text && ours.text_value() == val.toString();
    else if (kind == QLatin1String("int"))
        ok = (ours.kind() == K::Int && static_cast<double>(ours.int_value()) == val.toDouble()) ||
             (ours.kind() == K::Float && ours.float_value() == val.toDouble());
    else if (kind == QLatin1String("float"))
    {
        const double want = val.toDouble();
        const double got = ours.kind() == K::Float ? ours.float_value()
                           : ours.kind() == K::Int ? static_cast<double>(ours.int_value())
                                                   : std::nan("");
        ok = got == want || std::fabs(got - want) <= 1e-12 * std::fabs(want);
    }
    else if (kind == QLatin1String("bool"))
        ok = ours.kind() == K::Bool && ours.bool_value() == val.toBool();
    else if (kind == QLatin1String("error"))
        ok = ours.kind() == K::Error && ours.text_value() == val.toString();
    else if (kind == QLatin1String("date"))
        ok = ours.kind() == K::DateTime && iso_of(ours) == val.toString() + QStringLiteral("T00:00:00");
    else if (kind == QLatin1String("datetime"))
        ok = ours.kind() == K::DateTime && iso_of(ours) == val.toString();
    else if (kind == QLatin1String("time"))
        ok = ours.kind() == K::Time && ours.to_text() == val.toString();
    else if (kind == QLatin1String("other") && val.toString().startsWith(QLatin1String("duration:")))
        ok = ours.kind() == K::Duration && std::llround(val.toString().mid(9).toDouble() * 1000) == ours.usecs() / 1000;
    if (ok)
        return {};
    return QStringLiteral("[%1,%2] want %3 %4, got kind %5 %6")
        .arg(ref.at(0).toInt())
        .arg(ref.at(1).toInt())
        .arg(kind, val.isString() ? val.toString() : QString::number(val.toDouble(), 'g', 17))
        .arg(static_cast<int>(ours.kind()))
        .arg(ours.to_text());
}

struct Options
{
    bool compare_names = true;
    // Differences that start with one of these are deliberate (see the test's list).
    QStringList allowed;
};

// Differences between a workbook and its reference (at most a few cell messages).
inline QStringList compare_workbook(const sheetfold::Workbook &wb, const QJsonObject &ref, const Options &opt = {})
{
    QStringList diffs;
    auto allowed = [&](const QString &d) {
        for (const QString &a : opt.allowed)
            if (d.startsWith(a))
                return true;
        return false;
    };
    const QJsonArray sheets = ref.value(QStringLiteral("sheets")).toArray();
    if (sheets.size() != static_cast<qsizetype>(wb.size()))
        return {QStringLiteral("sheet count %1, reference %2").arg(wb.size()).arg(sheets.size())};
    for (qsizetype i = 0; i < sheets.size(); ++i)
    {
        const QJsonObject rs = sheets.at(i).toObject();
        const sheetfold::SheetData &s = wb[static_cast<std::size_t>(i)];
        if (opt.compare_names && rs.value(QStringLiteral("name")).toString() != s.name)
            diffs << QStringLiteral("sheet %1 named %2, reference %3")
                         .arg(i)
                         .arg(s.name, rs.value(QStringLiteral("name")).toString());
        if (rs.value(QStringLiteral("state")).toString() != s.state)
            diffs << QStringLiteral("sheet %1 state %2, reference %3")
                         .arg(s.name, s.state, rs.value(QStringLiteral("state")).toString());
        // Sheet types: the references name some kinds differently ("macro", "dialog").
        QString rtype = rs.value(QStringLiteral("type")).toString();
        if (rtype == QLatin1String("macro"))
            rtype = QStringLiteral("macrosheet");
        else if (rtype == QLatin1String("dialog"))
            rtype = QStringLiteral("dialogsheet");
        if (rtype != s.type && !(rtype == QLatin1String("worksheet") &&
                                 (s.type == QLatin1String("macrosheet") || s.type == QLatin1String("dialogsheet"))))
            diffs << QStringLiteral("sheet %1 type %2, reference %3").arg(s.name, s.type, rtype);
        // The grid reaches the last non-empty cell of the reference.
        qsizetype rows = 0, cols = 0, cells = 0;
        int shown = 0;
        for (const QJsonValue &cv : rs.value(QStringLiteral("cells")).toArray())
        {
            const QJsonArray c = cv.toArray();
            if (c.at(2).toString() == QLatin1String("text") && c.at(3).toString().isEmpty())
                continue;
            const int r = c.at(0).toInt(), col = c.at(1).toInt();
            rows = std::max<qsizetype>(rows, r + 1);
            cols = std::max<qsizetype>(cols, col + 1);
            ++cells;
            const sheetfold::CellValue none;
            const sheetfold::CellValue &ours = r < s.table.rows() && col < s.table.cols() ? s.table.at(r, col) : none;
            const QString d = compare_cell(c, ours);
            if (!d.isEmpty() && !allowed(s.name + QStringLiteral(": ") + d) && shown++ < 5)
                diffs << s.name + QStringLiteral(": ") + d;
        }
        // A long sheet's dump lists only its first cells and gives the counts.
        const qsizetype listed = rs.value(QStringLiteral("cells")).toArray().size();
        if (rs.value(QStringLiteral("ncells")).toInt() > listed)
        {
            rows = rs.value(QStringLiteral("nrows")).toInt();
            cols = rs.value(QStringLiteral("ncols")).toInt();
            cells = rs.value(QStringLiteral("ncells")).toInt();
        }
        if (s.table.rows() != rows || s.table.cols() != cols)
            diffs << QStringLiteral("sheet %1 is %2x%3, reference cells reach %4x%5")
                         .arg(s.name)
                         .arg(s.table.rows())
                         .arg(s.table.cols())
                         .arg(rows)
                         .arg(cols);
        qsizetype ours_filled = 0;
        for (const sheetfold::CellValue &c : s.table.cells())
            ours_filled += !c.is_empty_text();
        if (ours_filled != cells)
            diffs << QStringLiteral("sheet %1 has %2 non-empty cells, reference %3")
                         .arg(s.name)
                         .arg(ours_filled)
                         .arg(cells);
    }
    return diffs;
}

// A deliberate difference of one corpus file from its reference dump, with the reason.
struct Exception
{
    QString reason;
    bool refused = false;      // we refuse the file (the reference reads it)
    bool compare_names = true; // the sheet names are compared
    QStringList allowed;       // differences starting so are expected
};

// Reads one corpus file with `read` and checks it against its reference dump: a file no
// reference reader opens must fail with a message, any other must read as the dump says,
// but for the differences the exception allows. For a data-driven test function.
inline void check_file(const QString &file, const std::function<sheetfold::Workbook(const QByteArray &)> &read,
                       const Exception &exception)
{
    QFile f(corpus_dir() + QStringLiteral("/files/") + file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    const QJsonObject ref = reference(file);
    const bool readable = ref.value(QStringLiteral("status")).toString() == QLatin1String("ok");
    sheetfold::Workbook wb;
    QString error;
    try
    {
        wb = read(bytes);
    }
    catch (const sheetfold::SheetfoldError &e)
    {
        error = e.info().message;
        QVERIFY2(!error.isEmpty(), "an error without a message");
    }
    if (exception.refused)
    {
        QVERIFY2(!error.isEmpty(), "expected to be refused");
        return;
    }
    if (!readable)
    {
        QVERIFY2(!error.isEmpty(), "no reference reader opens this file, yet it loaded");
        return;
    }
    QVERIFY2(error.isEmpty(), qPrintable(error));
    Options opt;
    opt.compare_names = exception.compare_names;
    opt.allowed = exception.allowed;
    const QStringList diffs = compare_workbook(wb, ref, opt);
    QVERIFY2(diffs.isEmpty(), qPrintable(diffs.join(QLatin1Char('\n'))));
}

} // namespace corpus
