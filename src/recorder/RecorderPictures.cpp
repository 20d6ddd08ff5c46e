/*
 * Paints the recorder's pictures with vector shapes. Each picture function hands draw a logical
 * size and a paint callback, and draw runs that callback once per scale to fill one icon.
 * Callbacks use logical coordinates and must not depend on being run only once.
 */
#include "RecorderPictures.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <functional>

namespace tervio::RecorderPictures {

namespace {

// Drawn once per scale a screen may have (100 %, 200 %, 300 %): a scaled screen gets a picture with
// as many pixels as it shows, not an enlarged small one.
QIcon draw(int size, const std::function<void(QPainter&)>& paint)
{
    QIcon icon;
    for (const int scale : {1, 2, 3}) {
        QPixmap pixmap(size * scale, size * scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // Shapes are filled without an outline unless the callback sets a pen of its own.
        painter.setPen(Qt::NoPen);
        // Lets callbacks ignore the scale: at 3, a 20-unit picture has 60 x 60 pixels and x = 5
        // lands on pixel 15.
        painter.scale(scale, scale);
        paint(painter);
        // Painting has to end before the pixmap is handed to the icon.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// The tip lies halfway between top and bottom: (5, 16, 3, 17, true) gives the corners (5,3),
// (16,10) and (5,17).
QPolygonF triangle(double left, double right, double top, double bottom, bool pointsRight)
{
    const double mid = (top + bottom) / 2.0;
    if (pointsRight)
        return QPolygonF({QPointF(left, top), QPointF(right, mid), QPointF(left, bottom)});
    return QPolygonF({QPointF(right, top), QPointF(left, mid), QPointF(right, bottom)});
}

const QColor Ink(0x20, 0x20, 0x20);

} // namespace

QIcon Record()
{
    return draw(20, [](QPainter& p) {
        p.setBrush(QColor(0xd0, 0x20, 0x20));
        p.drawEllipse(QRectF(3, 3, 14, 14));
    });
}

QIcon Play()
{
    return draw(20, [](QPainter& p) {
        p.setBrush(Ink);
        p.drawPolygon(triangle(5, 16, 3, 17, true));
    });
}

QIcon Pause()
{
    return draw(20, [](QPainter& p) {
        p.setBrush(Ink);
        p.drawRect(QRectF(5, 4, 4, 12));
        p.drawRect(QRectF(11, 4, 4, 12));
    });
}

QIcon StepBack()
{
    return draw(20, [](QPainter& p) {
        p.setBrush(Ink);
        // Both triangles meet at x = 10, where the tip of the right one touches the base of the
        // left one.
        p.drawPolygon(triangle(2, 10, 4, 16, false));
        p.drawPolygon(triangle(10, 18, 4, 16, false));
    });
}

QIcon StepForward()
{
    return draw(20, [](QPainter& p) {
        p.setBrush(Ink);
        p.drawPolygon(triangle(2, 10, 4, 16, true));
        p.drawPolygon(triangle(10, 18, 4, 16, true));
    });
}

QIcon Dictation()
{
    // A microphone.
    return draw(16, [](QPainter& p) {
        const QColor body(0xf0, 0x90, 0x20);
        p.setBrush(body);
        p.drawRoundedRect(QRectF(5, 1, 6, 9), 3, 3);
        QPen pen(body, 1.5);
        // Replaces the "no pen" set by draw; without it the arc and lines below would not show.
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock, so
        // this is the lower half of the ellipse. It bottoms out at y = 13, where the stem begins.
        p.drawArc(QRectF(3, 4, 10, 9), 180 * 16, 180 * 16);
        p.drawLine(QPointF(8, 13), QPointF(8, 15));
        p.drawLine(QPointF(5, 15), QPointF(11, 15));
    });
}

} // namespace tervio::RecorderPictures
