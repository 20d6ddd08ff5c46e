#include "ProgramIcon.h"

#include <QPainter>

namespace tervio {

QPixmap ProgramPixmap(int size)
{
    QPixmap picture(QStringLiteral(":/resources/tervio.png"));
    if (!picture.isNull())
        return picture.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);

    QPixmap drawn(size, size);
    drawn.fill(Qt::transparent);
    QPainter painter(&drawn);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0x1f, 0x5f, 0x9f));
    painter.setPen(Qt::NoPen);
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
    for (const int size : {16, 22, 24, 32, 48, 64})
        icon.addPixmap(ProgramPixmap(size));
    return icon;
}

} // namespace tervio
