/*
 * Builds the wait window, a picture over a bold label, and makes it reachable through frmSplash().
 * The first window constructed registers itself in a file-level pointer and clears it when
 * destroyed; one built while it lives does not replace it. Construction leaves it hidden until
 * ShowWaiting() is called.
 */
#include "TfrmSplash.h"

#include "ProgramIcon.h"

#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

namespace tervio {

namespace {
TfrmSplash* instance = nullptr;
}

TfrmSplash* frmSplash()
{
    return instance;
}

TfrmSplash::TfrmSplash(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool)
{
    // Nothing is painted behind the picture and the label.
    setAttribute(Qt::WA_TranslucentBackground);
    // Showing the window leaves the keyboard focus where it is.
    setAttribute(Qt::WA_ShowWithoutActivating);

    Image1 = new QLabel(this);
    Image1->setFixedSize(64, 64);
    Image1->setPixmap(ProgramPixmap(64));
    Label1 = new QLabel(QStringLiteral("Espere"), this);
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setFont(bold);
    Label1->setAlignment(Qt::AlignCenter);
    Label1->setFixedSize(65, 13 + 4);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Image1, 0, Qt::AlignHCenter);
    layout->addWidget(Label1, 0, Qt::AlignHCenter);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    adjustSize();

    if (const QScreen* screen = this->screen()) {
        const QRect monitor = screen->geometry();
        // On a 1920 by 1080 monitor at 0,0: x = (1920 - 64) / 2 = 928, y = (1080 - 64 - 17) / 2 =
        // 499.
        move(monitor.left() + (monitor.width() - Image1->width()) / 2,
             monitor.top() + (monitor.height() - Image1->height() - Label1->height()) / 2);
    }
    if (instance == nullptr)
        instance = this;
}

TfrmSplash::~TfrmSplash()
{
    if (instance == this)
        instance = nullptr;
}

void TfrmSplash::ShowWaiting(const QString& text)
{
    setWindowTitle(text);
    show();
    raise();
}

} // namespace tervio
