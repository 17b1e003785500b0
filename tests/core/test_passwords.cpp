// Password-protected workbooks through the loader: each scheme opens with its password (tried
// in turn among several), and a file no password opens says why.
#include "core/read/loader.h"
#include "core/wipe.h"

#include <QTest>

using namespace sheetfold;

namespace
{
// What one load left behind, reduced to two strings the tests can compare; both stay empty when no
// error was reported and no cell had text.
struct Loaded
{
    QString error;
    QString first_cells; // the first sheet's first three non-empty cells, as text
};

// Loads a single file with the given passwords, tried in list order. The report callback writes
// into `out` by reference, so a later error message would replace an earlier one.
Loaded load(const QString &path, const QStringList &passwords)
{
    LoadInput input = LoadInput::chosen_files({path});
    input.threads = 1;
    input.passwords = passwords;
    Loaded out;
    const LoadResult result = load_files(input, [&](const FileReport &r) {
        if (r.error)
            out.error = r.error->message;
    });
    for (const auto &[key, sheets] : result.dataset_all)
    {
        const DataTable &t = sheets.begin()->second;
        QStringList cells;
        // Scans row by row and skips missing and empty-text cells. Both loop conditions test the
        // count, so the third hit ends the whole scan: a row of 1, blank, 2 followed by a row
        // starting with 10 gives "1,2,10".
        for (qsizetype r = 0; r < t.rows() && cells.size() < 3; ++r)
            for (qsizetype c = 0; c < t.cols() && cells.size() < 3; ++c)
                if (!t.at(r, c).is_missing() && !t.at(r, c).is_empty_text())
                    cells << t.at(r, c).to_text();
        out.first_cells = cells.join(QLatin1Char(','));
    }
    return out;
}
} // namespace

class TestPasswords : public QObject
{
    Q_OBJECT

  private Q_SLOTS:
    // Qt Test runs this before corpus_files_open, pairing them by the _data suffix, then runs the
    // test once per row. An empty `cells` means only the absence of an error is checked for that
    // row.
    void corpus_files_open_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("cells");
        QTest::newRow("xls RC4 CryptoAPI") << "poi/test-data/spreadsheet/password.xls"
                                           << "password"
                                           << "";
        QTest::newRow("xls RC4 strong") << "sheetjs/password_2002_128_strong.xls"
                                        << "password"
                                        << "1,2,10";
        QTest::newRow("xls XOR, version 8") << "poi/test-data/spreadsheet/xor-encryption-abc.xls"
                                            << "abc"
                                            << "1,2,3";
        QTest::newRow("xls XOR, version 5") << "sheetjs/biff5/password_2002_40_xor.xls"
                                            << "password"
                                            << "1,2,10";
        QTest::newRow("agile xlsx") << "poi/test-data/spreadsheet/protected_passtika.xlsx"
                                    << "tika"
                                    << "This is an Encrypted Excel spreadsheet.";
        QTest::newRow("agile xlsb") << "poi/test-data/spreadsheet/protected_passtika.xlsb"
                                    << "tika"
                                    << "";
    }

    void corpus_files_open()
    {
        QFETCH(QString, file);
        QFETCH(QString, password);
        QFETCH(QString, cells);
        const QString path = QStringLiteral(SF_CORPUS_DIR "/files/") + file;
        if (!QFile::exists(path))
            QSKIP("the real-world test files are not beside the project");
        // Messages start with the bare file name: section() with -1 keeps what follows the last
        // slash, so the first row expects "password.xls: password-protected workbook".
        QCOMPARE(load(path, {}).error,
                 file.section(QLatin1Char('/'), -1) + QStringLiteral(": password-protected workbook"));
        QCOMPARE(load(path, {QStringLiteral("nope")}).error,
                 file.section(QLatin1Char('/'), -1) + QStringLiteral(": wrong password"));
        // The wrong password comes first, so the file opens only if the loader goes on to the next
        // one after a failure.
        const Loaded opened = load(path, {QStringLiteral("nope"), password});
        QCOMPARE(opened.error, QString());
        // A prefix is enough, since up to three cells are joined and a row may name just the
        // first.
        if (!cells.isEmpty())
            QVERIFY2(opened.first_cells.startsWith(cells), qPrintable(opened.first_cells));
    }

    // Wiping a password overwrites the buffer every copy shares; a literal is only let go.
    void wipe_reaches_every_copy()
    {
        QString typed = QStringLiteral("open Sesame-");
        // Appending forces a heap buffer of 12 + 2 = 14 characters, which the list entry and
        // `other_copy` below then share through Qt's implicit sharing.
        typed += QStringLiteral("24"); // allocated, no longer the literal
        QStringList passwords{typed};
        const QString other_copy = typed;
        // constData() never detaches; a detaching call here would give `other_copy` its own buffer
        // and defeat the test.
        const QChar *buffer = other_copy.constData();
        wipe(passwords);
        QVERIFY(passwords.isEmpty());
        QCOMPARE(other_copy.size(), 14);
        // Same address and same length, now all zeros: the shared buffer was overwritten in place,
        // not replaced by a fresh one.
        QCOMPARE(other_copy.constData(), buffer);
        QCOMPARE(other_copy, QString(14, QChar(0)));
        wipe(typed);
        QVERIFY(typed.isEmpty());

        // QStringLiteral data is static and may be read-only, so here the string only has to end
        // up empty.
        QString literal = QStringLiteral("static text");
        wipe(literal);
        QVERIFY(literal.isEmpty());
        QCOMPARE(QStringLiteral("static text").size(), 11);

        // Built from a char pointer, so the 12 bytes are copied to the heap and can be
        // overwritten, unlike the literal above.
        QByteArray bytes("secret bytes");
        const QByteArray bytes_copy = bytes;
        wipe(bytes);
        QCOMPARE(bytes_copy, QByteArray(12, '\0'));
    }
};

QTEST_GUILESS_MAIN(TestPasswords)
#include "test_passwords.moc"
