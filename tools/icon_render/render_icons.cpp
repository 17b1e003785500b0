// Renders the bitmap icons from their SVG drawings:
//   tools/icon_render/sources/<name>.svg -> resources/icons/other_icons/<name>.png (128 x 128)
//   resources/icons/svg_icons/icon.svg   -> resources/icons/other_icons/icon.ico (16, 32, 48, 256)
// With --sheet <file.png> it also draws every SVG icon at 16 and 32 pixels on the dark
// window colour, to check them by eye.
// With --hicolor <icon.svg> <folder> <name> it renders only the application icon into the
// desktop icon theme's layout, <folder>/<N>x<N>/apps/<name>.png for N from 16 to 512 (the
// build does this for the installed icons).
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QtEndian>

#include <cstdio>

namespace
{
// Gives a null image when the SVG cannot be loaded, which callers test with isNull(). The drawing
// fills the whole square, so one that is not square is stretched.
QImage render(const QString &svg_path, int size)
{
    QSvgRenderer renderer(svg_path);
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (!renderer.isValid())
        return {};
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.render(&p);
    return image;
}

QByteArray png_bytes(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Painting used premultiplied alpha; PNG stores straight alpha.
    image.convertToFormat(QImage::Format_ARGB32).save(&buffer, "PNG");
    return bytes;
}

// An .ico file whose entries are PNG images (read by every current system).
bool write_ico(const QString &path, const QList<QImage> &images)
{
    QByteArray out;
    auto put16 = [&out](quint16 v) {
        v = qToLittleEndian(v);
        out.append(reinterpret_cast<const char *>(&v), 2);
    };
    auto put32 = [&out](quint32 v) {
        v = qToLittleEndian(v);
        out.append(reinterpret_cast<const char *>(&v), 4);
    };
    // The file header: a reserved zero, type 1 for an icon, and the number of images.
    put16(0);
    put16(1);
    put16(static_cast<quint16>(images.size()));
    // Encoded before the directory is written, since each entry states its PNG's size and offset.
    QList<QByteArray> pngs;
    for (const QImage &image : images)
        pngs.append(png_bytes(image));
    // Image data starts after the 6-byte header and one 16-byte entry per image: with four images,
    // at 6 + 64 = 70.
    quint32 offset = 6 + 16 * static_cast<quint32>(images.size());
    for (qsizetype i = 0; i < images.size(); ++i)
    {
        const int w = images[i].width();
        const int h = images[i].height();
        // Width and height have one byte each, and the format reads 0 as 256.
        out.append(static_cast<char>(w >= 256 ? 0 : w));
        out.append(static_cast<char>(h >= 256 ? 0 : h));
        out.append('\0'); // no palette
        out.append('\0');
        put16(1);  // colour planes
        put16(32); // bits per pixel
        put32(static_cast<quint32>(pngs[i].size()));
        put32(offset);
        offset += static_cast<quint32>(pngs[i].size());
    }
    // Must follow the order of the entries, because the offsets were summed in that order.
    for (const QByteArray &png : pngs)
        out += png;
    QFile f(path);
    // A short write counts as a failure too.
    return f.open(QIODevice::WriteOnly) && f.write(out) == out.size();
}

bool write_sheet(const QString &svg_dir, const QString &path)
{
    const QStringList names = QDir(svg_dir).entryList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name);
    const int cell_w = 260, cell_h = 44, columns = 3;
    // Rounds up so that a part-filled last row gets its space: 7 icons give (7 + 2) / 3 = 3 rows.
    const int rows = static_cast<int>((names.size() + columns - 1) / columns);
    QImage sheet(cell_w * columns, cell_h * rows, QImage::Format_ARGB32);
    sheet.fill(QColor(53, 53, 53));
    QPainter p(&sheet);
    p.setPen(Qt::white);
    for (int i = 0; i < names.size(); ++i)
    {
        // Cells fill row by row with a 6-pixel margin: icon 4 is in column 1, row 1, at x = 266, y
        // = 50.
        const int x = (i % columns) * cell_w + 6;
        const int y = (i / columns) * cell_h + 6;
        const QString file = QDir(svg_dir).filePath(names[i]);
        QSvgRenderer renderer(file);
        const QSize natural = renderer.defaultSize();
        // Keeps wide drawings in proportion. A drawing without a height counts as square, which
        // avoids dividing by zero.
        const double aspect = natural.height() > 0 ? double(natural.width()) / natural.height() : 1.0;
        // The 8-pixel drop centres the small copy on the 32-pixel one beside it.
        renderer.render(&p, QRectF(x, y + 8, 16 * aspect, 16));
        renderer.render(&p, QRectF(x + 16 * aspect + 8, y, 32 * aspect, 32));
        // Wide drawings get no label, as they would cover it: at aspect 3 the larger copy spans x
        // + 56 to x + 152, and the text starts at x + 70.
        if (aspect <= 1.5)
            p.drawText(x + 70, y + 22, names[i]);
    }
    // Painting must end before the image is saved. With no icons the sheet has no rows, end()
    // returns false and the call fails.
    return p.end() && sheet.save(path);
}
bool write_hicolor(const QString &svg_path, const QString &out_dir, const QString &name)
{
    bool ok = true;
    // A size that fails is reported and the rest are still written; the result is then false.
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256, 512})
    {
        // The one argument replaces both markers, giving "48x48/apps" for 48.
        const QString dir = QDir(out_dir).filePath(QStringLiteral("%1x%1/apps").arg(size));
        const QImage image = render(svg_path, size);
        // Tested in this order, so a folder is made only for an image that rendered.
        if (image.isNull() || !QDir().mkpath(dir) ||
            !image.convertToFormat(QImage::Format_ARGB32).save(QDir(dir).filePath(name + QStringLiteral(".png")), "PNG"))
        {
            std::fprintf(stderr, "cannot render %s at %d pixels\n", qPrintable(svg_path), size);
            ok = false;
        }
    }
    return ok;
}
} // namespace

int main(int argc, char *argv[])
{
    // Needed before any painting, because the sheet's labels use fonts.
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 5 && args[1] == QStringLiteral("--hicolor"))
        return write_hicolor(args[2], args[3], args[4]) ? 0 : 1;
    if (args.size() < 2)
    {
        std::fprintf(stderr, "usage: render_icons <repository> [--sheet preview.png]\n");
        return 2;
    }
    const QDir root(args[1]);
    const QString sources = root.filePath(QStringLiteral("tools/icon_render/sources"));
    const QString other = root.filePath(QStringLiteral("resources/icons/other_icons"));
    const QString svg_icons = root.filePath(QStringLiteral("resources/icons/svg_icons"));
    QDir().mkpath(other);

    bool ok = true;
    for (const QString &name : QDir(sources).entryList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name))
    {
        const QImage image = render(QDir(sources).filePath(name), 128);
        // Replaces in a copy, since replace() edits the string in place and name is const.
        const QString target =
            QDir(other).filePath(QString(name).replace(QStringLiteral(".svg"), QStringLiteral(".png")));
        if (image.isNull() || !image.convertToFormat(QImage::Format_ARGB32).save(target, "PNG"))
        {
            std::fprintf(stderr, "cannot render %s\n", qPrintable(name));
            ok = false;
        }
    }
    QList<QImage> sizes;
    for (int size : {16, 32, 48, 256})
        sizes.append(render(QDir(svg_icons).filePath(QStringLiteral("icon.svg")), size));
    // The call stands left of && so the icon is written even after an earlier failure; with ok
    // first it would be skipped.
    ok = write_ico(QDir(other).filePath(QStringLiteral("icon.ico")), sizes) && ok;

    const qsizetype sheet_at = args.indexOf(QStringLiteral("--sheet"));
    // indexOf gives -1 when the option is absent. Without a file name after it, no sheet is drawn.
    if (sheet_at > 0 && sheet_at + 1 < args.size())
        ok = write_sheet(svg_icons, args[sheet_at + 1]) && ok;
    return ok ? 0 : 1;
}
