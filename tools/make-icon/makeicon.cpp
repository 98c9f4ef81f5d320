// Draws the program's icon and writes it where the builds take it from: the window icon (a PNG
// embedded in the program) and the Windows icon (an .ico of every size Explorer, the taskbar and
// the installer ask for). Run by hand when the design changes; the outputs are committed.
//
//   make-icon PNG ICO
#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QtEndian>

#include <cstdio>

namespace {

// A package: a blue tile with a white box on it, its lid lifted by a green arrow at the larger
// sizes. Small sizes leave out what would only blur.
QImage draw(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;

    const QRectF tile(s * 0.03, s * 0.03, s * 0.94, s * 0.94);
    QLinearGradient blue(tile.topLeft(), tile.bottomRight());
    blue.setColorAt(0, QColor(0x2f, 0x84, 0xdb));
    blue.setColorAt(1, QColor(0x17, 0x4e, 0x9c));
    painter.setPen(Qt::NoPen);
    painter.setBrush(blue);
    painter.drawRoundedRect(tile, s * 0.18, s * 0.18);

    // The box, seen from a corner: a top face and two side faces.
    const QPointF top(s * 0.50, s * 0.22), left(s * 0.20, s * 0.36), right(s * 0.80, s * 0.36), middle(s * 0.50, s * 0.50);
    const QPointF bottom(s * 0.50, s * 0.84), leftBottom(s * 0.20, s * 0.70), rightBottom(s * 0.80, s * 0.70);
    QPainterPath lid;
    lid.moveTo(top);
    lid.lineTo(right);
    lid.lineTo(middle);
    lid.lineTo(left);
    lid.closeSubpath();
    QPainterPath leftFace;
    leftFace.moveTo(left);
    leftFace.lineTo(middle);
    leftFace.lineTo(bottom);
    leftFace.lineTo(leftBottom);
    leftFace.closeSubpath();
    QPainterPath rightFace;
    rightFace.moveTo(middle);
    rightFace.lineTo(right);
    rightFace.lineTo(rightBottom);
    rightFace.lineTo(bottom);
    rightFace.closeSubpath();
    painter.setBrush(QColor(0xff, 0xff, 0xff));
    painter.drawPath(lid);
    painter.setBrush(QColor(0xdc, 0xe8, 0xf7));
    painter.drawPath(leftFace);
    painter.setBrush(QColor(0xbc, 0xd3, 0xef));
    painter.drawPath(rightFace);

    if (size >= 24) {
        // The tape across the lid.
        QPen tape(QColor(0x17, 0x4e, 0x9c), s * 0.035);
        tape.setCapStyle(Qt::FlatCap);
        painter.setPen(tape);
        painter.drawLine(QPointF(s * 0.35, s * 0.29), QPointF(s * 0.65, s * 0.43));
        painter.setPen(Qt::NoPen);
    }
    if (size >= 32) {
        // A green arrow going into the box: something arrives and is kept.
        QPainterPath arrow;
        const qreal x = s * 0.66, y = s * 0.58, w = s * 0.11;
        arrow.moveTo(x - w * 0.45, y - w * 1.4);
        arrow.lineTo(x + w * 0.45, y - w * 1.4);
        arrow.lineTo(x + w * 0.45, y - w * 0.2);
        arrow.lineTo(x + w, y - w * 0.2);
        arrow.lineTo(x, y + w * 0.9);
        arrow.lineTo(x - w, y - w * 0.2);
        arrow.lineTo(x - w * 0.45, y - w * 0.2);
        arrow.closeSubpath();
        painter.setBrush(QColor(0x2e, 0xb8, 0x5c));
        painter.setPen(QPen(QColor(0xff, 0xff, 0xff), s * 0.02));
        painter.drawPath(arrow);
    }
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

// One .ico entry as a device-independent bitmap: 32 bits per pixel, rows bottom-up, the height
// doubled for the (unused, all-opaque) AND mask that follows the pixels.
QByteArray bitmapEntry(const QImage &image)
{
    const int size = image.width();
    QByteArray data;
    const auto put32 = [&data](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        data.append(b, 4);
    };
    const auto put16 = [&data](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        data.append(b, 2);
    };
    put32(40);
    put32(static_cast<quint32>(size));
    put32(static_cast<quint32>(size * 2));
    put16(1);
    put16(32);
    put32(0);
    const int maskRow = ((size + 31) / 32) * 4;
    put32(static_cast<quint32>(size * size * 4 + maskRow * size));
    put32(0);
    put32(0);
    put32(0);
    put32(0);
    for (int y = size - 1; y >= 0; --y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < size; ++x) {
            const QRgb p = line[x];
            data.append(static_cast<char>(qBlue(p)));
            data.append(static_cast<char>(qGreen(p)));
            data.append(static_cast<char>(qRed(p)));
            data.append(static_cast<char>(qAlpha(p)));
        }
    }
    data.append(QByteArray(maskRow * size, '\0'));
    return data;
}

QByteArray pngEntry(const QImage &image)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}

QByteArray ico(const QList<int> &sizes)
{
    QList<QByteArray> entries;
    for (int size : sizes) {
        const QImage image = draw(size);
        // Windows reads the largest size as PNG; the small ones as bitmaps, which every reader takes.
        entries << (size >= 256 ? pngEntry(image) : bitmapEntry(image));
    }
    QByteArray out;
    const auto put16 = [&out](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        out.append(b, 2);
    };
    const auto put32 = [&out](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        out.append(b, 4);
    };
    put16(0);
    put16(1);
    put16(static_cast<quint16>(sizes.size()));
    quint32 offset = 6 + 16 * static_cast<quint32>(sizes.size());
    for (int i = 0; i < sizes.size(); ++i) {
        const int size = sizes[i];
        out.append(static_cast<char>(size >= 256 ? 0 : size));
        out.append(static_cast<char>(size >= 256 ? 0 : size));
        out.append('\0');
        out.append('\0');
        put16(1);
        put16(32);
        put32(static_cast<quint32>(entries[i].size()));
        put32(offset);
        offset += static_cast<quint32>(entries[i].size());
    }
    for (const QByteArray &entry : entries)
        out.append(entry);
    return out;
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: make-icon PNG ICO\n");
        return 1;
    }
    if (!draw(256).save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    QFile out(QString::fromLocal8Bit(argv[2]));
    if (!out.open(QIODevice::WriteOnly) || out.write(ico({16, 20, 24, 32, 40, 48, 64, 256})) < 0) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
