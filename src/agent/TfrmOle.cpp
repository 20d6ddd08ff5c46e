/*
 * Builds a small frameless box, an icon beside a three-line waiting text on grey, and centres it
 * on its screen.
 */
#include "TfrmOle.h"

#include "ProgramIcon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>

namespace tervio {

TfrmOle::TfrmOle(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::Tool)
{
    setWindowTitle(QStringLiteral("Iniciando"));
    setFixedSize(125, 66);
    setAutoFillBackground(true);
    QPalette grey = palette();
    grey.setColor(QPalette::Window, QColor(182, 182, 182));
    setPalette(grey);

    Image1 = new QLabel(this);
    Image1->setFixedSize(49, 49);
    Image1->setPixmap(ProgramPixmap(49));
    Label1 = new QLabel(QStringLiteral("Activando\nDesktop\nespere..."), this);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(6);
    layout->addWidget(Image1);
    layout->addWidget(Label1);

    // The fixed size set above already makes rect() 125 by 66, so the centring is right before the
    // window is first shown.
    if (const QScreen* screen = this->screen())
        move(screen->geometry().center() - rect().center());
}

} // namespace tervio
