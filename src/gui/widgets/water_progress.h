#pragma once

#include <QImage>
#include <QList>
#include <QProgressBar>
#include <QRect>
#include <QString>

class QSvgRenderer;
class QTimer;

namespace sheetfold
{

// One bubble rising through the water. Sizes and offsets are in percent of the canvas.
struct Pop
{
    double size = 0;
    double xSpeed = 0;
    double ySpeed = 0;
    double xOffset = 0;
    double yOffset = 0;
};

// A round progress indicator: a glass ball filling with water up to the value, two
// waves drifting in opposite directions, bubbles above 30, the value written in the
// middle. The animation runs only between start() and stop().
class DWaterProgress : public QProgressBar
{
    Q_OBJECT
  public:
    explicit DWaterProgress(QWidget *parent = nullptr);
    ~DWaterProgress() override;

    QSize sizeHint() const override;

    // One whole frame for the widget's size drawn at `ratio` device pixels per pixel:
    // a canvas of width() x height() times the ratio, carrying that ratio.
    QImage render_frame(qreal ratio);

    // The value text as laid out on a canvas: the number, then (below 100) a smaller "%".
    struct TextItem
    {
        QString text;
        QRect rect;
        int pixel_size = 0;
    };
    static QList<TextItem> text_items(const QSize &canvas, const QString &text);

  public Q_SLOTS:
    void start();
    void stop();
    // One animation step: the waves drift, the bubbles rise, a repaint is scheduled.
    void tick();

  protected:
    void paintEvent(QPaintEvent *event) override;

    QSvgRenderer *waterFrontSvg;
    QSvgRenderer *waterBackSvg;
    QImage waterFrontImage;
    QImage waterBackImage;
    QList<Pop> pops;
    int interval = 33;
    QTimer *timer;
    double frontXOffset = 0;
    double backXOffset = 0;

  private:
    // Renders the wave pictures (and the round mask) again when the canvas size changed.
    void render_images(const QSize &canvas);

    QImage mask_;
};

} // namespace sheetfold
