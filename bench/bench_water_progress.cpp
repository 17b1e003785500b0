// Time of one frame of the water progress indicator at 200 x 200 pixels, at device
// pixel ratio 1 and 2, with the waves moving and bubbles showing (value 57).
// Also the one-off cost of rendering the wave pictures for a new canvas size.
// Run with QT_QPA_PLATFORM=offscreen.
#include "gui/widgets/water_progress.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{
struct Figures
{
    double median_us;
    double mean_us;
    double p95_us;
};

Figures frames(sheetfold::DWaterProgress &widget, qreal ratio, int count)
{
    QImage target(qRound(200 * ratio), qRound(200 * ratio), QImage::Format_ARGB32_Premultiplied);
    target.setDevicePixelRatio(ratio);
    std::vector<double> times;
    times.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
    {
        widget.tick();
        QElapsedTimer t;
        t.start();
        // What paintEvent does: compose the frame and draw it into the widget's rectangle.
        const QImage frame = widget.render_frame(ratio);
        QPainter painter(&target);
        painter.drawImage(QRect(0, 0, 200, 200), frame);
        painter.end();
        times.push_back(static_cast<double>(t.nsecsElapsed()) / 1000.0);
    }
    std::sort(times.begin(), times.end());
    double sum = 0;
    for (const double v : times)
        sum += v;
    return {times[times.size() / 2], sum / static_cast<double>(times.size()), times[times.size() * 95 / 100]};
}
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    sheetfold::DWaterProgress widget;
    widget.setFixedSize(200, 200);
    widget.setValue(57);

    for (const qreal ratio : {1.0, 2.0})
    {
        QElapsedTimer t;
        t.start();
        widget.render_frame(ratio); // a new canvas size: the wave pictures are rendered once
        const double first_ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
        for (int i = 0; i < 50; ++i) // warm-up
            widget.render_frame(ratio);
        const Figures f = frames(widget, ratio, 1000);
        std::printf("ratio %.0f (%dx%d canvas): frame median %.0f us, mean %.0f us, p95 %.0f us; "
                    "first frame after a size change %.1f ms\n",
                    ratio, qRound(200 * ratio), qRound(200 * ratio), f.median_us, f.mean_us, f.p95_us, first_ms);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory %ld MiB\n", usage.ru_maxrss / 1024);
    return 0;
}
