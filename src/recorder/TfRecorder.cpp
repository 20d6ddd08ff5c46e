// The recorder window: its life cycle, closing, options and the actions the buttons and hotkeys start.
#include "TfRecorder.h"

#include "DictationSender.h"
#include "EventSounds.h"
#include "IAudioConverter.h"
#include "RecorderFiles.h"
#include "StudyList.h"
#include "SystemRoutines.h"
#include "TLog.h"
#include "WorkFolders.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>

#include <stdexcept>

namespace tervio {

namespace {

QList<TfRecorder*> g_recorders; // every live recorder, oldest first

// A dictation may run for hours; the body goes straight to disk, so the cap only stops a runaway reply.
constexpr qint64 MaxDictationBytes = 1024LL * 1024 * 1024;

} // namespace

TfRecorder::BusyScope::BusyScope(TfRecorder& recorder) : m_recorder(recorder)
{
    ++m_recorder.m_busy;
}

TfRecorder::BusyScope::~BusyScope()
{
    m_recorder.endBusy();
}

TfRecorder::TfRecorder(RecorderHost& host, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), m_host(host)
{
    g_recorders.append(this);
    setObjectName(QStringLiteral("fRecorder"));
    IdHTTP1.setMaxBodyBytes(MaxDictationBytes);

    buildControls();
    // After the controls: the actions connect to the gauge and the timers.
    m_actions = m_host.makeActions ? m_host.makeActions(*this) : nullptr;
    if (!m_actions)
        m_actions = MakeIdleRecorderActions();

    tmrBlink.setInterval(200);
    tmr2.setInterval(10);
    Timer1.setInterval(20);
    VrTimer1.setInterval(10);
    connect(&tmr2, &QTimer::timeout, this, &TfRecorder::tmr2Timer);
    connect(&Timer1, &QTimer::timeout, this, &TfRecorder::Timer1Timer);

    // FormCreate.
    Closing = false;
    Counter = 0;
    CurrentStudyIndex = -1;
    m_props = NameValueList();
    // The boxes start unchecked: a stored "on" counts as a click and is written back at once.
    sCheckBox1->setChecked(m_options.read(RecorderOptions::Option::Events));
    sCheckBox2->setChecked(m_options.read(RecorderOptions::Option::Unified));
    sCheckBox3->setChecked(m_options.read(RecorderOptions::Option::Autosave));
    BaseHeight = 152;
    PicturesSaved = false;
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect workArea = screen ? screen->availableGeometry() : QRect(0, 0, DesignWidth, DesignHeight);
    move(workArea.x() + workArea.width() - width(), workArea.y() + workArea.height() - height());
    SavedTop = y();
    SetCurrentRecorder(this);
    raise();

    if (m_host.openWindows)
        m_host.openWindows->add(this);
}

TfRecorder::~TfRecorder()
{
    // FormDestroy.
    IdHTTP1.abortAll();
    g_recorders.removeAll(this);
    if (m_host.openWindows)
        m_host.openWindows->remove(this);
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
        if (!recorder->Closing)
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
    m_props = NameValueList::fromText(text);
}

QString TfRecorder::TempDir() const
{
    if (m_host.tempDir && !m_host.tempDir->isEmpty())
        return *m_host.tempDir;
    if (m_ownTempDir.isEmpty())
        const_cast<TfRecorder*>(this)->m_ownTempDir = GetTempDirectory();
    return m_ownTempDir;
}

QString TfRecorder::StateDir() const
{
    if (m_host.stateDir && !m_host.stateDir->isEmpty())
        return *m_host.stateDir;
    if (m_ownStateDir.isEmpty())
        const_cast<TfRecorder*>(this)->m_ownStateDir = WorkFolders::unsentState();
    return m_ownStateDir;
}

QWidget* TfRecorder::CurrentRecorder() const
{
    return m_host.currentRecorder ? m_host.currentRecorder->data() : m_ownCurrentRecorder.data();
}

void TfRecorder::SetCurrentRecorder(QWidget* recorder)
{
    if (m_host.currentRecorder)
        *m_host.currentRecorder = recorder;
    else
        m_ownCurrentRecorder = recorder;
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
    RecordPicture = sBitBtn1->icon();
    PlayPicture = sBitBtn3->icon();
    PausePicture = sBitBtn2->icon();
    PicturesSaved = true;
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
    if (Closing)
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
    if (Closing) {
        event->accept();
        return;
    }
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
    requestRelease();
}

bool TfRecorder::FormCloseQuery()
{
    if (!ChangedFlags.contains(true))
        return true;
    return m_actions->CloseQueryWithUnsent();
}

void TfRecorder::FormClose()
{
    if (Closing)
        return;
    Closing = true;
    if (m_host.focusWebWindow)
        m_host.focusWebWindow();
    hide();
    tmrBlink.stop();
    // A load still running stops here: its transfer and conversion end without leaving files behind.
    IdHTTP1.abortAll();
    if (m_converting && m_host.mp3ToWav)
        m_host.mp3ToWav->cancel();
    try {
        m_actions->StopPlayback();
        m_actions->StopTake();
        m_actions->ReleaseDevices();
    } catch (const std::exception& error) {
        // The window closes whatever the devices say; the reason is kept.
        AppLog().Write(QStringLiteral("Grabadora: al cerrar: ") + QString::fromLocal8Bit(error.what()));
    }
    PicturesSaved = false;
    // Every study's file, also when "Dictado unificado" was switched on after some were made.
    for (int i = 0; i < StudyCount(); ++i)
        QFile::remove(DictationFileOf(StudyList::StudyId(m_props, i)));
    if (CurrentRecorder() == this || CurrentRecorder() == nullptr)
        SetCurrentRecorder(nullptr);
    if (m_host.openWindows)
        m_host.openWindows->remove(this);
}

bool TfRecorder::closeQuery()
{
    return Closing || FormCloseQuery();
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

void TfRecorder::endBusy()
{
    if (--m_busy == 0 && m_releasePending) {
        m_releasePending = false;
        deleteLater();
    }
}

// ---- options and sounds ----------------------------------------------------------------------------------------

void TfRecorder::sCheckBoxClick(RecorderOptions::Option option, bool on)
{
    m_options.write(option, on);
}

void TfRecorder::PlayEventSound(const QString& name)
{
    if (!sCheckBox1->isChecked())
        return;
    EventSounds::Play(m_host.eventSounds, name);
}

// ---- actions ---------------------------------------------------------------------------------------------------

void TfRecorder::ToggleRecording()
{
    if (!m_locked)
        m_actions->ToggleRecording();
}

void TfRecorder::StartRecording()
{
    if (!m_locked)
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
    if (!m_locked)
        m_actions->SaveButtonClick();
}

bool TfRecorder::SaveAndSend(bool keepOpen)
{
    return SaveAndSendDictations(*this, keepOpen);
}

void TfRecorder::SpeedButton2Click()
{
    if (m_actions->TakeRunning())
        m_actions->StopTake();
    if (m_actions->PlayerActive())
        m_actions->SetPaused(true);
}

} // namespace tervio
