/*
 * Shows the small dictation window and turns its clicks into moves of one sound stream.
 * LoadDictation must succeed before the buttons have any effect on sound; from then on Timer1
 * copies the stream's position to the gauge and releases the play button when sound stops. Speed
 * and replay choices are read from the settings at construction, applied to the stream and saved
 * as they change. The click handlers end in FormClick, which hands the keyboard back to the
 * editor.
 */
#include "TfPlayer.h"

#include "MessageBoxes.h"
#include "PlayerSteps.h"
#include "TLog.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QStyle>
#include <QToolButton>

namespace tervio {

namespace {

// Each value must lie within 0 to MaxReplayMs, or the settings refuse to save it.
constexpr int ReplayChoicesMs[] = {0, 500, 1000, 2000, 3000, 5000};

QToolButton* PictureButton(QWidget* parent, QStyle::StandardPixmap picture, int left)
{
    auto* button = new QToolButton(parent);
    button->setGeometry(left, 32, 33, 27);
    button->setIcon(parent->style()->standardIcon(picture));
    button->setAutoRaise(true);
    // The keyboard stays with the report.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

QString SecondsText(int ms)
{
    // Two significant digits with a Spanish decimal comma: 500 gives "0,5 s" and 1000 gives "1 s".
    return QLocale(QLocale::Spanish).toString(ms / 1000.0, 'g', 2) + QStringLiteral(" s");
}

} // namespace

void TfPlayer::PlaceOnPrimaryScreen()
{
    constexpr int RightMargin = 60;
    // The frame the window manager draws counts (known once the window is shown).
    move(ScreenPlacement::TopRight(ScreenPlacement::PrimaryScreen(), frameGeometry().size(), RightMargin));
}

TfPlayer::TfPlayer(Environment environment, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowDoesNotAcceptFocus),
      m_env(std::move(environment))
{
    setWindowTitle(QStringLiteral("Dictado"));
    setFixedSize(161, 68);
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);

    SpeedButton1 = PictureButton(this, QStyle::SP_MediaSeekBackward, 32);
    btnPlay = PictureButton(this, QStyle::SP_MediaPlay, 64);
    btnPlay->setCheckable(true);
    SpeedButton4 = PictureButton(this, QStyle::SP_MediaSeekForward, 96);
    Gauge1 = new QProgressBar(this);
    Gauge1->setGeometry(8, 8, 145, 17);
    // The maximum stays 0 until a dictation is loaded, and GaugePercent answers 0 for that.
    Gauge1->setRange(0, 0);
    Gauge1->setValue(0);
    Gauge1->setTextVisible(true);
    Gauge1->setFormat(QStringLiteral("%p%"));
    Gauge1->setAlignment(Qt::AlignCenter);
    Gauge1->setToolTip(PlayerSteps::MinutesSeconds(0));

    // A click flips the play button first, then runs the handler; callers set it themselves.
    connect(SpeedButton1, &QToolButton::clicked, this, &TfPlayer::SpeedButton1Click);
    connect(btnPlay, &QToolButton::clicked, this, &TfPlayer::btnPlayClick);
    connect(SpeedButton4, &QToolButton::clicked, this, &TfPlayer::SpeedButton4Click);
    connect(&Timer1, &QTimer::timeout, this, &TfPlayer::Timer1Timer);
    Timer2.setInterval(10);
    connect(&Timer2, &QTimer::timeout, this, &TfPlayer::Timer2Timer);

    // Kept as members so that a choice holds for this player even if saving it fails.
    m_speed = m_env.settings.speed();
    m_replayMs = m_env.settings.replayMs();
    FormCreate();
}

TfPlayer::~TfPlayer()
{
    FormDestroy();
}

void TfPlayer::FormCreate()
{
    Timer2Timer();
}

void TfPlayer::FormDestroy()
{
    // Cleared first, so that a FormClick from here on calls nobody back.
    OwnerEditor = nullptr;
    GiveKeyboardBack = nullptr;
    Timer1.stop();
    // This runs from the destructor, where an escaping exception would end the program.
    try {
        if (m_stream) {
            m_stream->stop();
            m_stream.reset();
        }
    } catch (...) { // going away: nothing left to tell anyone
    }
}

bool TfPlayer::LoadDictation(const QString& path)
{
    raise();
    if (isVisible())
        activateWindow();
    // The old stream is closed before the new one is opened, so a failed load leaves the player
    // with no stream at all.
    if (m_stream) {
        m_stream->stop();
        m_stream.reset();
    }
    if (!m_env.sound)
        return false;
    ISoundLibrary::Opened opened = m_env.sound->openStream(path);
    if (!opened.stream) {
        // The user sees a message only when the library gives a refusal text; any other failure
        // just returns false.
        if (!opened.refusal.isEmpty())
            MessageBoxes::showMessage(opened.refusal);
        return false;
    }
    m_stream = std::move(opened.stream);
    m_stream->setTempo(m_speed);
    Gauge1->setValue(0);
    Gauge1->setMaximum(int(m_stream->length()));
    Gauge1->setValue(0);
    // No real second equals -1, so the tooltip is refreshed even if the last dictation also stood
    // at second 0.
    m_shownSecond = -1;
    showTooltip(0);
    return true;
}

qint64 TfPlayer::ReplayBytes() const
{
    // A choice of 2000 ms at 11,025 Hz mono gives 44,100 bytes, and 0 ms replays nothing.
    if (m_replayMs == PlayerSettings::StandardReplay || !m_stream)
        return PlayerSteps::ReplayBytes;
    return PlayerSteps::BytesOfTime(m_replayMs, m_stream->sampleRate(), m_stream->channels());
}

void TfPlayer::btnPlayClick()
{
    if (m_stream) {
        // The button already shows the wanted state here: checked means play, unchecked means
        // pause.
        if (btnPlay->isChecked()) {
            if (!m_stream->isActive()) {
                const int percent = PlayerSteps::GaugePercent(qMax(0, Gauge1->value()), Gauge1->maximum());
                // The position must be set before play starts. Paused at 50,000 with the standard
                // replay, sound resumes at 40,000; with the gauge at 100 % it starts again from 0.
                m_stream->setPosition(PlayerSteps::PlayPosition(m_stream->position(), percent, ReplayBytes()));
                m_stream->play();
            }
        } else if (m_stream->isActive()) {
            m_stream->pause();
        }
    }
    FormClick();
}

void TfPlayer::SpeedButton1Click()
{
    if (m_stream)
        m_stream->setPosition(PlayerSteps::RewindPosition(m_stream->position()));
    FormClick();
}

void TfPlayer::SpeedButton4Click()
{
    // The gauge's maximum is the stream's length, so a step near the end stops exactly there.
    if (m_stream)
        m_stream->setPosition(PlayerSteps::ForwardPosition(m_stream->position(), Gauge1->maximum()));
    FormClick();
}

void TfPlayer::Timer1Timer()
{
    if (!m_stream)
        return;
    const qint64 position = m_stream->position();
    Gauge1->setValue(int(qBound<qint64>(0, position, qint64(Gauge1->maximum()))));
    showTooltip(position);
    // Covers the end of the sound as well as a play that failed to start. setChecked emits no
    // clicked signal, so btnPlayClick does not run.
    if (!m_stream->isActive())
        btnPlay->setChecked(false);
}

void TfPlayer::showTooltip(qint64 position)
{
    if (!m_stream)
        return;
    const qint64 ms = PlayerSteps::TimeOfBytes(position, m_stream->sampleRate(), m_stream->channels());
    // The timer calls this many times a second, but the text changes only with the whole second:
    // 1,500 ms and 1,900 ms both show "00:01".
    if (ms / 1000 == m_shownSecond)
        return;
    m_shownSecond = ms / 1000;
    Gauge1->setToolTip(PlayerSteps::MinutesSeconds(ms));
}

void TfPlayer::Timer2Timer()
{
    if (m_env.program && m_env.program->focusRoutines().popToTop)
        m_env.program->popToTop(this);
    else
        raise();
    // Stopping itself makes the repeating timer fire once for each EnableTopTimer.
    Timer2.stop();
}

void TfPlayer::EnableTopTimer()
{
    Timer2.start();
}

void TfPlayer::FormClick()
{
    if (OwnerEditor && GiveKeyboardBack)
        GiveKeyboardBack();
}

void TfPlayer::SetSpeed(int percent)
{
    // Out-of-range values are pulled to the nearest limit, so 250 becomes 200. The stream gets the
    // speed before the save, whose failure is only logged.
    m_speed = qBound(int(PlayerSettings::MinSpeed), percent, int(PlayerSettings::MaxSpeed));
    if (m_stream)
        m_stream->setTempo(m_speed);
    if (!m_env.settings.setSpeed(m_speed))
        AppLog().Write(QStringLiteral("Reproductor de dictado: no se pudo guardar la velocidad"));
}

void TfPlayer::SetReplayMs(int ms)
{
    // ReplayBytes reads this at the next resume, so sound already playing is not disturbed.
    m_replayMs = ms;
    if (!m_env.settings.setReplayMs(ms))
        AppLog().Write(QStringLiteral("Reproductor de dictado: no se pudo guardar la repetición al continuar"));
}

void TfPlayer::closeEvent(QCloseEvent* event)
{
    // It goes away with its editor, or when the program closes.
    if (m_env.program && m_env.program->closingAll())
        event->accept();
    else
        event->ignore();
}

void TfPlayer::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
    if (event->button() == Qt::LeftButton)
        FormClick();
}

void TfPlayer::contextMenuEvent(QContextMenuEvent* event)
{
    // exec returns when the menu closes, with or without a choice, and the keyboard goes back
    // either way.
    ContextMenu()->exec(event->globalPos());
    FormClick();
}

QMenu* TfPlayer::ContextMenu()
{
    if (!m_menu)
        buildMenu();
    // Each choice as it stands now (the speed may have been set by other means).
    for (QAction* action : m_menu->findChildren<QAction*>()) {
        // The search also finds the entries that open the submenus; these are not checkable and
        // carry no value.
        if (!action->isCheckable())
            continue;
        // The parent submenu tells whether the number is a percentage or milliseconds. Ticking
        // with setChecked does not emit triggered, so nothing is saved again.
        const bool isSpeed = action->parent() == m_speedMenu;
        action->setChecked(action->data().toInt() == (isSpeed ? m_speed : m_replayMs));
    }
    return m_menu;
}

void TfPlayer::buildMenu()
{
    // Built once on first use and then reused, owned by the player.
    m_menu = new QMenu(this);
    QMenu* speeds = m_menu->addMenu(QStringLiteral("Velocidad"));
    m_speedMenu = speeds;
    auto* speedGroup = new QActionGroup(speeds);
    // Steps from 50 to 200 by 10 give 16 entries, all of them speeds the settings accept.
    for (int percent = PlayerSettings::MinSpeed; percent <= PlayerSettings::MaxSpeed;
         percent += PlayerSettings::SpeedStep) {
        QAction* action = speeds->addAction(QStringLiteral("%1 %").arg(percent));
        action->setCheckable(true);
        action->setChecked(percent == m_speed);
        action->setData(percent);
        speedGroup->addAction(action);
        connect(action, &QAction::triggered, this, [this, percent] { SetSpeed(percent); });
    }
    QMenu* replays = m_menu->addMenu(QStringLiteral("Al continuar, repetir"));
    auto* replayGroup = new QActionGroup(replays);
    const auto addReplay = [this, replays, replayGroup](const QString& text, int ms) {
        QAction* action = replays->addAction(text);
        action->setCheckable(true);
        action->setChecked(ms == m_replayMs);
        action->setData(ms);
        replayGroup->addAction(action);
        connect(action, &QAction::triggered, this, [this, ms] { SetReplayMs(ms); });
    };
    addReplay(QStringLiteral("10.000 bytes (normal)"), PlayerSettings::StandardReplay);
    for (int ms : ReplayChoicesMs)
        addReplay(ms == 0 ? QStringLiteral("Nada") : SecondsText(ms), ms);
}

} // namespace tervio
