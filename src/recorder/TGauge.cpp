/*
 * A progress bar widget that clamps its position, paints it as a filled part of its width and
 * reports the mouse as signals. The mouse handlers leave the progress alone: the receiver turns
 * the x pixel into a position and calls setProgress.
 */
#include "TGauge.h"

#include <QMouseEvent>
#include <QPainter>

namespace tervio {

TGauge::TGauge(QWidget* parent) : QWidget(parent)
{
    setMouseTracking(false); // moves arrive only while a button is held
}

void TGauge::setMaximum(qint64 value)
{
    // Keeps the maximum from falling below the minimum, which qBound in setProgress relies on.
    m_maximum = qMax(value, m_minimum);
    setProgress(m_progress);
}

void TGauge::setProgress(qint64 value)
{
    const qint64 bounded = qBound(m_minimum, value, m_maximum);
    if (bounded == m_progress)
        return;
    m_progress = bounded;
    update();
}

void TGauge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect r = rect();
    painter.fillRect(r, QColor(0x30, 0x30, 0x30));
    const qint64 span = m_maximum - m_minimum;
    // An empty range would divide by zero below; the bar then stays unfilled.
    if (span > 0) {
        // Multiplying first keeps the fraction: 250 of 0 to 1000 on 200 pixels fills 50.
        const int filled = static_cast<int>((m_progress - m_minimum) * r.width() / span);
        painter.fillRect(QRect(r.left(), r.top(), filled, r.height()), QColor(0x3c, 0xb0, 0x4a));
    }
    painter.setPen(QColor(0x20, 0x20, 0x20));
    // The outline is drawn one pixel beyond a rectangle's width and height, so it is shrunk to
    // stay inside the widget.
    painter.drawRect(r.adjusted(0, 0, -1, -1));
}

void TGauge::mousePressEvent(QMouseEvent* event)
{
    emit mousePressed(qRound(event->position().x()), event->button());
}

void TGauge::mouseMoveEvent(QMouseEvent* event)
{
    emit mouseDragged(qRound(event->position().x()));
}

void TGauge::mouseReleaseEvent(QMouseEvent* event)
{
    emit mouseReleased(qRound(event->position().x()));
}

} // namespace tervio
