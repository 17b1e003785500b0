// The reverse-stepping spin box, the thin progress bar and the activity log page.
#include "gui/widgets/custom_widgets.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QUrl>
#include <QWheelEvent>
#include <QtTest>

using namespace sheetfold;

namespace
{
// Exposes what the tests need to look at.
class ProbeSpinBox : public ReverseSpinBox
{
  public:
    using ReverseSpinBox::stepEnabled;

    // Asks the current style where a button lies, since its place and size differ between styles.
    // The box needs its final size before this is called.
    QPoint button_centre(QStyle::SubControl control) const
    {
        QStyleOptionSpinBox option;
        initStyleOption(&option);
        return style()->subControlRect(QStyle::CC_SpinBox, &option, control, this).center();
    }
};

// The ways a user can step the box. Each name gives the direction of the input, not that of the
// value.
enum class Stepping
{
    UpButton,
    DownButton,
    UpKey,
    DownKey,
    PageUp,
    PageDown,
    WheelUp,
    WheelDown,
};

// Performs one user input on the box. Events are delivered before it returns, so the value can be
// read straight afterwards.
void step(ProbeSpinBox &box, Stepping how)
{
    const auto wheel = [&box](int delta) {
        const QPointF at(box.rect().center());
        // A turn of a plain mouse wheel: the pixel delta stays empty and only the vertical angle
        // is set.
        QWheelEvent event(at, box.mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(&box, &event);
    };
    switch (how)
    {
    case Stepping::UpButton:
        QTest::mouseClick(&box, Qt::LeftButton, {}, box.button_centre(QStyle::SC_SpinBoxUp));
        break;
    case Stepping::DownButton:
        QTest::mouseClick(&box, Qt::LeftButton, {}, box.button_centre(QStyle::SC_SpinBoxDown));
        break;
    case Stepping::UpKey:
        QTest::keyClick(&box, Qt::Key_Up);
        break;
    case Stepping::DownKey:
        QTest::keyClick(&box, Qt::Key_Down);
        break;
    case Stepping::PageUp:
        QTest::keyClick(&box, Qt::Key_PageUp);
        break;
    case Stepping::PageDown:
        QTest::keyClick(&box, Qt::Key_PageDown);
        break;
    case Stepping::WheelUp:
        // Wheel angles are in eighths of a degree, so 120 is 15 degrees, one notch of a common
        // wheel.
        wheel(120);
        break;
    case Stepping::WheelDown:
        wheel(-120);
        break;
    }
}
} // namespace

// Lets the enum be a test data column, which is stored by its meta type. It stands outside the
// unnamed namespace because the macro specialises a Qt template.
Q_DECLARE_METATYPE(Stepping)

class TestCustomWidgets : public QObject
{
    Q_OBJECT

  private Q_SLOTS:
    void reverse_stepping_data()
    {
        QTest::addColumn<Stepping>("how");
        QTest::addColumn<int>("start");
        QTest::addColumn<bool>("wrapping");
        QTest::addColumn<int>("expected");
        // Range 1 to 10 throughout.
        QTest::newRow("up button") << Stepping::UpButton << 4 << false << 3;
        // Up lowers the value: from 4 to 3, for the button, the key and the wheel alike.
        QTest::newRow("up key") << Stepping::UpKey << 4 << false << 3;
        QTest::newRow("wheel up") << Stepping::WheelUp << 4 << false << 3;
        QTest::newRow("down button") << Stepping::DownButton << 4 << false << 5;
        QTest::newRow("down key") << Stepping::DownKey << 4 << false << 5;
        QTest::newRow("wheel down") << Stepping::WheelDown << 4 << false << 5;
        // A page is ten steps. From 4 that would give -6, which is held at the minimum 1.
        QTest::newRow("page up clamps") << Stepping::PageUp << 4 << false << 1;
        // Ten steps from 4 would give 14, which is held at the maximum 10.
        QTest::newRow("page down clamps") << Stepping::PageDown << 4 << false << 10;
        // Reversed stepping must stop at the end it moves towards, so up has no effect at 1.
        QTest::newRow("up key at minimum") << Stepping::UpKey << 1 << false << 1;
        QTest::newRow("up button at minimum") << Stepping::UpButton << 1 << false << 1;
        QTest::newRow("wheel up at minimum") << Stepping::WheelUp << 1 << false << 1;
        QTest::newRow("down key at maximum") << Stepping::DownKey << 10 << false << 10;
        QTest::newRow("down button at maximum") << Stepping::DownButton << 10 << false << 10;
        // With wrapping, going below 1 continues at 10, and going above 10 continues at 1.
        QTest::newRow("wrapping: up from minimum") << Stepping::UpButton << 1 << true << 10;
        QTest::newRow("wrapping: down from maximum") << Stepping::DownKey << 10 << true << 1;
        // Away from the ends, wrapping changes nothing: 6 becomes 5.
        QTest::newRow("wrapping: up inside") << Stepping::UpKey << 6 << true << 5;
    }

    void reverse_stepping()
    {
        QFETCH(Stepping, how);
        QFETCH(int, start);
        QFETCH(bool, wrapping);
        QFETCH(int, expected);
        ProbeSpinBox box;
        // The range is set before the value, because setValue limits the value to the current
        // range.
        box.setRange(1, 10);
        box.setWrapping(wrapping);
        box.setValue(start);
        box.resize(80, 28);
        box.show();
        // Mouse clicks need a window that is on screen and laid out, or the button positions would
        // not be settled.
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        box.setFocus();
        step(box, how);
        QCOMPARE(box.value(), expected);
    }

    void step_enabled_data()
    {
        QTest::addColumn<int>("minimum");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("value");
        QTest::addColumn<bool>("wrapping");
        QTest::addColumn<bool>("read_only");
        QTest::addColumn<int>("expected");
        // Plain integers, so that a row can also state "neither direction" as 0.
        const int up = QAbstractSpinBox::StepUpEnabled;
        const int down = QAbstractSpinBox::StepDownEnabled;
        QTest::newRow("inside") << 1 << 10 << 4 << false << false << (up | down);
        // Up lowers the value, so at the minimum only down has anywhere to go. A plain box would
        // enable only up here.
        QTest::newRow("at minimum: only down") << 1 << 10 << 1 << false << false << down;
        QTest::newRow("at maximum: only up") << 1 << 10 << 10 << false << false << up;
        // With a single possible value, both directions are off.
        QTest::newRow("minimum equals maximum") << 3 << 3 << 3 << false << false << 0;
        // Wrapping leaves no dead end, so both directions stay enabled even at the minimum.
        QTest::newRow("wrapping at minimum: as a plain box") << 1 << 10 << 1 << true << false << (up | down);
        QTest::newRow("read-only: as a plain box") << 1 << 10 << 4 << false << true << 0;
    }

    void step_enabled()
    {
        QFETCH(int, minimum);
        QFETCH(int, maximum);
        QFETCH(int, value);
        QFETCH(bool, wrapping);
        QFETCH(bool, read_only);
        QFETCH(int, expected);
        ProbeSpinBox box;
        box.setRange(minimum, maximum);
        box.setValue(value);
        box.setWrapping(wrapping);
        box.setReadOnly(read_only);
        // The flags are compared as a number. Nothing is clicked, so the box need not be shown.
        QCOMPARE(int(box.stepEnabled()), expected);
    }

    void typing_is_unaffected()
    {
        ProbeSpinBox box;
        box.setRange(1, 100);
        box.setValue(4);
        box.show();
        box.setFocus();
        // Selects the old 4 so that the typed digits replace it instead of being added to it.
        box.selectAll();
        QTest::keyClicks(&box, QStringLiteral("27"));
        // Enter commits the text. The result is 27 as typed, since only stepping is reversed.
        QTest::keyClick(&box, Qt::Key_Enter);
        QCOMPARE(box.value(), 27);
    }

    void progress_bar()
    {
        QWidget holder;
        // Both bars are declared after their parent and so are destroyed first, which takes them
        // off its list of children before it would delete them.
        ProgressBar named(&holder);
        ProgressBar plain(&holder);
        QCOMPARE(named.value(), 0);
        QCOMPARE(named.styleSheet(), ProgressBar::style_sheet);
        // The style applies by object name. Only this bar gets one, and the other serves as the
        // comparison.
        named.setObjectName(QStringLiteral("BlueProgressBar"));
        named.setRange(0, 100);
        named.setValue(60);
        // Asks for a height of 30, which the style's limit of 5 must override.
        named.setGeometry(0, 0, 200, 30);
        plain.setGeometry(0, 40, 200, 30);
        holder.resize(220, 80);
        holder.show();
        QVERIFY(QTest::qWaitForWindowExposed(&holder));
        QCOMPARE(named.maximumHeight(), 5);
        QCOMPARE(named.height(), 5);
        QVERIFY(plain.height() > 5); // without the name the style matches nothing

        // The chunk is pink.
        const QImage image = named.grab().toImage();
        bool pink = false;
        // Searches the middle row from the left and stops at the first match. At 60 of 100 the
        // filled part covers about 120 of the 200 pixels.
        for (int x = 0; x < image.width() && !pink; ++x)
            pink = image.pixelColor(x, image.height() / 2) == QColor(QStringLiteral("pink"));
        QVERIFY(pink);
    }

    void log_page_reads_the_file_each_time()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("activity_log.html"));
        // Each call replaces the whole file. It is closed when the lambda ends, so the text is on
        // disk before the page reads it.
        const auto write = [&path](const QByteArray &text) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(text);
        };
        write("<h4>first</h4>");
        LogPage page;
        QCOMPARE(page.size(), QSize(500, 500));
        QCOMPARE(page.windowTitle(), QStringLiteral("Activity Log"));
        // Without a parent the page is a window of its own.
        QVERIFY(page.isWindow());
        page.update_data(path);
        QCOMPARE(page.browser->source(), QUrl::fromLocalFile(path));
        // The plain text leaves out the heading tags, so only the word remains.
        QCOMPARE(page.browser->toPlainText(), QStringLiteral("first"));
        write("<h4>first</h4><div>second, 中文</div>");
        // The path is the same as before, so the page must read the file again and not keep its
        // earlier content.
        page.update_data(path);
        // The Chinese characters also check that the file is read as UTF-8.
        QVERIFY(page.browser->toPlainText().contains(QStringLiteral("second, 中文")));
    }
};

QTEST_MAIN(TestCustomWidgets)
#include "test_custom_widgets.moc"
