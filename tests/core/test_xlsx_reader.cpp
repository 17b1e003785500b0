/*
 * Tests for reading .xlsx workbooks: cell values, workbook structure, zip variants, encodings,
 * refusals and a shared corpus. The fixture code zips XML snippets into a workbook in memory,
 * load() passes the bytes to read_ooxml, and the result is flattened to strings such as
 * "0,0=int:5" that a failed comparison can print. Refusal tests go through error_of(), which turns
 * the thrown SheetfoldError into its message. Several refusals are made by patching bytes of an
 * intact zip at fixed header offsets, so they rely on the layout the fixture writes.
 */
#include "core/error_info.h"
#include "ooxml_corpus.h"
#include "ooxml_fixture.h"
#include "core/read/workbook_reader.h"

#include <QFile>
#include <QTest>

using namespace sheetfold;

namespace
{

// QByteArray holds char while the reader takes unsigned bytes, hence the cast. Just the refusal
// and zip bomb tests pass limits of their own, by way of error_of().
Workbook load(const QByteArray &bytes, const ReadLimits &limits = {})
{
    return read_ooxml(reinterpret_cast<const std::uint8_t *>(bytes.constData()), static_cast<std::size_t>(bytes.size()),
                      limits);
}

// "kind:text" of a cell, the way the tables below spell expectations.
QString repr(const CellValue &v)
{
    // The position in this array is the numeric value of kind(), so both have to keep the same
    // order and length.
    static const char *names[] = {"empty", "text",     "int",  "float",   "datetime",
                                  "time",  "duration", "bool", "missing", "error"};
    return QString::fromLatin1(names[static_cast<int>(v.kind())]) + QLatin1Char(':') + v.to_text();
}

// Every non-empty cell as "r,c=kind:text", row by row.
QStringList cells_of(const DataTable &t)
{
    // Because blanks are left out, a table padded too far would still match here; cells()
    // therefore compares the shape as well.
    QStringList out;
    for (qsizetype r = 0; r < t.rows(); ++r)
        for (qsizetype c = 0; c < t.cols(); ++c)
            if (!t.at(r, c).is_empty_text())
                out << QStringLiteral("%1,%2=").arg(r).arg(c) + repr(t.at(r, c));
    return out;
}

// Expectations are written as UTF-8 byte strings; decoding them here lets non-ASCII text such as
// "中文" compare equal to the QStrings of the reader.
QStringList to_strings(const QList<QByteArray> &items)
{
    QStringList out;
    for (const QByteArray &i : items)
        out << QString::fromUtf8(i);
    return out;
}

QString error_of(const QByteArray &bytes, const ReadLimits &limits = {})
{
    // SheetfoldError is the one type caught: another exception escapes and fails the test, so a
    // refusal has to arrive as the reader's own error type.
    try
    {
        load(bytes, limits);
    }
    catch (const SheetfoldError &e)
    {
        return e.info().message;
    }
    return QStringLiteral("<no error>");
}

// A cell's s attribute is an index into cellXfs: 0 General, 1 built-in date 14, 2 date with time,
// 3 elapsed hours, 4 a number followed by a quoted "d", 5 built-in time 20, 6 mm:ss. Two entries
// are there to be ignored. The xf in cellStyleXfs would shift the indexes by one if it were
// counted, and the numFmt inside dxfs would turn format 14 into a plain number if it were taken as
// a definition.
const QByteArray STYLES =
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<numFmts count=\"4\"><numFmt numFmtId=\"164\" formatCode=\"yyyy\\-mm\\-dd hh:mm\"/>"
    "<numFmt numFmtId=\"165\" formatCode=\"[h]:mm:ss\"/><numFmt numFmtId=\"166\" formatCode=\"0.00&quot;d&quot;\"/>"
    "<numFmt numFmtId=\"167\" formatCode=\"mm:ss\"/></numFmts>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"14\"/></cellStyleXfs>"
    "<cellXfs count=\"7\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/><xf numFmtId=\"165\"/>"
    "<xf numFmtId=\"166\"/><xf numFmtId=\"20\"/><xf numFmtId=\"167\"/></cellXfs>"
    "<dxfs><dxf><numFmt numFmtId=\"14\" formatCode=\"0\"/></dxf></dxfs></styleSheet>";

} // namespace

// Qt Test runs the private slots as tests and calls a slot named X_data first to fill the table
// for X. QFETCH looks columns up by name and type, so the names in addColumn and QFETCH must stay
// in step.
class TestXlsxReader : public QObject
{
    Q_OBJECT

  private Q_SLOTS:
    void cells_data();
    void cells();
    void workbook_structure();
    void zip_layouts_data();
    void zip_layouts();
    void shared_strings_are_stored_once();
    void large_sheet_streams_across_chunks();
    void other_encodings();
    void refused_data();
    void refused();
    void zip_bombs();
    void corpus_data();
    void corpus();
};

void TestXlsxReader::cells_data()
{
    QTest::addColumn<QByteArray>("sheet_data");
    QTest::addColumn<QList<QByteArray>>("strings");
    QTest::addColumn<QByteArray>("workbook_pr");
    QTest::addColumn<QList<QByteArray>>("expected");
    QTest::addColumn<QByteArray>("shape");

    const QList<QByteArray> none;
    // The kind follows the value, not the spelling: 1E3 gives int:1000 and -0 gives int:0.
    // 12345678901234567890 is beyond a signed 64-bit integer (about 9.2e18) and becomes a float
    // with rounded digits. White space around -7 is dropped.
    QTest::newRow("numbers") << QByteArray("<row r=\"1\"><c r=\"A1\"><v>5</v></c><c r=\"B1\"><v>2.5</v></c>"
                                           "<c r=\"C1\" t=\"n\"><v>1E3</v></c><c r=\"D1\"><v>-0</v></c>"
                                           "<c r=\"E1\"><v>12345678901234567890</v></c><c r=\"F1\"><v> -7 </v></c>"
                                           "<c r=\"G1\"><v>1.5e-05</v></c></row>")
                             << none << QByteArray() << QList<QByteArray>{"0,0=int:5",
                                                                          "0,1=float:2.5",
                                                                          "0,2=int:1000",
                                                                          "0,3=int:0",
                                                                          "0,4=float:1.2345678901234567e+19",
                                                                          "0,5=int:-7",
                                                                          "0,6=float:1.5e-05"}
                             << QByteArray("1x7");
    // Runs of rich text are joined, while phonetic text in rPh is left out, so "RU" and "PH" do
    // not appear. The unused empty entry at index 3 must still hold its place, or index 4 would
    // miss its string. Escapes are decoded in one pass: _x005F_ becomes an underscore, and the
    // x0041_ after it stays as text instead of turning into "A".
    QTest::newRow("shared, inline and rich strings")
        << QByteArray(
               "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
               "<c r=\"C1\" t=\"s\"><v>2</v></c><c r=\"D1\" t=\"s\"><v>4</v></c></row>"
               "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>in</t></is></c>"
               "<c r=\"B2\" t=\"inlineStr\"><is><r><rPr><b/></rPr><t>a</t></r><r><t xml:space=\"preserve\"> b</t></r>"
               "<rPh sb=\"0\" eb=\"1\"><t>PH</t></rPh></is></c>"
               "<c r=\"C2\" t=\"inlineStr\"><is><t>x_x0041_y_x005F_x0041_</t></is></c></row>")
        << QList<QByteArray>{"plain", "<r><rPr><b/></rPr><t>bo</t></r><r><t xml:space=\"preserve\"> ld</t></r>",
                             "<t>ruby</t><rPh sb=\"0\" eb=\"1\"><t>RU</t></rPh><phoneticPr fontId=\"1\"/>", "<t/>",
                             "A&amp;B &lt;&#x4E2D;&#25991;&gt; _x000D_"}
        << QByteArray()
        << QList<QByteArray>{"0,0=text:plain", "0,1=text:bo ld", "0,2=text:ruby",      "0,3=text:A&B <中文> \r",
                             "1,0=text:in",    "1,1=text:a b",   "1,2=text:xAy_x0041_"}
        << QByteArray("2x4");
    // For formulas the stored result counts: 1+1 yields int:2 from its v element. F1 has a formula
    // without a result and H1 a shared string without an index; both stay empty, and H1 does not
    // widen the table beyond seven columns.
    QTest::newRow("booleans, errors, formulas")
        << QByteArray("<row r=\"1\"><c r=\"A1\" t=\"b\"><v>1</v></c><c r=\"B1\" t=\"b\"><v>0</v></c>"
                      "<c r=\"C1\" t=\"e\"><v>#N/A</v></c><c r=\"D1\"><f>1+1</f><v>2</v></c>"
                      "<c r=\"E1\" t=\"str\"><f>\"a\"&amp;\"b\"</f><v>ab</v></c><c r=\"F1\"><f>NOW()</f></c>"
                      "<c r=\"G1\" t=\"e\"><f>1/0</f><v>#DIV/0!</v></c><c r=\"H1\" t=\"s\"/></row>")
        << none << QByteArray() << QList<QByteArray>{"0,0=bool:True", "0,1=bool:False", "0,2=error:#N/A",
                                                     "0,3=int:2",     "0,4=text:ab",    "0,6=error:#DIV/0!"}
        << QByteArray("1x7");
    // A missing r means one past the previous position. The second row becomes row 2, the cell
    // after C2 becomes D2, and the row after r="5" becomes row 6. There the empty c element still
    // uses up column A, so 6 lands in column B.
    QTest::newRow("cells and rows without r")
        << QByteArray("<row><c><v>1</v></c><c><v>2</v></c></row><row><c r=\"C2\"><v>3</v></c><c><v>4</v></c></row>"
                      "<row r=\"5\"><c><v>5</v></c></row><row><c/><c><v>6</v></c></row>")
        << none << QByteArray()
        << QList<QByteArray>{"0,0=int:1", "0,1=int:2", "1,2=int:3", "1,3=int:4", "4,0=int:5", "5,1=int:6"}
        << QByteArray("6x4");
    // The table starts at A1 whatever the first filled cell is, so C5 gives 5 rows by 3 columns.
    // The styled blank in A9 and the empty string in Z9 do not extend it. "N/A" typed as text
    // stays text and is not taken for an error.
    QTest::newRow("first value at C5, declared dimension ignored")
        << QByteArray("<row r=\"5\"><c r=\"C5\" t=\"inlineStr\"><is><t>N/A</t></is></c></row>"
                      "<row r=\"9\"><c r=\"A9\" s=\"0\"/><c r=\"Z9\" t=\"s\"><v>0</v></c></row>")
        << QList<QByteArray>{"<t/>"} << QByteArray() << QList<QByteArray>{"4,2=text:N/A"} << QByteArray("5x3");
    // XML turns \r\n and a lone \r into \n, but a carriage return written as &#13; survives.
    // Spaces are kept even without xml:space, also in a t="str" value. Inside CDATA, &amp; is
    // plain text and is not decoded.
    QTest::newRow("white space kept, line ends normalised")
        << QByteArray("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>  two  </t></is></c>"
                      "<c r=\"B1\" t=\"inlineStr\"><is><t xml:space=\"preserve\">\ta\r\nb\rc&#13;</t></is></c>"
                      "<c r=\"C1\" t=\"str\"><v> s </v></c><c r=\"D1\" "
                      "t=\"inlineStr\"><is><t><![CDATA[<x>&amp;]]></t></is></c>"
                      "</row>")
        << none << QByteArray()
        << QList<QByteArray>{"0,0=text:  two  ", "0,1=text:\ta\nb\nc\r", "0,2=text: s ", "0,3=text:<x>&amp;"}
        << QByteArray("1x4");
    // Serial 60 is the 29 February 1900 that did not exist, so 59 and 61 are neighbouring real
    // days. Under a date or time format a value below 1 is a time of day and a larger one a date
    // with time, as 1.5 shows. 0.000011574 * 86400 is just under one second and is rounded to
    // 00:00:01. 2958465 is 9999-12-31, so one more gives #VALUE!, as does a duration of minus 200
    // million days. The unknown style 99 leaves 7 a number, and the quoted "d" of style 4 does not
    // make 3 a date.
    QTest::newRow("dates, times and durations")
        << QByteArray("<row r=\"1\"><c r=\"A1\" s=\"1\"><v>44197</v></c><c r=\"B1\" s=\"2\"><v>44197.75</v></c>"
                      "<c r=\"C1\" s=\"3\"><v>1.25</v></c><c r=\"D1\" s=\"4\"><v>3</v></c>"
                      "<c r=\"E1\" s=\"5\"><v>0.5</v></c><c r=\"F1\" s=\"1\"><v>0.25</v></c>"
                      "<c r=\"G1\" s=\"6\"><v>0.000011574</v></c><c r=\"H1\" s=\"1\"><v>59</v></c>"
                      "<c r=\"I1\" s=\"1\"><v>61</v></c><c r=\"J1\" s=\"5\"><v>1.5</v></c>"
                      "<c r=\"K1\" s=\"1\"><v>2958466</v></c><c r=\"L1\" s=\"99\"><v>7</v></c>"
                      "<c r=\"M1\" t=\"d\"><v>2021-03-04T05:06:07.5</v></c><c r=\"N1\" s=\"3\"><v>-2e8</v></c>"
                      "</row>")
        << none << QByteArray()
        << QList<QByteArray>{"0,0=datetime:2021-01-01 00:00:00",
                             "0,1=datetime:2021-01-01 18:00:00",
                             "0,2=duration:1 day, 6:00:00",
                             "0,3=int:3",
                             "0,4=time:12:00:00",
                             "0,5=time:06:00:00",
                             "0,6=time:00:00:01",
                             "0,7=datetime:1900-02-28 00:00:00",
                             "0,8=datetime:1900-03-01 00:00:00",
                             "0,9=datetime:1900-01-01 12:00:00",
                             "0,10=error:#VALUE!",
                             "0,11=int:7",
                             "0,12=datetime:2021-03-04 05:06:07.500000",
                             "0,13=error:#VALUE!"}
        << QByteArray("1x14");
    // The two systems lie 1462 days apart: 42735 + 1462 = 44197, the serial used for 2021-01-01 in
    // the 1900 system above.
    QTest::newRow("1904 date system")
        << QByteArray("<row r=\"1\"><c r=\"A1\" s=\"1\"><v>0</v></c><c r=\"B1\" s=\"1\"><v>1</v></c>"
                      "<c r=\"C1\" s=\"1\"><v>42735</v></c></row>")
        << none << QByteArray("<workbookPr date1904=\"true\"/>")
        << QList<QByteArray>{"0,0=time:00:00:00", "0,1=datetime:1904-01-02 00:00:00",
                             "0,2=datetime:2021-01-01 00:00:00"}
        << QByteArray("1x3");
    // This row supplies a whole worksheet document instead of bare rows. Its dimension claims the
    // largest possible sheet, yet the shape comes from the cells found, 1x3; believing the claim
    // would run into the size cap. The comment inside C1 must not disturb its value.
    QTest::newRow("namespace prefixes")
        << QByteArray(
               "<?xml version=\"1.0\"?><x:worksheet xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/"
               "2006/main\"><x:dimension ref=\"A1:XFD1048576\"/><x:sheetData><x:row r=\"1\"><x:c r=\"B1\" t=\"s\">"
               "<x:v>0</x:v></x:c><x:c r=\"C1\"><!-- note --><x:v>9</x:v></x:c></x:row></x:sheetData></x:worksheet>")
        << QList<QByteArray>{"p"} << QByteArray() << QList<QByteArray>{"0,1=text:p", "0,2=int:9"} << QByteArray("1x3");
    // A cell with a style but no value does not count as content, so not even the two rows above
    // it remain.
    QTest::newRow("empty sheet") << QByteArray("<row r=\"3\"><c r=\"B3\" s=\"1\"/></row>") << none << QByteArray()
                                 << QList<QByteArray>{} << QByteArray("0x0");
}

void TestXlsxReader::cells()
{
    QFETCH(QByteArray, sheet_data);
    QFETCH(QList<QByteArray>, strings);
    QFETCH(QByteArray, workbook_pr);
    QFETCH(QList<QByteArray>, expected);
    QFETCH(QByteArray, shape);
    // Most rows have no shared strings and pass an empty array in place of a table. STYLES is used
    // for every row, so an s attribute means the same format throughout.
    const Workbook wb = load(fixture::make_xlsx(
        {{"Data", sheet_data}}, strings.isEmpty() ? QByteArray() : fixture::sst(strings), STYLES, workbook_pr));
    QCOMPARE(wb.size(), 1u);
    const DataTable &t = wb[0].table;
    QCOMPARE(cells_of(t), to_strings(expected));
    QCOMPARE(QStringLiteral("%1x%2").arg(t.rows()).arg(t.cols()), QString::fromLatin1(shape));
    // Every row is padded to the full width with empty text.
    QCOMPARE(t.cells().size(), static_cast<std::size_t>(t.rows() * t.cols()));
}

void TestXlsxReader::workbook_structure()
{
    // Sheets in workbook order (not part order), hidden ones too; relationship targets
    // relative with "..", absolute, differing in case; a chart sheet without cells.
    const QByteArray ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    // The three sheets differ in the value of A1, so the comparison at the end shows which part
    // was read for which sheet.
    const QByteArray one = fixture::worksheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>");
    const QByteArray two = fixture::worksheet("<row r=\"1\"><c r=\"A1\"><v>2</v></c></row>");
    const QByteArray three = fixture::worksheet("<row r=\"1\"><c r=\"A1\"><v>3</v></c></row>");
    // The workbook lies in book/ and not in the usual xl/, so it can be found only through the
    // package relationship. Targets are resolved against that folder: "../parts/One.XML" leads to
    // parts/one.xml despite the different case, "/parts/two.xml" starts at the root, and "%20" in
    // the last one stands for the space in "three x.xml". The sheetId values run 9, 2, 3, 1, so
    // sorting by them would change the order. The external hyperlink belongs to no sheet and must
    // do no harm.
    const QByteArray bytes = fixture::zip({
        {"_rels/.rels", "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                        "<Relationship Id=\"r\" Type=\"" +
                            ns + "/officeDocument\" Target=\"/book/main.xml\"/></Relationships>"},
        {"book/main.xml", "<workbook xmlns:r=\"" + ns +
                              "\"><sheets>"
                              "<sheet name=\"Zeta\" sheetId=\"9\" r:id=\"a\"/>"
                              "<sheet name=\"Hidden &amp; more\" sheetId=\"2\" state=\"hidden\" r:id=\"b\"/>"
                              "<sheet name=\"Chart\" sheetId=\"3\" r:id=\"c\"/>"
                              "<sheet name=\"中文\" sheetId=\"1\" state=\"veryHidden\" r:id=\"d\"/>"
                              "</sheets></workbook>"},
        {"book/_rels/main.xml.rels",
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"a\" Type=\"" +
             ns +
             "/worksheet\" Target=\"../parts/One.XML\"/>"
             "<Relationship Id=\"b\" Type=\"" +
             ns +
             "/worksheet\" Target=\"/parts/two.xml\"/>"
             "<Relationship Id=\"c\" Type=\"" +
             ns +
             "/chartsheet\" Target=\"charts/c.xml\"/>"
             "<Relationship Id=\"d\" Type=\"" +
             ns +
             "/worksheet\" Target=\"./sub/three%20x.xml\"/>"
             "<Relationship Id=\"e\" Type=\"" +
             ns +
             "/hyperlink\" Target=\"http://example.com/\" TargetMode=\"External\"/>"
             "</Relationships>"},
        {"parts/one.xml", one},
        {"parts/two.xml", two, false},
        {"book/charts/c.xml", "<chartsheet/>"},
        {"book/sub/three x.xml", three},
    });
    const Workbook wb = load(bytes);
    // Four entries, not three: the chart sheet stays in the list with an empty table, so that
    // sheet positions agree with the workbook.
    QCOMPARE(wb.size(), 4u);
    QStringList seen;
    // One line per sheet with name, type, state, row count and cells, so a single comparison
    // covers everything and a failure shows it at once.
    for (const SheetData &s : wb)
        seen << s.name + QLatin1Char('|') + s.type + QLatin1Char('|') + s.state + QLatin1Char('|') +
                    QString::number(s.table.rows()) + QLatin1Char('|') + cells_of(s.table).join(QLatin1Char(' '));
    QCOMPARE(seen, to_strings({"Zeta|worksheet|visible|1|0,0=int:1", "Hidden & more|worksheet|hidden|1|0,0=int:2",
                               "Chart|chartsheet|visible|0|", "中文|worksheet|veryHidden|1|0,0=int:3"}));
}

void TestXlsxReader::zip_layouts_data()
{
    // These variants change the container and not the content, so zip_layouts() expects the same
    // cell from each row.
    QTest::addColumn<bool>("zip64");
    QTest::addColumn<bool>("descriptor");
    QTest::addColumn<QByteArray>("prefix");
    QTest::newRow("plain") << false << false << QByteArray();
    QTest::newRow("ZIP64 records") << true << false << QByteArray();
    // With data descriptors the sizes and CRC follow the compressed data instead of standing in
    // the local header, so the directory has to be used to find them.
    QTest::newRow("data descriptors") << false << true << QByteArray();
    // Bytes in front of the archive move every member by 3000 positions, and the file no longer
    // begins with a zip signature; the reader has to find the archive from its end.
    QTest::newRow("self-extracting stub") << false << false << QByteArray(3000, 'M');
    QTest::newRow("all of them") << true << true << QByteArray("MZ stub");
}

void TestXlsxReader::zip_layouts()
{
    QFETCH(bool, zip64);
    QFETCH(bool, descriptor);
    QFETCH(QByteArray, prefix);
    const fixture::ZipStyle style{zip64, descriptor, prefix};
    // The single cell is a shared string, so the workbook, the sheet and the string table must all
    // be read correctly for "zipped" to appear.
    const Workbook wb = load(fixture::make_xlsx({{"S", "<row r=\"2\"><c r=\"B2\" t=\"s\"><v>0</v></c></row>"}},
                                                fixture::sst({"zipped"}), STYLES, {}, style));
    QCOMPARE(cells_of(wb[0].table), QStringList{QStringLiteral("1,1=text:zipped")});
}

void TestXlsxReader::shared_strings_are_stored_once()
{
    const Workbook wb = load(
        fixture::make_xlsx({{"S", "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>0</v></c></row>"
                                  "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>0</v></c></row>"},
                            {"T", "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>"}},
                           fixture::sst({"same text"})));
    // block() gives a plain pointer to the text storage, so equal pointers mean shared storage and
    // not merely equal text. Holding it in b adds nothing to the count checked below.
    const TextBlock *b = wb[0].table.at(0, 0).block();
    // Checked before use: without a block the pointer comparisons could pass on null, and the last
    // line would dereference it.
    QVERIFY(b);
    QCOMPARE(wb[0].table.at(0, 1).block(), b);
    QCOMPARE(wb[0].table.at(1, 0).block(), b);
    // The second sheet must point to the same block, so sharing reaches across the workbook and
    // not just within one sheet.
    QCOMPARE(wb[1].table.at(0, 0).block(), b);
    // A higher count would mean that the reader's string table outlives load() or that a temporary
    // copy still holds the text. A change in how cells refer to text has to keep this number in
    // mind.
    QCOMPARE(b->refs.load(), 4u); // the four cells, nothing else
}

void TestXlsxReader::large_sheet_streams_across_chunks()
{
    // Far more XML than one read buffer holds, with a text longer than the buffer, so
    // that tags, values, references and characters are cut at every kind of place.
    QByteArray data;
    const int rows = 40000;
    for (int r = 1; r <= rows; ++r)
    {
        // The number grows from one to five digits, so row lengths vary and buffer ends fall at
        // different places within the rows. The two-byte é and the reference &amp; offer places
        // where a cut inside a character or an entity would show up as wrong text.
        const QByteArray n = QByteArray::number(r);
        data += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c><c r=\"B" + n +
                "\" t=\"inlineStr\"><is><t>é" + n + "&amp;</t></is></c><c r=\"C" + n + "\" t=\"s\"><v>" +
                QByteArray::number(r % 3) + "</v></c></row>";
    }
    // 614400 characters in one text element, so this value has to be pieced together from several
    // reads.
    const QByteArray long_text(600 * 1024, 'x');
    data += "<row r=\"40001\"><c r=\"D40001\" t=\"inlineStr\"><is><t>" + long_text + "</t></is></c></row>";
    const Workbook wb = load(fixture::make_xlsx({{"Big", data}}, fixture::sst({"zero", "one", "two"})));
    const DataTable &t = wb[0].table;
    // The extra row holds just D40001. It adds the fourth column for the whole table, and the
    // other rows are padded to it.
    QCOMPARE(t.rows(), rows + 1);
    QCOMPARE(t.cols(), 4);
    for (int r = 0; r < rows; ++r)
    {
        // r counts from 0 here but from 1 in the sheet, hence r + 1. The strings follow the same
        // shift: the first row refers to index 1 % 3 = 1, "one".
        QCOMPARE(t.at(r, 0).int_value(), r + 1);
        QCOMPARE(t.at(r, 1).text_value(), QStringLiteral("é%1&").arg(r + 1));
        static const char *const names[] = {"zero", "one", "two"};
        QCOMPARE(t.at(r, 2).text_value(), QString::fromLatin1(names[(r + 1) % 3]));
    }
    // The length alone is compared; printing 600 KiB of text on a failure would help nobody.
    QCOMPARE(t.at(rows, 3).text_value().size(), long_text.size());
}

void TestXlsxReader::other_encodings()
{
    // Parts may be UTF-16 (with a byte-order mark) or declared ISO-8859-1.
    const QString xml =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?><worksheet><sheetData><row r=\"1\">"
                       "<c r=\"A1\" t=\"inlineStr\"><is><t>Grüße 😀</t></is></c></row></sheetData></worksheet>");
    // The byte-order mark for little-endian UTF-16; the length is explicit, as for the other
    // binary literals here.
    QByteArray utf16("\xFF\xFE", 2);
    // QString is UTF-16 already, so its units are copied one by one. The emoji lies outside the
    // basic plane and goes out as two units, which the reader has to join again.
    for (QChar c : xml)
        fixture::put16(utf16, c.unicode());
    // The literal is split before the "e" because a hex escape takes in as many hex digits as
    // follow: \xDFe would be read as one number too large for a char.
    QByteArray latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><worksheet><sheetData><row r=\"1\">"
                        "<c r=\"A1\" t=\"inlineStr\"><is><t>Gr\xFC\xDF"
                        "e</t></is></c></row></sheetData></worksheet>";
    // Both documents are passed whole, with their own XML declaration, since the encoding is what
    // is under test.
    QCOMPARE(load(fixture::make_xlsx({{"U", utf16}}))[0].table.at(0, 0).text_value(), QStringLiteral("Grüße 😀"));
    QCOMPARE(load(fixture::make_xlsx({{"L", latin1}}))[0].table.at(0, 0).text_value(), QStringLiteral("Grüße"));
}

void TestXlsxReader::refused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("max_cells");
    QTest::addColumn<QByteArray>("message");

    // Rows that are not about size pass the default cap explicitly, because each row must fill the
    // max_cells column.
    const qint64 dflt = ReadLimits().max_cells_per_sheet;
    // An intact workbook that the damage cases below copy and alter, so what they change is the
    // one reason for the refusal.
    const QByteArray good = fixture::make_xlsx({{"S", "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"}});
    auto sheet = [](const QByteArray &data) { return fixture::make_xlsx({{"S", data}}, fixture::sst({"a"})); };
    QTest::newRow("empty file") << QByteArray() << dflt << QByteArray("not a zip file");
    QTest::newRow("text file") << QByteArray("Region,Sales\nNorth,10\n") << dflt << QByteArray("not a zip file");
    // The first half still starts like a zip file but has lost the directory at its end, hence
    // "damaged" and not "not a zip file".
    QTest::newRow("cut short") << good.left(good.size() / 2) << dflt << QByteArray("damaged zip file");
    // The workbook part's method, in its local header and in the directory.
    QByteArray bad_method = good;
    // Both headers state the method, so both are changed to agree on 99. The third signature byte
    // tells them apart: 3 is a local header, with the name at offset 30 and the method at 8; 1 is
    // a directory entry, with the name at 46 and the method at 10. The name is 15 characters long,
    // which is what mid() takes.
    for (const char *sig : {"PK\x03\x04", "PK\x01\x02"})
    {
        const qsizetype name_at = QByteArray(sig)[2] == 3 ? 30 : 46;
        for (qsizetype at = bad_method.indexOf(sig); at >= 0; at = bad_method.indexOf(sig, at + 4))
            if (bad_method.mid(at + name_at, 15) == "xl/workbook.xml")
                bad_method[at + (name_at == 30 ? 8 : 10)] = 99;
    }
    QTest::newRow("unknown compression") << bad_method << dflt << QByteArray("unsupported zip compression method 99");
    QByteArray corrupt = good;
    // The first match is taken as the name in the local header, and 15 is its length, so body is
    // where the data begins, given that no extra field stands between. The low three bits of 0xFF
    // announce a deflate block of the reserved type 3, which a decoder must reject.
    const qsizetype body = corrupt.indexOf("xl/workbook.xml") + 15;
    for (qsizetype i = body; i < body + 20; ++i)
        corrupt[i] = static_cast<char>(0xFF);
    QTest::newRow("corrupt deflate data") << corrupt << dflt << QByteArray("corrupt compressed data");
    // The sheet's CRC-32 in the zip directory no longer matches its bytes; with the directory's
    // inflated size zeroed the member is streamed instead of inflated in one step.
    for (const bool streamed : {false, true})
    {
        // Starts from a fresh copy in each round, so the second case has the flipped CRC and the
        // zeroed size, and not a CRC flipped back.
        QByteArray damaged = good;
        for (qsizetype at = damaged.indexOf("PK\x01\x02"); at >= 0; at = damaged.indexOf("PK\x01\x02", at + 4))
            if (damaged.mid(at + 46, 24) == "xl/worksheets/sheet1.xml")
            {
                // In a directory entry the CRC-32 stands at offset 16 and the inflated size at 24.
                // Flipping one bit is enough to make the checksum differ, whatever it was.
                damaged[at + 16] = static_cast<char>(damaged[at + 16] ^ 0x01);
                if (streamed)
                    for (int k = 0; k < 4; ++k)
                        damaged[at + 24 + k] = 0;
            }
        QTest::newRow(streamed ? "member CRC-32 mismatch, streamed" : "member CRC-32 mismatch")
            << damaged << dflt << QByteArray("damaged member xl/worksheets/sheet1.xml");
    }
    // An encrypted workbook is not a zip but a compound file with a stream of this name. The stub
    // has 8 + 504 = 512 bytes of header and then the name in UTF-16; with nothing else in it, the
    // reader has to recognise it from these alone.
    QByteArray cfb("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    cfb += QByteArray(504, '\0');
    for (QChar c : QStringLiteral("EncryptedPackage"))
        fixture::put16(cfb, c.unicode());
    QTest::newRow("encrypted package") << cfb << dflt << QByteArray("password-protected workbook");
    // The zip itself is in order here but has no workbook part, so it must be told apart from a
    // damaged file.
    QTest::newRow("not a workbook") << fixture::zip({{"word/document.xml", "<document/>"}}) << dflt
                                    << QByteArray("not a spreadsheet");
    // The declaration is reason enough: the entity is one letter long, and the file is refused all
    // the same.
    QTest::newRow("DOCTYPE in a sheet")
        << fixture::make_xlsx(
               {{"S", "<?xml version=\"1.0\"?><!DOCTYPE worksheet [<!ENTITY e \"x\">]>"
                      "<worksheet><sheetData><row><c t=\"str\"><v>&e;</v></c></row></sheetData></worksheet>"}})
        << dflt << QByteArray("DOCTYPE or ENTITY declaration is refused");
    // The same rule in another part. &b; would grow to 3 * 10 characters, but it is refused for
    // being declared, not for its size.
    QTest::newRow("entity in shared strings")
        << fixture::make_xlsx(
               {{"S", "<row><c t=\"s\"><v>0</v></c></row>"}},
               "<?xml version=\"1.0\"?><!DOCTYPE sst [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;\">]>"
               "<sst><si><t>&b;</t></si></sst>")
        << dflt << QByteArray("DOCTYPE or ENTITY declaration is refused");
    // The external identifier must not be looked up; the refusal comes from the DOCTYPE itself.
    QTest::newRow("DOCTYPE in the workbook")
        << fixture::zip({{"xl/workbook.xml", "<?xml version=\"1.0\"?><!DOCTYPE workbook SYSTEM \"file:///etc/passwd\">"
                                             "<workbook><sheets/></workbook>"}})
        << dflt << QByteArray("DOCTYPE or ENTITY declaration is refused");
    // XFE is the column right after XFD, the last one allowed, so this tests the exact edge.
    QTest::newRow("column beyond XFD") << sheet("<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>") << dflt
                                       << QByteArray("beyond the spreadsheet limits");
    // Row numbers count from 1 in XML, so 1048577 is the first one too many.
    QTest::newRow("row beyond 1048576") << sheet("<row r=\"1048577\"><c><v>1</v></c></row>") << dflt
                                        << QByteArray("beyond the spreadsheet limits");
    // Valid on its own, but one value in the last corner asks for a full grid of 1048576 * 16384
    // cells. The refusal has to come before that memory is requested.
    QTest::newRow("lone far-away cell") << sheet("<row r=\"1048576\"><c r=\"XFD1048576\"><v>1</v></c></row>") << dflt
                                        << QByteArray("sheet too large");
    // Two filled cells, yet the grid they span is 200 * 10 = 2000 cells, above the cap of 1000.
    QTest::newRow("grid above a lowered cap")
        << sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"200\"><c r=\"J200\"><v>1</v></c></row>")
        << qint64(1000) << QByteArray("sheet too large");
    // Each sheet spans 30 * 10 = 300 cells and stays below 400, but the three together make 900,
    // above the 800 that refused() derives from -400.
    QTest::newRow("many sheets above the workbook cap")
        << fixture::make_xlsx({{"A", "<row r=\"30\"><c r=\"J30\"><v>1</v></c></row>"},
                               {"B", "<row r=\"30\"><c r=\"J30\"><v>1</v></c></row>"},
                               {"C", "<row r=\"30\"><c r=\"J30\"><v>1</v></c></row>"}})
        << qint64(-400) << QByteArray("workbook too large: its sheets exceed 800 cells");
    // 0xC3 opens a two-byte character, and 0x28 cannot continue it.
    QTest::newRow("invalid UTF-8 in a sheet")
        << sheet("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>a\xC3\x28</t></is></c></row>") << dflt
        << QByteArray("invalid UTF-8");
    QTest::newRow("invalid UTF-8 in the workbook")
        << fixture::make_xlsx({{"S\xFF", ""}}) << dflt << QByteArray("invalid character");
    // &nbsp; is known from HTML; XML itself defines just amp, lt, gt, quot and apos.
    QTest::newRow("undefined entity") << sheet("<row r=\"1\"><c r=\"A1\" t=\"str\"><v>&nbsp;</v></c></row>") << dflt
                                      << QByteArray("undefined entity");
    QTest::newRow("unclosed sheet data") << fixture::make_xlsx({{"S", "<worksheet><sheetData><row><c><v>1</v></c>"}})
                                         << dflt << QByteArray("malformed XML");
    // The whole text must be a number; the leading 12 is not accepted by itself.
    QTest::newRow("invalid number") << sheet("<row r=\"1\"><c r=\"A1\"><v>12abc</v></c></row>") << dflt
                                    << QByteArray("invalid number");
    // The string table made by the sheet lambda has one entry, so 0 would be the sole valid index.
    QTest::newRow("shared string out of range") << sheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>7</v></c></row>") << dflt
                                                << QByteArray("shared string index out of range");
    // Column letters have to come before the row number.
    QTest::newRow("invalid cell reference")
        << sheet("<row r=\"1\"><c r=\"1A\"><v>1</v></c></row>") << dflt << QByteArray("invalid cell reference");
    // (Without package relationships the usual workbook name is taken.)
    QTest::newRow("missing sheet part")
        << fixture::zip({{"xl/workbook.xml", "<workbook xmlns:r=\"urn:r\"><sheets><sheet name=\"S\" sheetId=\"1\" "
                                             "r:id=\"a\"/></sheets></workbook>"},
                         {"xl/_rels/workbook.xml.rels",
                          "<Relationships><Relationship Id=\"a\" Type=\"urn:x/worksheet\" Target=\"nothing.xml\"/>"
                          "</Relationships>"}})
        << dflt << QByteArray("the part of sheet \"S\" is missing");
}

void TestXlsxReader::refused()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, max_cells);
    QFETCH(QByteArray, message);
    // A negative cap stands for: this many cells per sheet, twice as many per workbook.
    ReadLimits limits;
    // -400 gives 400 cells per sheet and -2 * -400 = 800 per workbook. The workbook cap keeps its
    // default for the other rows.
    limits.max_cells_per_sheet = max_cells < 0 ? -max_cells : max_cells;
    if (max_cells < 0)
        limits.max_cells_per_workbook = -2 * max_cells;
    const QString got = error_of(bytes, limits);
    // Messages may carry more context, such as a part name, so a substring is enough; the full
    // text is printed on failure.
    QVERIFY2(got.contains(QString::fromUtf8(message)), qPrintable(got));
}

void TestXlsxReader::zip_bombs()
{
    // One highly repetitive member: refused by its inflation ratio, and by the absolute
    // cap whatever the ratio; both within a workbook of several such members too.
    QByteArray data;
    // 26 bytes per row make 520000 bytes of XML per sheet, which compress very well because the
    // rows are identical.
    for (int r = 1; r <= 20000; ++r)
        data += "<row><c><v>1</v></c></row>";
    const QByteArray bytes = fixture::make_xlsx({{"A", data}, {"B", data}});
    // The same bytes load under the default limits, so the refusals below come from the lowered
    // limits and not from the file.
    QVERIFY(error_of(bytes) == QStringLiteral("<no error>"));
    ReadLimits ratio;
    // The floor is lowered along with the ratio: 65536 bytes lie well below the 520000 of a sheet,
    // so the ratio test applies while the first sheet is being inflated.
    ratio.max_inflate_ratio = 20;
    ratio.inflate_ratio_floor = 64 * 1024;
    QVERIFY2(error_of(bytes, ratio)
                 .contains(QStringLiteral("zip bomb: xl/worksheets/sheet1.xml inflates more than 20 times")),
             qPrintable(error_of(bytes, ratio)));
    ReadLimits cap;
    // 700 * 1024 = 716800 bytes, against 520000 for one sheet and 1040000 for both, so the cap has
    // to be counted across members and not for each one anew.
    cap.max_inflated_bytes = 700 * 1024; // each sheet fits, the two together do not
    QVERIFY2(error_of(bytes, cap).contains(QStringLiteral("zip bomb: the workbook inflates beyond")),
             qPrintable(error_of(bytes, cap)));
}

// Deliberate differences from the reference dumps, with the reason: the whole file
// ("refused") or the cells whose differences are expected.
static const QMap<QString, corpus::Exception> CORPUS_EXCEPTIONS = {
    {QStringLiteral("poi/test-data/spreadsheet/poc-xmlbomb.xlsx"),
     {QStringLiteral("its shared strings declare entities: any DOCTYPE is refused instead of read around"),
      true,
      true,
      {}}},
    {QStringLiteral("readxl/tests/testthat/sheets/new_line_errors.xlsx"),
     {QStringLiteral("_x005F_x000D_ is an escaped underscore followed by the text x000D_; the reference decodes it "
                     "twice (two other readers agree with us)"),
      false,
      true,
      {QStringLiteral("Blad1: [2,0]")}}},
    {QStringLiteral("sheetjs/LONumbers.xlsx"),
     {QStringLiteral(
          "formats D, H, S (one date letter, first in the code) and upper-case elapsed brackets [H], [HH], "
          "[S], [SS], HH[M], and A/P alone: the reference reads them as plain numbers, we as dates, times and "
          "durations like the spreadsheet program"),
      false,
      true,
      {QStringLiteral("Sheet1: [9,"), QStringLiteral("Sheet1: [13,"), QStringLiteral("Sheet1: [14,"),
       QStringLiteral("Sheet1: [15,"), QStringLiteral("Sheet1: [16,"), QStringLiteral("Sheet1: [19,"),
       QStringLiteral("Sheet1: [20,"), QStringLiteral("Sheet1: [21,"), QStringLiteral("Sheet1: [23,"),
       QStringLiteral("Sheet1: [24,"), QStringLiteral("Sheet1: [33,"), QStringLiteral("Sheet1: [35,")}}},
};

void TestXlsxReader::corpus_data()
{
    QTest::addColumn<QString>("file");
    const QStringList files = corpus::files_with({QStringLiteral(".xlsx"), QStringLiteral(".xlsm")});
    // Without files there would be no rows to run; skipping here reports corpus() as skipped
    // instead of failed.
    if (files.isEmpty())
        QSKIP("the shared corpus is absent");
    for (const QString &f : files)
        QTest::newRow(qPrintable(f)) << f;
}

void TestXlsxReader::corpus()
{
    QFETCH(QString, file);
    // load() has a second, defaulted parameter, so the lambda narrows it to a function of the
    // bytes alone. A file without an entry in the map gets a default-constructed Exception.
    corpus::check_file(file, [](const QByteArray &bytes) { return load(bytes); }, CORPUS_EXCEPTIONS.value(file));
}

// Provides main() with a QCoreApplication, so no display is needed. The .moc include has to come
// with it because the Q_OBJECT class is declared in this .cpp and not in a header.
QTEST_GUILESS_MAIN(TestXlsxReader)
#include "test_xlsx_reader.moc"
