/*
 * Makes the program's picture from the PNG resources, or paints a rounded square with a T when
 * neither loads, and collects several sizes of it into an icon.
 */
#include "ProgramIcon.h"

#include <QGuiApplication>
#include <QPainter>

namespace tervio {

QPixmap ProgramPixmap(int size, qreal devicePixelRatio)
{
    const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : qApp->devicePixelRatio();
    // Size 24 at ratio 1.5 needs 36 device pixels; setting the ratio on the result makes it count
    // as 24 logical pixels again.
    const int pixels = qRound(size * ratio);
    QPixmap picture(QStringLiteral(":/resources/tervio.png"));
    // A picture that failed to load has width 0, so the larger resource is tried in that case too.
    if (pixels > picture.width()) {
        const QPixmap larger(QStringLiteral(":/resources/tervio@2x.png"));
        if (!larger.isNull())
            picture = larger;
    }
    if (!picture.isNull()) {
        QPixmap scaled = picture.scaled(pixels, pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        scaled.setDevicePixelRatio(ratio);
        return scaled;
    }

    QPixmap drawn(pixels, pixels);
    drawn.setDevicePixelRatio(ratio);
    drawn.fill(Qt::transparent);
    QPainter painter(&drawn);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0x1f, 0x5f, 0x9f));
    painter.setPen(Qt::NoPen);
    // With the ratio set on the pixmap the painter works in logical units, hence size and not
    // pixels.
    painter.drawRoundedRect(QRectF(0, 0, size, size), size / 6.0, size / 6.0);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(size * 2 / 3);
    painter.setFont(font);
    painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QStringLiteral("T"));
    return drawn;
}

QIcon ProgramIcon()
{
    QIcon icon;
    // Ratio 1 is given because the default of 0 would enlarge every entry by the screens' ratio.
    for (const int size : {16, 22, 24, 32, 48, 64, 96, 128})
        icon.addPixmap(ProgramPixmap(size, 1));
    return icon;
}

} // namespace tervio
