// The recorder window's controls: building them, their layout, and the mouse handling on them.
#include "TfRecorder.h"

#include "RecorderPictures.h"

#include <QHeaderView>
#include <QPixmap>
#include <QWindow>

namespace tervio {

// Creates the child widgets in code, wires their clicks to TfRecorder's own methods, and keeps
// them in place as the window's height changes. The constructor calls buildControls before
// m_actions exists, so the slots reach the actions only at click time, and the gauge's signals are
// connected later, in the constructor. buildControls ends with layoutControls, which resizeEvent
// calls again on each new size. The mouse filters installed here feed eventFilter, which turns
// presses on the status line and panels into a window move and releases in the list into a row
// click.
void TfRecorder::buildControls()
{
    // A fixed size keeps the user from resizing the window; only code that sets another size makes
    // it taller, and PlaceOnPrimaryScreen measures that growth against DesignHeight.
    setFixedSize(DesignWidth, DesignHeight);
    setAutoFillBackground(true);
    QPalette grey = palette();
    grey.setColor(QPalette::Window, QColor(0x80, 0x80, 0x80)); // clGray
    // Child widgets inherit the palette, so check box captions and the status line take this
    // colour; the list and the counter override it with style sheets.
    grey.setColor(QPalette::WindowText, Qt::white);
    setPalette(grey);

    sListView1 = new QTreeWidget(this);
    sListView1->setObjectName(QStringLiteral("sListView1"));
    sListView1->setColumnCount(1);
    sListView1->setHeaderLabels({QStringLiteral("Estudios")});
    sListView1->setHeaderHidden(true);
    sListView1->header()->setStretchLastSection(false); // the column's width is set after the load
    sListView1->setRootIsDecorated(false);
    sListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    sListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    sListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Holds because the style sheet below gives each item the same 25 px height; rows of differing
    // heights would be laid out wrongly.
    sListView1->setUniformRowHeights(true);
    sListView1->setIconSize(QSize(16, 16));
    sListView1->setFrameShape(QFrame::NoFrame);
    QFont listFont(QStringLiteral("Tahoma"));
    listFont.setPixelSize(15);
    listFont.setBold(true);
    sListView1->setFont(listFont);
    sListView1->setStyleSheet(QStringLiteral("QTreeWidget { background-color: #141414; color: #a8a8a8; }"
                                             "QTreeWidget::item { height: 25px; }"));
    // A scroll area's mouse events arrive at its viewport, so a filter on sListView1 itself would
    // not see the clicks on rows.
    sListView1->viewport()->installEventFilter(this);

    sPanel4 = new QFrame(this);
    sPanel4->setObjectName(QStringLiteral("sPanel4"));
    sPanel4->installEventFilter(this);
    sBitBtn7 = new QToolButton(sPanel4);
    sBitBtn7->setObjectName(QStringLiteral("sBitBtn7"));
    sBitBtn7->setText(QStringLiteral("X"));
    sBitBtn7->setGeometry(4, 4, 24, 24);
    connect(sBitBtn7, &QToolButton::clicked, this, &TfRecorder::sBitBtn7Click);

    sLabel1 = new QLabel(QStringLiteral("Espere..."), this);
    sLabel1->setObjectName(QStringLiteral("sLabel1"));
    sLabel1->setWordWrap(true);
    sLabel1->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    sLabel1->installEventFilter(this);

    // The hidden buttons sit on the status line and are only ever clicked by the program.
    const auto hiddenButton = [this](const QString& name, int left) {
        auto* button = new QToolButton(sLabel1);
        button->setObjectName(name);
        button->setGeometry(left, 0, 17, 17);
        button->setCursor(Qt::PointingHandCursor);
        // An explicit hide is needed: a child that was not hidden by itself would appear together
        // with the window.
        button->hide();
        return button;
    };
    SpeedButton1 = hiddenButton(QStringLiteral("SpeedButton1"), 0);
    SpeedButton2 = hiddenButton(QStringLiteral("SpeedButton2"), 18);
    SpeedButton3 = hiddenButton(QStringLiteral("SpeedButton3"), 36);
    SpeedButton4 = hiddenButton(QStringLiteral("SpeedButton4"), 54);
    SpeedButton5 = hiddenButton(QStringLiteral("SpeedButton5"), 72);
    // Starts a take only, while the visible record button below toggles; both go through methods
    // that do nothing in a locked session.
    connect(SpeedButton1, &QToolButton::clicked, this, &TfRecorder::StartRecording);
    connect(SpeedButton2, &QToolButton::clicked, this, &TfRecorder::SpeedButton2Click);
    connect(SpeedButton3, &QToolButton::clicked, this, &TfRecorder::StepBack);
    connect(SpeedButton4, &QToolButton::clicked, this, &TfRecorder::TogglePlayback);
    connect(SpeedButton5, &QToolButton::clicked, this, &TfRecorder::StepForward);

    sPanel2 = new QFrame(this);
    sPanel2->setObjectName(QStringLiteral("sPanel2"));
    sPanel2->installEventFilter(this);

    sGauge1 = new TGauge(sPanel2);
    sGauge1->setObjectName(QStringLiteral("sGauge1"));
    sGauge1->setGeometry(4, 2, 528, 14);

    const auto pictureButton = [this](const QString& name, const QIcon& icon, const QString& hint, int left) {
        auto* button = new QToolButton(sPanel2);
        button->setObjectName(name);
        button->setIcon(icon);
        button->setIconSize(QSize(20, 20));
        button->setToolTip(hint);
        // Buttons are 30 px wide and placed 32 px apart (4, 36, 68, 100), so the row ends at 130,
        // where the counter below it (4 + 126) ends too.
        button->setGeometry(left, 20, 30, 26);
        return button;
    };
    sBitBtn1 = pictureButton(QStringLiteral("sBitBtn1"), RecorderPictures::Record(), QStringLiteral("Iniciar grabación"), 4);
    sBitBtn3 = pictureButton(QStringLiteral("sBitBtn3"), RecorderPictures::Play(), QStringLiteral("Escuchar"), 36);
    sBitBtn4 = pictureButton(QStringLiteral("sBitBtn4"), RecorderPictures::StepBack(), QStringLiteral("Retroceder"), 68);
    sBitBtn5 = pictureButton(QStringLiteral("sBitBtn5"), RecorderPictures::StepForward(), QStringLiteral("Avanzar"), 100);
    // Shares its position with sBitBtn5 and stays hidden. It still has to exist with its icon,
    // because tmr2Timer copies the pause picture from it at first show.
    sBitBtn2 = pictureButton(QStringLiteral("sBitBtn2"), RecorderPictures::Pause(), QStringLiteral("Pausa"), 100);
    sBitBtn2->hide();
    connect(sBitBtn1, &QToolButton::clicked, this, &TfRecorder::ToggleRecording);
    connect(sBitBtn3, &QToolButton::clicked, this, &TfRecorder::TogglePlayback);
    connect(sBitBtn4, &QToolButton::clicked, this, &TfRecorder::StepBack);
    connect(sBitBtn5, &QToolButton::clicked, this, &TfRecorder::StepForward);
    connect(sBitBtn2, &QToolButton::clicked, this, &TfRecorder::PausePlayback);

    lblCounter = new QLabel(QStringLiteral("00:00:000"), sPanel2);
    lblCounter->setObjectName(QStringLiteral("lblCounter"));
    lblCounter->setAlignment(Qt::AlignCenter);
    QFont counterFont(QStringLiteral("Tahoma"));
    counterFont.setPixelSize(15);
    lblCounter->setFont(counterFont);
    lblCounter->setStyleSheet(QStringLiteral("color: yellow;"));
    lblCounter->setGeometry(4, 48, 126, 18);

    const auto checkBox = [this](const QString& name, const QString& caption, int left, int top, int width) {
        auto* box = new QCheckBox(caption, sPanel2);
        box->setObjectName(name);
        box->setGeometry(left, top, width, 20);
        return box;
    };
    sCheckBox1 = checkBox(QStringLiteral("sCheckBox1"), QStringLiteral("Sonido de eventos"), 140, 22, 150);
    sCheckBox2 = checkBox(QStringLiteral("sCheckBox2"), QStringLiteral("Dictado unificado"), 140, 44, 150);
    sCheckBox3 = checkBox(QStringLiteral("sCheckBox3"), QStringLiteral("Autoguardar"), 296, 22, 120);
    // toggled also fires when the program sets a box: that is the write-back of a stored "on".
    connect(sCheckBox1, &QCheckBox::toggled, this,
            [this](bool on) { sCheckBoxClick(RecorderOptions::Option::Events, on); });
    // Must be connected before the constructor restores the stored options: a stored "on" reaches
    // the session's setUnified through this signal. A stored "off" changes nothing on an unchecked
    // box, so no signal fires and the session is not told.
    connect(sCheckBox2, &QCheckBox::toggled, this,
            [this](bool on) { sCheckBoxClick(RecorderOptions::Option::Unified, on); });
    connect(sCheckBox3, &QCheckBox::toggled, this,
            [this](bool on) { sCheckBoxClick(RecorderOptions::Option::Autosave, on); });

    sBitBtn6 = new QPushButton(QStringLiteral("Guardar"), sPanel2);
    sBitBtn6->setObjectName(QStringLiteral("sBitBtn6"));
    sBitBtn6->setToolTip(QStringLiteral("Guardar y enviar"));
    sBitBtn6->setGeometry(440, 20, 92, 44);
    connect(sBitBtn6, &QPushButton::clicked, this, &TfRecorder::SaveButtonClick);

    DictationIcon = RecorderPictures::Dictation();
    QPixmap blank(16, 16);
    // A new pixmap's pixels are undefined until filled. The size equals the list's icon size, so
    // this icon takes the same room as a 16 px picture.
    blank.fill(Qt::transparent);
    m_noIcon = QIcon(blank);
    // Needed here because a window not yet shown gets its resize event only when it is shown.
    layoutControls();
}

// Places the four top-level children from the current height, so they must exist before it runs.
// At the design height of 136 the list gets 28 px, room for one 25 px row, the status line starts
// at 34 and the bottom panel at 68.
void TfRecorder::layoutControls()
{
    // The list takes whatever the window grows by; the status line and the bottom panel keep their size.
    const int h = height();
    // The 20 px floor applies below a height of 128, where h - 108 would shrink towards zero or go
    // negative.
    sListView1->setGeometry(4, 4, 496, qMax(20, h - 108));
    sPanel4->setGeometry(504, 0, 32, 32);
    sLabel1->setGeometry(4, h - 102, 528, 32);
    sPanel2->setGeometry(0, h - 68, DesignWidth, 68);
}

void TfRecorder::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutControls();
}

// Sees events before the watched widget does; returning true keeps them from it. A press that a
// child leaves unhandled, as the counter label does, travels up to sPanel2 and drags the window
// too.
bool TfRecorder::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress && (watched == sLabel1 || watched == sPanel2 || watched == sPanel4)) {
        // The window has no caption: it is dragged by its status line and panels.
        if (QWindow* window = windowHandle())
            window->startSystemMove();
        // The press is consumed even when there is no native window yet to move.
        return true;
    }
    if (event->type() == QEvent::MouseButtonRelease && watched == sListView1->viewport()) {
        // After the view's own press handling, so the selection is the clicked row (or none).
        QMetaObject::invokeMethod(this, &TfRecorder::sListView1Click, Qt::QueuedConnection);
        // The view still has to handle the release itself; the queued call runs afterwards, once
        // control is back in the event loop.
        return false;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace tervio
