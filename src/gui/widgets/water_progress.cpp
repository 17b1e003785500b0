/*
 * Draws a progress value as an animated ball of water. A timer calls `tick`, which only moves the
 * wave and bubble offsets and asks for a repaint; `paintEvent` then has `render_frame` build the
 * whole picture from those offsets. The wave pictures and the round mask are kept between frames
 * and redrawn only when the canvas size changes. Wave offsets are in canvas pixels, bubble offsets
 * in percent. `value()` is used directly as a percentage, so the range has to stay 0 to 100.
 */
#include "gui/widgets/water_progress.h"

#include <QColor>
#include <QGraphicsDropShadowEffect>
#include <QLinearGradient>
#include <QPainter>
#include <QSvgRenderer>
#include <QTimer>

#include <algorithm>
#include <cmath>

// The wave pictures live in the compiled-in icon resources of a static library.
static void init_wave_resources()
{
    // The initialiser of a local static runs once, so further widgets do not register the
    // resources again.
    static const bool done = [] {
        Q_INIT_RESOURCE(icons);
        return true;
    }();
    Q_UNUSED(done);
}

namespace sheetfold
{

namespace
{
// Both pictures share one outline (383 x 115, the wave along the top 13 %) and differ
// only in their fill.
const char *const WATER_FRONT = ":/icons/other_icons/water_front.svg";
const char *const WATER_BACK = ":/icons/other_icons/water_back.svg";

// Turns widget pixels into whole device pixels: 101 x 50 at a ratio of 1.5 gives 152 x 75.
QSize canvas_size(const QSize &widget, qreal ratio)
{
    return {qRound(widget.width() * ratio), qRound(widget.height() * ratio)};
}
} // namespace

DWaterProgress::DWaterProgress(QWidget *parent) : QProgressBar(parent)
{
    init_wave_resources();
    waterFrontSvg = new QSvgRenderer(QString::fromLatin1(WATER_FRONT), this);
    waterBackSvg = new QSvgRenderer(QString::fromLatin1(WATER_BACK), this);
    if (!waterFrontSvg->isValid() || !waterBackSvg->isValid())
        qWarning("The water progress wave pictures could not be loaded.");

    // Size, xSpeed and ySpeed; both offsets start at 0. A negative xSpeed makes the bubble swing
    // to the left first.
    pops = {Pop{7, -1.8, 0.6}, Pop{8, 1.2, 1.0}, Pop{11, 0.8, 1.6}};
    setTextVisible(true);

    interval = 33;
    timer = new QTimer(this);
    timer->setInterval(interval);
    connect(timer, &QTimer::timeout, this, &DWaterProgress::tick);

    // `tick` reads the width of the wave pictures, so they are made here rather than in the first
    // frame.
    render_images(canvas_size(size(), devicePixelRatioF()));
    frontXOffset = width();
    backXOffset = 0;

    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setOffset(0, 6);
    shadow->setBlurRadius(12);
    shadow->setColor(QColor(1, 153, 248, 255 / 4));
    setGraphicsEffect(shadow);
}

DWaterProgress::~DWaterProgress() = default;

QSize DWaterProgress::sizeHint() const
{
    return {100, 100};
}

void DWaterProgress::start()
{
    timer->start();
}

void DWaterProgress::stop()
{
    // The offsets are kept, so `start` carries on from the same picture.
    timer->stop();
}

void DWaterProgress::render_images(const QSize &canvas)
{
    // A 100 x 100 canvas gets wave pictures of 500 x 110. The extra tenth in height lets the water
    // still reach the bottom when it is raised to 100.
    const QSize target(canvas.width() * 5, qRound(canvas.height() * 1.1));
    auto render = [&target](QImage &image, QSvgRenderer *svg) {
        if (image.size() == target)
            return;
        image = QImage(target, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        svg->render(&painter, QRectF(QPointF(0, 0), QSizeF(target)));
    };
    render(waterFrontImage, waterFrontSvg);
    render(waterBackImage, waterBackSvg);

    // Only the mask's opacity matters: opaque inside the ellipse, clear outside, soft along the
    // edge.
    if (mask_.size() != canvas)
    {
        mask_ = QImage(canvas, QImage::Format_ARGB32_Premultiplied);
        mask_.fill(Qt::transparent);
        QPainter painter(&mask_);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawEllipse(QRectF(QPointF(0, 0), QSizeF(canvas)));
    }
}

void DWaterProgress::tick()
{
    const int step_ms = std::max(1, interval);
    // Speeds are given per second and divided by this, so changing `interval` does not change the
    // pace. At 33 ms there are about 30.3 ticks a second, and on a 100 pixel canvas the front wave
    // moves 40 / 30.3 = 1.32 pixels a tick.
    const double ticks_per_second = 1000.0 / step_ms;
    const int canvas_width = static_cast<int>(width() * devicePixelRatioF());

    // The front wave drifts left and starts again one canvas width in from the right
    // once the image's right end reaches the canvas's right edge.
    frontXOffset -= canvas_width * (40 / ticks_per_second) / 100;
    // The offset can lie beyond the canvas after the widget has become narrower.
    if (frontXOffset > canvas_width)
        frontXOffset = canvas_width;
    // With a 500 pixel picture on a 100 pixel canvas the offset jumps from about -400 to 100. That
    // is one picture width, and a second copy is drawn one width further left, so the wave seems
    // to run on.
    if (frontXOffset < -(waterFrontImage.width() - canvas_width))
        frontXOffset = canvas_width;

    // The back wave drifts right and starts again at 0 after one image width.
    backXOffset += canvas_width * (60 / ticks_per_second) / 100;
    if (backXOffset > waterBackImage.width())
        backXOffset = 0;

    // Bubbles rise to the water level, swinging around the middle, then start again.
    const double speed = 25 / ticks_per_second;
    for (Pop &pop : pops)
    {
        pop.yOffset += speed * pop.ySpeed;
        // Without water every bubble stays at the bottom.
        if (pop.yOffset > value())
            pop.yOffset = 0;
        // A swing around 50 percent, with one full cycle over a rise of 100. An xSpeed of -1.8
        // reaches 32.4 percent to either side.
        pop.xOffset = std::sin(pop.yOffset / 100 * 2 * 3.14) * 18 * pop.xSpeed + 50;
    }
    update();
}

// On a 100 x 100 canvas "42" gets a 45 x 40 box at (22, 30) with 40 pixel digits, and the "%" a 20
// x 20 box at (67, 50), so both boxes end at the same height. "100" needs more room and is centred
// alone.
QList<DWaterProgress::TextItem> DWaterProgress::text_items(const QSize &canvas, const QString &text)
{
    const int w = canvas.width();
    const int h = canvas.height();
    // A rectangle of the given size whose middle is the canvas's middle.
    auto centred = [w, h](int rw, int rh) { return QRect((w - rw) / 2, (h - rh) / 2, rw, rh); };
    if (text == QLatin1String("100"))
        return {
            TextItem{text, centred(static_cast<int>(w * 0.6), static_cast<int>(h * 0.35)), static_cast<int>(h * 0.35)}};
    const int pixel_size = static_cast<int>(h * 0.4);
    QRect number = centred(static_cast<int>(w * 0.45), static_cast<int>(h * 0.4));
    number.moveLeft(static_cast<int>(w * 0.45 * 0.5));
    const int percent_height = static_cast<int>(h * 0.2);
    const QRect percent(number.x() + number.width(), number.y() + number.height() - percent_height,
                        static_cast<int>(w * 0.2), percent_height);
    return {TextItem{text, number, pixel_size}, TextItem{QStringLiteral("%"), percent, pixel_size / 2}};
}

QImage DWaterProgress::render_frame(qreal ratio)
{
    const QSize canvas = canvas_size(size(), ratio);
    // A widget without width or height gives a null image, which `paintEvent` skips.
    if (canvas.isEmpty())
        return {};
    const int w = canvas.width();
    const int h = canvas.height();
    render_images(canvas);
    // The picture starts 10 percent above the level to leave room for its crests. With a height of
    // 100, a value of 50 gives 40 and a value of 100 gives -10.
    const int top = static_cast<int>((100 - value() - 10) * h / 100.0);

    QImage water(canvas, QImage::Format_ARGB32_Premultiplied);
    water.fill(Qt::transparent);
    {
        QPainter painter(&water);
        painter.setRenderHint(QPainter::Antialiasing);

        // The glass: deep blue at the top fading to a faint cyan at the bottom.
        QLinearGradient glass(w / 2.0, 0, w / 2.0, h);
        glass.setColorAt(0, QColor(0x1F, 0x08, 0xFF, 255));
        glass.setColorAt(1, QColor(0x50, 0xFF, 0xF7, static_cast<int>(255 * 0.28)));
        glass.setSpread(QGradient::PadSpread);
        // Source writes the gradient's own opacity instead of blending it. The switch to
        // SourceOver below is needed because the clear parts of the wave pictures would otherwise
        // wipe out the glass.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.setPen(Qt::NoPen);
        painter.setBrush(glass);
        // One pixel larger than the canvas, so the mask alone shapes the rim.
        painter.drawEllipse(QPointF(w / 2.0, h / 2.0), w / 2.0 + 1, h / 2.0 + 1);

        // The waves, each drawn twice so that the drifting copies join without a gap.
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        const int back_x = static_cast<int>(backXOffset);
        painter.drawImage(back_x, top, waterBackImage);
        painter.drawImage(back_x - waterBackImage.width(), top, waterBackImage);
        const int front_x = static_cast<int>(frontXOffset);
        painter.drawImage(front_x, top, waterFrontImage);
        painter.drawImage(front_x - waterFrontImage.width(), top, waterFrontImage);

        if (value() > 30)
        {
            painter.setBrush(QColor(255, 255, 255, static_cast<int>(255 * 0.3)));
            for (const Pop &pop : std::as_const(pops))
            {
                // yOffset counts up from the bottom while painter coordinates run down, hence 100
                // - yOffset.
                painter.drawEllipse(QRectF(pop.xOffset * w / 100, (100 - pop.yOffset) * h / 100, pop.size * w / 100,
                                           pop.size * h / 100));
            }
        }

        if (isTextVisible())
        {
            // The "%" is laid out as an item of its own. QProgressBar gives an empty text while no
            // value is set, and then nothing is written.
            const QString number = text().remove(QLatin1Char('%'));
            if (!number.isEmpty())
            {
                painter.setPen(Qt::white);
                QFont font = painter.font();
                for (const TextItem &item : text_items(canvas, number))
                {
                    // A font needs at least one pixel. On a canvas 4 high the number gets 1 and
                    // the "%" gets 0, so only the "%" is left out.
                    if (item.pixel_size < 1)
                        continue;
                    font.setPixelSize(item.pixel_size);
                    painter.setFont(font);
                    painter.drawText(item.rect, Qt::AlignCenter, item.text);
                }
            }
        }
    }

    // Only the water inside the round glass remains.
    QImage content = mask_;
    {
        // Painting on `content` detaches it from `mask_`, which stays intact for the next frame.
        QPainter painter(&content);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.drawImage(0, 0, water);
    }
    // Set only after the painting: with a ratio on the image, the painter would scale the
    // coordinates, which are already device pixels.
    content.setDevicePixelRatio(ratio);
    return content;
}

void DWaterProgress::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    const QImage frame = render_frame(devicePixelRatioF());
    if (frame.isNull())
        return;
    QPainter painter(this);
    // Drawing into `rect()` evens out the rounding of the canvas size at fractional ratios. The
    // base class paints nothing.
    painter.drawImage(rect(), frame);
}

} // namespace sheetfold
