// The header preview model: the common word's acceptance and refusals over the whole
// preview, the cells' display, band and icons, and the preview's copy of a sheet.
#include "core/signals_manager.h"
#include "gui/widgets/gui_utility.h"
#include "gui/workflow/header_model.h"
#include "text_grid.h"

#include <QAbstractItemModelTester>
#include <QColor>
#include <QIcon>
#include <QSignalSpy>
#include <QtTest>

using namespace sheetfold;
using sheetfold::testing::grid;
using namespace Qt::StringLiterals;

namespace
{

// "key" or "excl" for the icon a cell shows, "" for none.
QString icon_of(const HeaderModel &model, int row, int col)
{
    // The tests' only way to see an icon is the decoration role, so a cell without one must return
    // an invalid variant here and not an empty icon.
    const QVariant v = model.data(model.index(row, col), Qt::DecorationRole);
    if (!v.isValid())
        return {};
    // Told apart by what they draw.
    const QImage shown = v.value<QIcon>().pixmap(16, 16).toImage();
    // Both sides are rendered at 16 by 16, because two images compare equal only when size and
    // pixels agree.
    if (shown == QIcon(set_svg_icon(QStringLiteral("icon_key.svg"))).pixmap(16, 16).toImage())
        return QStringLiteral("key");
    if (shown == QIcon(set_svg_icon(QStringLiteral("icon_exclamation_mark.svg"))).pixmap(16, 16).toImage())
        return QStringLiteral("excl");
    // No data row expects this value, so a cell that draws a third picture fails the comparison
    // with its position.
    return QStringLiteral("other");
}

// Every icon of the preview as "row,col:kind", row by row.
QStringList icons(const HeaderModel &model)
{
    // Walks the model by its own row and column counts, so an icon on a cell no test thought of
    // also turns up in the list.
    QStringList out;
    for (int r = 0; r < model.rowCount(); ++r)
        for (int c = 0; c < model.columnCount(); ++c)
            if (const QString kind = icon_of(model, r, c); !kind.isEmpty())
                out << QStringLiteral("%1,%2:%3").arg(r).arg(c).arg(kind);
    return out;
}
} // namespace

// Each private slot runs as a test of its own, and common_word_data feeds common_word one row at a
// time. The tests build their own models, so no band or word carries over from one to the next.
class TestHeaderModel : public QObject
{
    Q_OBJECT

  private Q_SLOTS:
    // Runs before the tests, as the icons are looked up by file name when cells are drawn and
    // compared.
    void initTestCase() { init_resources(); }

    void common_word_data()
    {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<int>("head_start");
        QTest::addColumn<int>("head_end");
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("outcome"); // what the check reports: "row n", the refusal, or nothing
        QTest::addColumn<QStringList>("icons");

        // "Region" stands in column 0 of rows 2 and 4, so the band's end decides whether it is
        // unique. A leading "#" makes a number cell, as in "#10".
        const QStringList report{u"Report,,"_s, u",,"_s, u"Region,Sales,A|B"_s, u"East,#10,"_s, u"Region,x,"_s};
        QTest::newRow("one row of the band")
            << report << 2 << 3 << u"Sales"_s << u"row 2"_s << QStringList{u"2,1:key"_s};
        // The band's end is inclusive: 2 to 4 takes in both "Region" rows, and both cells get the
        // exclamation mark.
        QTest::newRow("two rows of the band") << report << 2 << 4 << u"Region"_s << u"Not vertically unique."_s
                                              << QStringList{u"2,0:excl"_s, u"4,0:excl"_s};
        // Each text occurs once in the band, but on rows 0 and 2. The word has to point at a
        // single row, so this is refused just like a repeated text.
        QTest::newRow("two key texts on two band rows")
            << report << 0 << 3 << u"Report|Sales"_s << u"Not vertically unique."_s
            << QStringList{u"0,0:excl"_s, u"2,1:excl"_s};
        // The word exists in the sheet but not on rows 0 to 1. That is reported, unlike a word
        // found nowhere, and no cell is marked.
        QTest::newRow("only outside the band")
            << report << 0 << 1 << u"Region"_s << u"Must be within header."_s << QStringList{};
        // The second "Region" on row 4 lies below the band 2 to 3, so it neither spoils the match
        // nor gets an icon.
        QTest::newRow("in the band and outside it")
            << report << 2 << 3 << u"Region"_s << u"row 2"_s << QStringList{u"2,0:key"_s};
        QTest::newRow("two key texts on one row")
            << report << 1 << 3 << u"Region|Sales"_s << u"row 2"_s << QStringList{u"2,0:key"_s, u"2,1:key"_s};
        QTest::newRow("empty parts dropped")
            << report << 2 << 2 << u"|Sales||"_s << u"row 2"_s << QStringList{u"2,1:key"_s};
        // A cell holding "A|B" is shown as "A~B", and the word is compared with that shown form,
        // as "|" separates the parts of a word.
        QTest::newRow("a | cell matches its ~ form")
            << report << 2 << 2 << u"A~B"_s << u"row 2"_s << QStringList{u"2,2:key"_s};
        // The word becomes the parts "A" and "B", and no whole cell equals either, so there is no
        // report at all.
        QTest::newRow("a | in the word splits it") << report << 2 << 2 << u"A|B"_s << u""_s << QStringList{};
        QTest::newRow("case matters") << report << 0 << 4 << u"region"_s << u""_s << QStringList{};
        // Cell (3,1) is the number 10 and lies in the band, yet typing "10" finds nothing, because
        // only text cells are compared.
        QTest::newRow("a number cell never matches") << report << 0 << 4 << u"10"_s << u""_s << QStringList{};
        QTest::newRow("whole cells only") << report << 0 << 4 << u"Regio"_s << u""_s << QStringList{};
        QTest::newRow("empty word") << report << 0 << 4 << u""_s << u""_s << QStringList{};
        // Row 20 is far past the five rows of the table. The band may reach beyond the data, and
        // the rows that exist are still checked.
        QTest::newRow("band beyond the preview")
            << report << 3 << 20 << u"East"_s << u"row 3"_s << QStringList{u"3,0:key"_s};
        // The cell text keeps its trailing space, so the word matches only when the space is typed
        // too.
        const QStringList spaced{QStringLiteral("Region ,b")};
        QTest::newRow("trailing space not typed") << spaced << 0 << 2 << u"Region"_s << u""_s << QStringList{};
        QTest::newRow("trailing space typed")
            << spaced << 0 << 2 << u"Region "_s << u"row 0"_s << QStringList{u"0,0:key"_s};
        // Sixty commas put the text in column 60, counted from 0, to show that the check spans the
        // full width of the table.
        QStringList wide{QString(60, QLatin1Char(',')) + QStringLiteral("Region")};
        QTest::newRow("far right column") << wide << 0 << 0 << u"Region"_s << u"row 0"_s << QStringList{u"0,60:key"_s};
    }

    void common_word()
    {
        QFETCH(QStringList, rows);
        QFETCH(int, head_start);
        QFETCH(int, head_end);
        QFETCH(QString, word);
        QFETCH(QString, outcome);
        QFETCH(QStringList, icons);

        HeaderModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The spies are attached before the table is set, because set_table runs the check itself
        // and its report would otherwise be missed.
        QSignalSpy accepted(model.signals, &SignalsManager::send_common_word_signal);
        QSignalSpy refused(model.signals, &SignalsManager::send_common_word_error);
        model._head_start = head_start;
        model._head_end = head_end;
        model.common_word = word;
        model.set_table(grid(rows));

        QString got;
        // With no signal got stays empty, which is the expected outcome for a word found nowhere.
        // If both signals came, the refusal would win here and the count below would be 2 and
        // fail.
        if (!accepted.isEmpty())
        {
            got = QStringLiteral("row ") + QString::number(accepted.last().at(0).toInt());
            QCOMPARE(accepted.last().at(1).toString(), word); // the word as typed
        }
        if (!refused.isEmpty())
            got = refused.last().at(0).toString();
        QCOMPARE(got, outcome);
        QCOMPARE(accepted.size() + refused.size(), outcome.isEmpty() ? 0 : 1); // one report per check
        // The leading "::" reaches the helper function, since the fetched local variable of the
        // same name hides it.
        QCOMPARE(::icons(model), icons);

        // Drawing the cells reports nothing more.
        for (int r = 0; r < model.rowCount(); ++r)
            for (int c = 0; c < model.columnCount(); ++c)
                model.data(model.index(r, c), Qt::DecorationRole);
        QCOMPARE(accepted.size() + refused.size(), outcome.isEmpty() ? 0 : 1);
    }

    // Moving the band or changing the word checks again; a new table is checked on arrival.
    void checked_again_on_every_change()
    {
        HeaderModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy accepted(model.signals, &SignalsManager::send_common_word_signal);
        QSignalSpy refused(model.signals, &SignalsManager::send_common_word_error);
        model.common_word = QStringLiteral("Region");
        model.set_table(
            grid({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("Region")}));
        // Row 3 lies outside the band a new model starts with, so the first check refuses the
        // word.
        QCOMPARE(refused.size(), 1);
        QCOMPARE(refused.last().at(0).toString(), QStringLiteral("Must be within header."));

        // Created after the first table was set, so it counts only what refresh() emits.
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        // The band is a plain field, and writing it checks nothing. refresh() has to follow for
        // the new band to take effect.
        model._head_end = 3;
        model.refresh();
        QCOMPARE(changed.size(), 1);
        QCOMPARE(accepted.size(), 1);
        QCOMPARE(accepted.last().at(0).toInt(), 3);

        // The two cells are in different columns but also on different rows, and it is the row
        // that must be unique.
        model.set_table(grid({QStringLiteral("Region,x"), QStringLiteral("y,Region")}));
        QCOMPARE(refused.last().at(0).toString(), QStringLiteral("Not vertically unique."));
        QCOMPARE(model.rowCount(), 2);
        model.set_table(DataTable());
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.columnCount(), 0);
    }

    void cells_and_band()
    {
        HeaderModel model;
        model._head_start = 1;
        model._head_end = 2;
        model.set_table(
            grid({QStringLiteral("A|B|C,#7,"), QStringLiteral("x,,"), QStringLiteral("y,,"), QStringLiteral("z,,")}));
        QCOMPARE(model.data(model.index(0, 0)).toString(), QStringLiteral("A~B~C"));
        QCOMPARE(model.data(model.index(0, 1)).toString(), QStringLiteral("7"));
        QCOMPARE(model.data(model.index(0, 2)).toString(), QString());
        // Roles the model does not serve, such as editing, get an invalid variant.
        QCOMPARE(model.data(model.index(0, 0), Qt::EditRole), QVariant());
        for (int r = 0; r < 4; ++r)
        {
            const QVariant background = model.data(model.index(r, 1), Qt::BackgroundRole);
            // Rows 1 and 2 are the band with both ends included. Column 1 is empty on these rows,
            // so the shading does not depend on a cell having text.
            QCOMPARE(background.isValid(), r == 1 || r == 2);
            if (background.isValid())
                QCOMPARE(background.value<QColor>(), QColor(QStringLiteral("grey")));
        }
        // The headers count from 1, like the spin boxes.
        QCOMPARE(model.headerData(0, Qt::Vertical).toInt(), 1);
        QCOMPARE(model.headerData(2, Qt::Horizontal).toInt(), 3);
    }

    void preview_copy()
    {
        QStringList rows;
        // arg() replaces both "%1" marks, so row 10 reads "r10,~m,#10": a text, a missing cell and
        // a number.
        for (int r = 0; r < 60; ++r)
            rows << QStringLiteral("r%1,~m,#%1").arg(r);
        const DataTable sheet = grid(rows);
        const DataTable shown = preview_rows(sheet, 50);
        QCOMPARE(shown.rows(), 50);
        QCOMPARE(shown.cols(), 3);
        // The copy takes the first rows, so its last one is row 49 of the sheet, counted from 0.
        QCOMPARE(shown.at(49, 0).to_text(), QStringLiteral("r49"));
        QVERIFY(shown.at(10, 1).is_empty_text()); // missing shows as empty text
        QCOMPARE(shown.at(10, 2).int_value(), 10);
        QVERIFY(sheet.at(10, 1).is_missing()); // the sheet itself is untouched
        // The limit is a ceiling: a sheet of one row gives one row, without padding up to 50.
        QCOMPARE(preview_rows(grid({QStringLiteral("a,b")}), 50).rows(), 1);
    }
};

QTEST_MAIN(TestHeaderModel)
#include "test_header_model.moc"
