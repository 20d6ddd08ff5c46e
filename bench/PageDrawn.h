#pragma once

#include <QImage>
#include <QScreen>
#include <QWidget>

namespace tervio::test {

// The office's page is drawn once a good part of the container shows the page's white.
inline bool PageDrawn(QWidget* container)
{
    const QImage shot = container->screen()->grabWindow(container->winId()).toImage();
    int white = 0;
    for (int y = 0; y < shot.height(); y += 8)
        for (int x = 0; x < shot.width(); x += 8)
            white += shot.pixel(x, y) == qRgb(255, 255, 255);
    return white > 200;
}

} // namespace tervio::test
