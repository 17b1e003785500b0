#include "gui/widgets/water_progress.h"

#include <QTest>

using namespace sheetfold;

namespace
{
// Opens up the widget's state for the checks.
class Probe : public DWaterProgress
{
  public:
    using DWaterProgress::backXOffset;
    using DWaterProgress::frontXOffset;
    using DWaterProgress::pops;
    using DWaterProgress::waterBackImage;
    using DWaterProgress::waterFrontImage;

    Probe()
    {
        setFixedSize(200, 200);
        setTextVisible(false);
    }
};

QRgb at(const QImage &image, double x_percent, double y_percent)
{
    return image.pixel(static_cast<int>(image.width() * x_percent / 100),
                       static_cast<int>(image.height() * y_percent / 100));
}

// Pixels as white as only the text is (the water and glass have little red; a bubble
// adds 30 % white).
QRect white_area(const QImage &image)
{
    QRect area;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qRed(image.pixel(x, y)) > 200 && qAlpha(image.pixel(x, y)) > 200)
                area |= QRect(x, y, 1, 1);
    return area;
}
} // namespace

class TestWaterProgress : public QObject
{
    Q_OBJECT
  private Q_SLOTS:
    void canvas_follows_ratio();
    void water_level_data();
    void water_level();
    void bubbles_only_above_30();
    void bubbles_restart_at_bottom();
    void drift_and_seamless_jumps();
    void text_layout();
    void text_in_picture();
    void paints_itself();
};

void TestWaterProgress::canvas_follows_ratio()
{
    const DWaterProgress plain;
    QCOMPARE(plain.sizeHint(), QSize(100, 100));
    QCOMPARE(plain.minimum(), 0);
    QCOMPARE(plain.maximum(), 100);
    QVERIFY(plain.isTextVisible());

    Probe w;
    w.setValue(50);
    const QImage two = w.render_frame(2);
    QCOMPARE(two.size(), QSize(400, 400));
    QCOMPARE(two.devicePixelRatio(), 2.0);
    QCOMPARE(w.waterFrontImage.size(), QSize(2000, 440));
    QCOMPARE(w.waterBackImage.size(), QSize(2000, 440));

    const QImage one = w.render_frame(1);
    QCOMPARE(one.size(), QSize(200, 200));
    QCOMPARE(w.waterFrontImage.size(), QSize(1000, 220));
    // The wave pictures are rendered again only when the canvas size changes.
    const qint64 front_key = w.waterFrontImage.cacheKey();
    const qint64 back_key = w.waterBackImage.cacheKey();
    w.setValue(80);
    w.tick();
    w.render_frame(1);
    QCOMPARE(w.waterFrontImage.cacheKey(), front_key);
    QCOMPARE(w.waterBackImage.cacheKey(), back_key);

    // Round: the corners stay transparent, the middle is covered.
    QCOMPARE(qAlpha(two.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(two.pixel(399, 399)), 0);
    QCOMPARE(qAlpha(two.pixel(200, 200)), 255);
}

void TestWaterProgress::water_level_data()
{
    // Points in percent of the canvas: one that must be under water and one that must
    // show the glass (translucent below its top third).
    QTest::addColumn<int>("value");
    QTest::addColumn<double>("wet_y");
    QTest::addColumn<double>("dry_y");
    QTest::newRow("0: crests only in the lowest tenth") << 0 << -1.0 << 85.0;
    QTest::newRow("31") << 31 << 75.0 << 50.0;
    QTest::newRow("57") << 57 << 50.0 << 30.0;
    QTest::newRow("100: full") << 100 << 6.0 << -1.0;
}

void TestWaterProgress::water_level()
{
    QFETCH(int, value);
    QFETCH(double, wet_y);
    QFETCH(double, dry_y);
    for (const qreal ratio : {1.0, 2.0})
    {
        Probe w;
        w.setValue(value);
        const QImage frame = w.render_frame(ratio);
        if (wet_y >= 0)
            QCOMPARE(qAlpha(at(frame, 50, wet_y)), 255);
        if (dry_y >= 0)
            QVERIFY(qAlpha(at(frame, 50, dry_y)) < 220);
        if (value == 0)
        {
            // Nothing but glass down to where the crests begin.
            for (int y = 30; y < 88; ++y)
                QVERIFY2(qAlpha(at(frame, 50, y)) < 220, qPrintable(QString::number(y)));
        }
    }
}

void TestWaterProgress::bubbles_only_above_30()
{
    Probe w;
    w.setValue(31);
    for (int i = 0; i < 20; ++i)
        w.tick();
    const QImage with_bubbles = w.render_frame(1);
    w.setValue(30);
    const QImage without = w.render_frame(1);
    for (const Pop &pop : std::as_const(w.pops))
    {
        QVERIFY(pop.yOffset > 0 && pop.yOffset <= 31);
        // The middle of the bubble, deep in the water at both values.
        const double cx = pop.xOffset + pop.size / 2;
        const double cy = 100 - pop.yOffset + pop.size / 2;
        const int lighter = qRed(at(with_bubbles, cx, cy)) - qRed(at(without, cx, cy));
        QVERIFY2(lighter > 40, qPrintable(QString::number(lighter)));
    }
}

void TestWaterProgress::bubbles_restart_at_bottom()
{
    Probe w;
    w.setValue(40);
    QList<int> restarts(3, 0);
    QList<double> previous(3, 0.0);
    for (int i = 0; i < 200; ++i)
    {
        w.tick();
        for (int b = 0; b < 3; ++b)
        {
            const Pop &pop = w.pops[b];
            QVERIFY(pop.yOffset <= 40);
            if (pop.yOffset < previous[b])
            {
                QCOMPARE(pop.yOffset, 0.0);
                ++restarts[b];
            }
            previous[b] = pop.yOffset;
            // Swinging around the middle, bubble 1 the other way.
            QVERIFY(std::abs(pop.xOffset - 50) <= 18 * std::abs(pop.xSpeed) + 1e-9);
        }
    }
    for (int b = 0; b < 3; ++b)
        QVERIFY(restarts[b] > 0);
    // Rising speed 0.825 % per tick times each bubble's factor.
    Probe fresh;
    fresh.setValue(100);
    fresh.tick();
    QCOMPARE(fresh.pops[0].yOffset, 0.825 * 0.6);
    QCOMPARE(fresh.pops[2].yOffset, 0.825 * 1.6);
    QVERIFY(fresh.pops[0].xOffset < 50); // bubble 1 swings left as it rises
    QVERIFY(fresh.pops[1].xOffset > 50);
}

void TestWaterProgress::drift_and_seamless_jumps()
{
    Probe w;
    w.setValue(50);
    w.render_frame(1); // images for a 200 x 200 canvas: 1000 x 220

    w.frontXOffset = 200;
    w.backXOffset = 0;
    w.tick();
    QCOMPARE(w.frontXOffset, 200 - 200 * 1.32 / 100);
    QCOMPARE(w.backXOffset, 200 * 1.98 / 100);

    w.frontXOffset = -799;
    w.backXOffset = 999;
    w.tick();
    QCOMPARE(w.frontXOffset, 200.0); // past minus four canvas widths: back to one
    QCOMPARE(w.backXOffset, 0.0);    // past one image width: back to 0

    // Before and after each jump the same part of the waves is in view.
    w.frontXOffset = -800;
    w.backXOffset = 1000;
    const QImage before = w.render_frame(1);
    w.frontXOffset = 200;
    w.backXOffset = 0;
    QCOMPARE(w.render_frame(1), before);
}

void TestWaterProgress::text_layout()
{
    const auto full = DWaterProgress::text_items(QSize(200, 200), QStringLiteral("100"));
    QCOMPARE(full.size(), 1); // no percent sign at 100
    QCOMPARE(full[0].text, QStringLiteral("100"));
    QCOMPARE(full[0].pixel_size, 70);
    QCOMPARE(full[0].rect, QRect(40, 65, 120, 70));

    const auto part = DWaterProgress::text_items(QSize(200, 200), QStringLiteral("57"));
    QCOMPARE(part.size(), 2);
    QCOMPARE(part[0].text, QStringLiteral("57"));
    QCOMPARE(part[0].pixel_size, 80);
    QCOMPARE(part[0].rect, QRect(45, 60, 90, 80));
    QCOMPARE(part[1].text, QStringLiteral("%"));
    QCOMPARE(part[1].pixel_size, 40);
    QCOMPARE(part[1].rect, QRect(135, 100, 40, 40));

    const auto sharp = DWaterProgress::text_items(QSize(400, 400), QStringLiteral("0"));
    QCOMPARE(sharp[0].pixel_size, 160);
    QCOMPARE(sharp[1].rect, QRect(270, 200, 80, 80));
}

void TestWaterProgress::text_in_picture()
{
    Probe w;
    w.setTextVisible(true);
    w.setValue(100);
    const QRect hundred = white_area(w.render_frame(1));
    QVERIFY(!hundred.isEmpty());
    // Centred: nothing to its right, as there is no percent sign.
    QVERIFY2(std::abs(hundred.left() + hundred.right() - 199) <= 8, qPrintable(QString::number(hundred.left())));

    w.setValue(57);
    const QImage frame = w.render_frame(1);
    const QRect fifty_seven = white_area(frame);
    QVERIFY(fifty_seven.right() > 140); // the "%" right of the number
    QVERIFY(fifty_seven.left() < 80);
    QVERIFY(!white_area(frame.copy(QRect(135, 100, 40, 40))).isEmpty());

    w.setTextVisible(false);
    QVERIFY(white_area(w.render_frame(1)).isEmpty());
    w.setTextVisible(true);
    QVERIFY(!white_area(w.render_frame(2)).isEmpty());
}

void TestWaterProgress::paints_itself()
{
    Probe w;
    w.setValue(57);
    w.start();
    QTRY_VERIFY(w.frontXOffset < 200 && w.backXOffset > 0); // the timer drives the ticks
    w.stop();
    const double front = w.frontXOffset;
    QTest::qWait(100);
    QCOMPARE(w.frontXOffset, front);
    const QImage shot = w.grab().toImage();
    QCOMPARE(qAlpha(shot.pixel(shot.width() / 2, shot.height() * 3 / 4)), 255);
}

QTEST_MAIN(TestWaterProgress)
#include "test_water_progress.moc"
