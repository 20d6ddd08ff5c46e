// The recorder window: its life cycle, closing, options and the actions the buttons and hotkeys start.
#include "TfRecorder.h"

#include "DictationConversions.h"
#include "DictationSender.h"
#include "EventSounds.h"
#include "RecorderFiles.h"
#include "SystemRoutines.h"
#include "TLog.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QMouseEvent>

#include <stdexcept>

namespace tervio {

namespace {

QList<TfRecorder*> g_recorders; // every live recorder, oldest first

} // namespace

TfRecorder::TfRecorder(RecorderHost& host, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), m_host(host),
      m_session(&host.program.tempDir(), &host.program.stateDir())
{
    g_recorders.append(this);
    setObjectName(QStringLiteral("fRecorder"));

    buildControls();
    // After the controls: the actions connect to the timers.
    m_actions = m_host.makeActions ? m_host.makeActions(m_session, *this) : nullptr;
    if (!m_actions)
        m_actions = MakeIdleRecorderActions();
    connect(sGauge1, &TGauge::mousePressed, this, [this](int x, Qt::MouseButton) { m_actions->GaugePressed(x); });
    connect(sGauge1, &TGauge::mouseDragged, this, [this](int x) { m_actions->GaugeDragged(x); });
    connect(sGauge1, &TGauge::mouseReleased, this, [this](int) { m_actions->GaugeReleased(); });
    connect(&m_session, &DictationSession::stateChanged, this, &TfRecorder::mirrorState);
    connect(&m_session, &DictationSession::rowDictationChanged, this, &TfRecorder::SetRowIcon);
    connect(&m_session, &DictationSession::deferredRequest, this, &TfRecorder::runDeferred);

    tmrBlink.setInterval(200);
    tmr2.setInterval(10);
    Timer1.setInterval(20);
    VrTimer1.setInterval(10);
    connect(&tmr2, &QTimer::timeout, this, &TfRecorder::tmr2Timer);
    connect(&Timer1, &QTimer::timeout, this, &TfRecorder::Timer1Timer);

    // FormCreate.
    m_counter = 0;
    // The boxes start unchecked: a stored "on" counts as a click and is written back at once.
    sCheckBox1->setChecked(m_options.read(RecorderOptions::Option::Events));
    sCheckBox2->setChecked(m_options.read(RecorderOptions::Option::Unified));
    sCheckBox3->setChecked(m_options.read(RecorderOptions::Option::Autosave));
    m_picturesSaved = false;
    move(ScreenPlacement::BottomRight(ScreenPlacement::PrimaryWorkArea(), size()));
    m_savedTop = y();
    SetCurrentRecorder(this);
    raise();

    m_host.program.openWindows().add(this);
}

void TfRecorder::PlaceOnPrimaryScreen()
{
    const QRect workArea = ScreenPlacement::PrimaryWorkArea();
    // As placed at its creation and then grown upwards by the list (one pixel above the corner).
    m_savedTop = ScreenPlacement::BottomRight(workArea, QSize(width(), DesignHeight)).y();
    const int grownBy = height() - DesignHeight;
    move(ScreenPlacement::BottomRight(workArea, size()).x(), grownBy > 0 ? m_savedTop - grownBy - 1 : m_savedTop);
}

TfRecorder::~TfRecorder()
{
    // FormDestroy.
    IdHTTP1.abortAll();
    g_recorders.removeAll(this);
    m_host.program.openWindows().remove(this);
    if (CurrentRecorder() == this)
        SetCurrentRecorder(nullptr);
    // Another recorder left open becomes the one the hotkeys and the pedal drive.
    const QList<TfRecorder*> others = OpenRecorders();
    if (!others.isEmpty()) {
        TfRecorder* next = others.first();
        SetCurrentRecorder(next);
        next->activateWindow();
    }
}

QList<TfRecorder*> TfRecorder::OpenRecorders()
{
    QList<TfRecorder*> open;
    for (TfRecorder* recorder : std::as_const(g_recorders)) {
        if (!recorder->m_session.closing())
            open.append(recorder);
    }
    return open;
}

QList<TfRecorder*> TfRecorder::AllRecorders()
{
    return g_recorders;
}

// ---- life cycle ------------------------------------------------------------------------------------------------

void TfRecorder::setSessionProperties(const QString& text)
{
    m_session.setProperties(text);
}

void TfRecorder::startOpeningTimers()
{
    tmr2.start();
    Timer1.start();
}

QWidget* TfRecorder::CurrentRecorder() const
{
    return m_host.program.currentRecorder();
}

void TfRecorder::SetCurrentRecorder(QWidget* recorder)
{
    m_host.program.setCurrentRecorder(recorder);
}

void TfRecorder::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TfRecorder::FormShow()
{
    tmr2.start();
}

void TfRecorder::tmr2Timer()
{
    tmr2.stop();
    if (m_firstShowDone)
        return;
    m_firstShowDone = true;
    sLabel1->setText(QStringLiteral("Cargando grabaciones..."));
    QDir::setCurrent(ProgramFolder());
    m_recordPicture = sBitBtn1->icon();
    m_playPicture = sBitBtn3->icon();
    m_pausePicture = sBitBtn2->icon();
    m_picturesSaved = true;
}

void TfRecorder::Timer1Timer()
{
    Timer1.stop();
    raise(); // topmost again, without taking the focus
}

bool TfRecorder::event(QEvent* event)
{
    if (event->type() == QEvent::WindowActivate)
        FormActivate();
    return QWidget::event(event);
}

void TfRecorder::FormActivate()
{
    if (m_session.closing())
        return;
    SetCurrentRecorder(this);
    raise();
}

void TfRecorder::sBitBtn7Click()
{
    close();
}

void TfRecorder::closeEvent(QCloseEvent* event)
{
    if (m_session.closing()) {
        event->accept();
        return;
    }
    // During a splice the close waits for it (runDeferred); during a send it cannot act.
    if (m_session.request(DictationSession::Request::Close) != DictationSession::Verdict::Accepted ||
        !FormCloseQuery()) {
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
    requestRelease();
}

bool TfRecorder::FormCloseQuery()
{
    if (!m_session.anyChanged())
        return true;
    return m_actions->CloseQueryWithUnsent();
}

void TfRecorder::FormClose()
{
    if (m_session.closing())
        return;
    m_session.beginClosing();
    m_host.program.focusWebWindow();
    hide();
    tmrBlink.stop();
    // A load still running stops here: its transfer and conversion end without leaving files behind.
    IdHTTP1.abortAll();
    if (m_conversions)
        m_conversions->cancelAll();
    try {
        m_actions->StopPlayback();
        m_actions->StopTake();
        m_actions->ReleaseDevices();
    } catch (const std::exception& error) {
        // The window closes whatever the devices say; the reason is kept.
        AppLog().Write(QStringLiteral("Grabadora: al cerrar: ") + QString::fromLocal8Bit(error.what()));
    }
    m_picturesSaved = false;
    m_session.removeDictations();
    if (CurrentRecorder() == this || CurrentRecorder() == nullptr)
        SetCurrentRecorder(nullptr);
    m_host.program.openWindows().remove(this);
}

void TfRecorder::EndWithoutQuestion()
{
    // FormClose without the question: the copies stay, since nothing marks them discarded.
    FormClose();
    requestRelease();
}

bool TfRecorder::closeQuery()
{
    if (m_session.closing())
        return true;
    return m_session.request(DictationSession::Request::Close) == DictationSession::Verdict::Accepted &&
           FormCloseQuery();
}

void TfRecorder::destroyNow()
{
    FormClose();
    requestRelease();
}

void TfRecorder::requestRelease()
{
    if (m_busy > 0) {
        m_releasePending = true; // the code running on the window's behalf lets go first
        return;
    }
    deleteLater();
}

void TfRecorder::releaseHold()
{
    if (--m_busy == 0 && m_releasePending) {
        m_releasePending = false;
        deleteLater();
    }
}

void TfRecorder::runDeferred(DictationSession::Request request)
{
    if (request == DictationSession::Request::Save)
        SaveButtonClick();
    else if (request == DictationSession::Request::Close)
        close();
}

void TfRecorder::mirrorState(DictationSession::State state)
{
    // Controls that cannot act now are disabled; closing stays possible during a splice (it waits).
    const bool busy = state == DictationSession::State::Splicing || state == DictationSession::State::Sending;
    const bool usable = m_loadControlsEnabled && !busy;
    for (QWidget* control : {static_cast<QWidget*>(sListView1), static_cast<QWidget*>(sBitBtn1),
                             static_cast<QWidget*>(sBitBtn3), static_cast<QWidget*>(sBitBtn4),
                             static_cast<QWidget*>(sBitBtn5), static_cast<QWidget*>(sBitBtn6),
                             static_cast<QWidget*>(sGauge1)})
        control->setEnabled(usable);
    sBitBtn7->setEnabled(m_loadControlsEnabled && state != DictationSession::State::Sending);
}

// ---- options and sounds ----------------------------------------------------------------------------------------

void TfRecorder::sCheckBoxClick(RecorderOptions::Option option, bool on)
{
    m_options.write(option, on);
    if (option == RecorderOptions::Option::Unified)
        m_session.setUnified(on);
}

void TfRecorder::PlayEventSound(const QString& name)
{
    if (!sCheckBox1->isChecked())
        return;
    // A closing window has nothing left for its sound to come before: it plays on while the next one opens.
    EventSounds::Play(m_host.eventSounds, name,
                      m_session.closing() ? EventSounds::Wait::No : EventSounds::Wait::UntilHeard);
}

// ---- actions ---------------------------------------------------------------------------------------------------

void TfRecorder::ToggleRecording()
{
    if (!IsLocked())
        m_actions->ToggleRecording();
}

void TfRecorder::StartRecording()
{
    if (!IsLocked())
        m_actions->StartRecording();
}

void TfRecorder::StopTake()
{
    m_actions->StopTake();
}

void TfRecorder::TogglePlayback()
{
    m_actions->TogglePlayback();
}

void TfRecorder::PausePlayback()
{
    m_actions->PausePlayback();
}

void TfRecorder::StopPlayback()
{
    m_actions->StopPlayback();
}

void TfRecorder::StepBack()
{
    m_actions->StepBack();
}

void TfRecorder::StepForward()
{
    m_actions->StepForward();
}

void TfRecorder::SaveButtonClick()
{
    if (!IsLocked())
        m_actions->SaveButtonClick();
}

bool TfRecorder::SaveAndSend(bool keepOpen)
{
    return SaveAndSendDictations(m_session, *this, keepOpen);
}

void TfRecorder::SpeedButton2Click()
{
    if (m_actions->TakeRunning())
        m_actions->StopTake();
    if (m_actions->PlayerActive())
        m_actions->SetPaused(true);
}

} // namespace tervio
