#include "RecorderTakeActions.h"

#include "EventSounds.h"
#include "MessageBoxes.h"
#include "PlaybackLogic.h"
#include "TLog.h"
#include "WaveDuration.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <exception>

namespace tervio {

namespace {

// An error ends the current action only: it is shown and logged, and the window goes on.
template <typename Action> void Guarded(const char* what, Action&& action)
{
    try {
        action();
    } catch (const std::exception& error) {
        const QString text = QString::fromLocal8Bit(error.what());
        AppLog().Write(QStringLiteral("Grabadora: %1: %2").arg(QLatin1String(what), text));
        MessageBoxes::showError(text);
    }
}

bool Exists(const QString& file)
{
    return QFileInfo(file).isFile();
}

} // namespace

RecorderTakeActions::RecorderTakeActions(DictationSession& session, IRecorderView& view,
                                         std::unique_ptr<IAudioInput> input, std::unique_ptr<IAudioOutput> output)
    : m_session(session), m_view(view), m_input(std::move(input)), m_output(std::move(output))
{
    if (m_input) {
        m_input->setEvents({[this] { StockAudioRecorder1Activate(); }, [this] { StockAudioRecorder1Deactivate(); },
                            nullptr,
                            [this](const QString& error) {
                                NoteTakeEnd();
                                m_takeFailure = error;
                                // Out of the device's call: the take is ended as the record button would.
                                QTimer::singleShot(0, this, [this, error] { EndTakeAfterDeviceFailure(error); });
                            }});
    }
    if (m_output) {
        m_output->setEvents({[this] { StockAudioPlayer1Activate(); }, [this] { StockAudioPlayer1Deactivate(); },
                             [this] { StockAudioPlayer1Pause(); }, [this] { StockAudioPlayer1Resume(); },
                             [this](int) { StockAudioPlayer1Level(); }});
    }
    connect(&m_view.positionTimer(), &QTimer::timeout, this, &RecorderTakeActions::VrTimer1Timer);
    connect(&m_view.blinkTimer(), &QTimer::timeout, this, &RecorderTakeActions::tmrBlinkTimer);
}

RecorderTakeActions::~RecorderTakeActions()
{
    if (m_input)
        m_input->setEvents({});
    if (m_output)
        m_output->setEvents({});
}

// ---- helpers ---------------------------------------------------------------------------------------------------

bool RecorderTakeActions::Allowed(DictationSession::Request request)
{
    return !m_released && m_session.request(request) == DictationSession::Verdict::Accepted;
}

qint64 RecorderTakeActions::LengthOf(const QString& file) const
{
    if (!Exists(file))
        return 0;
    try {
        return WaveDurationMs(file);
    } catch (const std::exception& error) {
        AppLog().Write(QStringLiteral("Grabadora: ") + QString::fromLocal8Bit(error.what()));
        return 0;
    }
}

void RecorderTakeActions::ShowCursor(bool repaint)
{
    m_view.setCounter(PlaybackLogic::CounterOf(m_view.cursorMs()));
    m_view.showCounter();
    m_view.repaintGauge(repaint);
}

bool RecorderTakeActions::TakeRunning() const
{
    return m_input && m_input->isActive();
}

bool RecorderTakeActions::PlayerActive() const
{
    return m_output && m_output->isActive();
}

// ---- recording -------------------------------------------------------------------------------------------------

void RecorderTakeActions::ToggleRecording()
{
    RecordCommon(true);
}

void RecorderTakeActions::StartRecording()
{
    RecordCommon(false);
}

void RecorderTakeActions::RecordCommon(bool mayStop)
{
    if (m_session.locked() || !Allowed(DictationSession::Request::Take))
        return;
    Guarded("grabación", [&] {
        // A take started from playback is appended: the end of playback puts the cursor at the end.
        StopPlayback();
        if (!TakeRunning()) {
            const int row = m_view.selectedRow();
            if (row >= 0)
                m_session.setCurrentStudyIndex(m_session.unified() ? 0 : row);
            if (m_view.blinkTimer().isActive())
                return; // a take was asked for already: only StopTake clears that
            if (StartTake())
                m_view.positionTimer().start();
        } else if (mayStop) {
            m_view.positionTimer().stop();
            StopTake();
            m_view.setLengthMs(LengthOf(m_session.currentDictationPath()));
            m_view.setCursorMs(m_view.lengthMs());
            ShowCursor();
        }
    });
}

bool RecorderTakeActions::StartTake()
{
    // With unified dictation every take goes into the first study's file.
    m_session.takeGoesToSharedFileWhenUnified();
    m_blinkOn = true;
    m_view.blinkTimer().start();
    m_session.takeStarted();
    m_view.playEventSound(QString::fromLatin1(EventSounds::Grabar));
    // The sound keeps the event loop going: the request may have been ended (row click, close) meanwhile.
    if (!m_view.blinkTimer().isActive() || m_session.closing() || m_released || !m_input)
        return false;
    const QString take = m_session.takeFile();
    QFile::remove(take);
    m_view.setCounter(PlaybackLogic::CounterOf(m_view.cursorMs())); // the display counts on from the cursor
    // A take with the cursor at the end is appended to whatever the dictation holds by then.
    m_session.prepareTake(m_view.cursorMs() < m_view.lengthMs() ? m_view.cursorMs() : -1);
    QString error;
    m_takeClock.invalidate();
    m_takeRanMs = -1;
    m_takeFailure.clear();
    if (!m_input->start(take, &error)) {
        // The blinking goes on: further starts stay ignored until a StopTake.
        AppLog().Write(QStringLiteral("Grabadora: no se pudo iniciar la grabación: ") + error);
        MessageBoxes::showError(QStringLiteral("No se pudo iniciar la grabación: %1.").arg(error));
        return false;
    }
    m_takeClock.start();
    return true;
}

void RecorderTakeActions::NoteTakeEnd()
{
    if (m_takeClock.isValid() && m_takeRanMs < 0)
        m_takeRanMs = m_takeClock.elapsed();
}

void RecorderTakeActions::StopTake()
{
    if (m_released || m_session.state() == DictationSession::State::Splicing)
        return;
    IRecorderView::Hold hold(m_view); // the splice keeps the event loop going: the window stays until the end
    try {
        m_view.blinkTimer().stop();
        m_view.showRecordPicture(true);
        m_view.playEventSound(QString::fromLatin1(EventSounds::DetGrabar));
    } catch (const std::exception&) {
        // The picture and the sound do not matter for the take.
    }
    if (m_released)
        return;
    if (TakeRunning()) {
        NoteTakeEnd(); // before the stop, which waits a moment for sound still on its way
        m_input->stop();
        if (m_session.unified()) {
            for (int row = 0; row < m_session.studyCount(); ++row)
                m_session.setRowHasDictation(row, true);
        } else if (m_session.currentStudyIndex() >= 0) {
            m_session.setRowHasDictation(m_session.currentStudyIndex(), true);
        }
    }
    m_session.takeEnded();
    if (m_session.closing())
        return; // the take and its note stay for the next start; nothing is spliced any more

    const QString dictation = m_session.currentDictationPath();
    const SpliceFiles files{dictation, m_session.takeFile(), m_session.spliceResultFile(), true};
    // A take cut short (the device stopped by itself, or the sound server stalled or delivered nothing
    // while it ran) never replaces what follows the cursor: that would lose dictated sound for sound
    // that was never captured. At the end it is appended with what it holds.
    const qint64 capturedMs = LengthOf(files.take);
    const QString failure = m_takeFailure;
    const qint64 ranMs = m_takeRanMs;
    QString cutShort = failure.isEmpty() ? TakeShortfall(capturedMs, qMax<qint64>(0, ranMs))
                                         : QStringLiteral("la grabación se detuvo: ") + failure;
    m_takeClock.invalidate();
    m_takeRanMs = -1;
    m_takeFailure.clear();
    const SpliceStep step = DecideSplice(Exists(files.take), Exists(dictation), m_view.cursorMs(), m_view.lengthMs());
    if (step == SpliceStep::CutAndJoin && cutShort.isEmpty() && HoldsNoSound(files.take))
        cutShort = QStringLiteral("la grabación no contiene sonido");
    if (!cutShort.isEmpty() && step != SpliceStep::Nothing) {
        AppLog().Write(QStringLiteral("Grabadora: grabación incompleta (%1 ms de sonido en %2 ms): %3")
                           .arg(capturedMs)
                           .arg(ranMs)
                           .arg(cutShort));
    }

    m_session.spliceStarted();
    SpliceOutcome outcome;
    outcome.step = step;
    if (!cutShort.isEmpty() && step == SpliceStep::CutAndJoin) {
        outcome.ok = false;
        outcome.error = cutShort;
        outcome.keptTake = files.take;
    } else if (!cutShort.isEmpty() && capturedMs == 0) {
        outcome.step = SpliceStep::Nothing; // nothing to add, and no empty dictation for a study without one
    } else {
        outcome = SpliceTake(files, m_view.cursorMs(), m_view.lengthMs());
    }
    if (m_session.closing()) {
        // The window closed during the splice (the end of the login session): its dictations are gone, and
        // the take with its note and the unsent copy stay for the next start.
        QFile::remove(dictation);
        return;
    }
    if (!outcome.ok) {
        // The take goes where the next take cannot replace it.
        const QString kept = KeptTakeFile(files.take, QDateTime::currentDateTime());
        if (QFile::rename(files.take, kept))
            outcome.keptTake = kept;
        AppLog().Write(QStringLiteral("Grabadora: la grabación no se pudo unir al dictado: %1. "
                                      "Dictado sin cambios; grabación guardada aparte en %2")
                           .arg(outcome.error, outcome.keptTake));
    }
    m_session.syncUnsentCopies();
    m_session.takeSettled();
    m_session.spliceEnded();
    // The callers place the cursor; a shorter dictation pulls it back.
    m_view.setLengthMs(LengthOf(dictation));
    if (!outcome.ok) {
        MessageBoxes::showError(SpliceFailureMessage(outcome));
    } else if (!cutShort.isEmpty() && outcome.step == SpliceStep::Nothing) {
        MessageBoxes::showError(QStringLiteral("La grabación quedó vacía: %1.\rEl dictado no cambia.").arg(cutShort));
    } else if (!failure.isEmpty()) {
        MessageBoxes::showError(QStringLiteral("La grabación se detuvo: %1.\rLo grabado hasta ese momento se ha "
                                               "añadido al dictado.")
                                    .arg(failure));
    } else if (!cutShort.isEmpty()) {
        MessageBoxes::showError(
            QStringLiteral("La grabación quedó incompleta: %1.\rLo que llegó se ha añadido al dictado.").arg(cutShort));
    }
}

void RecorderTakeActions::EndTakeAfterDeviceFailure(const QString& error)
{
    if (m_released || m_session.closing() || m_session.state() == DictationSession::State::Splicing ||
        !m_view.blinkTimer().isActive())
        return;
    AppLog().Write(QStringLiteral("Grabadora: la grabación se detuvo sola: ") + error);
    // StopTake tells the user what became of the take.
    Guarded("grabación", [&] {
        m_view.positionTimer().stop();
        StopTake();
        m_view.setLengthMs(LengthOf(m_session.currentDictationPath()));
        m_view.setCursorMs(m_view.lengthMs());
        ShowCursor();
    });
}

void RecorderTakeActions::StockAudioRecorder1Activate()
{
    int row = m_view.selectedRow();
    if (row < 0)
        row = m_session.currentStudyIndex();
    m_session.markChanged(row);
}

void RecorderTakeActions::StockAudioRecorder1Deactivate()
{
    m_view.positionTimer().stop();
}

void RecorderTakeActions::tmrBlinkTimer()
{
    m_blinkOn = !m_blinkOn;
    m_view.showRecordPicture(m_blinkOn);
}

void RecorderTakeActions::VrTimer1Timer()
{
    m_view.showCounter();
    m_view.setCounter(m_view.counter() + 1);
}

// ---- playback --------------------------------------------------------------------------------------------------

void RecorderTakeActions::TogglePlayback()
{
    if (!Allowed(DictationSession::Request::Playback))
        return;
    Guarded("reproducción", [&] {
        if (TakeRunning())
            StopTake();
        if (!m_output)
            return;
        if (m_output->isActive()) {
            if (m_output->isPaused())
                m_view.playEventSound(QString::fromLatin1(EventSounds::Ping));
            m_output->setPaused(!m_output->isPaused());
            if (m_output->isPaused())
                m_view.playEventSound(QString::fromLatin1(EventSounds::Pong));
            m_output->setPositionMs(m_view.cursorMs());
            return;
        }
        m_view.playEventSound(QString::fromLatin1(EventSounds::Ping));
        const QString dictation = m_session.currentDictationPath();
        if (!Exists(dictation)) {
            m_view.playEventSound(QString::fromLatin1(EventSounds::Pong));
            return;
        }
        m_view.setLengthMs(WaveDurationMs(dictation));
        QString error;
        if (!m_output->play(dictation, &error))
            throw std::runtime_error(QStringLiteral("No se pudo reproducir el dictado: %1.").arg(error).toStdString());
    });
}

void RecorderTakeActions::PausePlayback()
{
    if (!Allowed(DictationSession::Request::Playback))
        return;
    Guarded("pausa", [&] {
        if (TakeRunning())
            StopTake();
        if (PlayerActive()) {
            if (m_output->isPaused())
                m_view.playEventSound(QString::fromLatin1(EventSounds::Ping));
            m_output->setPaused(true);
        }
    });
}

void RecorderTakeActions::SetPaused(bool paused)
{
    if (m_session.state() != DictationSession::State::Splicing && PlayerActive())
        m_output->setPaused(paused);
}

void RecorderTakeActions::StopPlayback()
{
    // The deactivate event runs inside stop(): the cursor ends at the end of the dictation.
    if (PlayerActive())
        m_output->stop();
}

void RecorderTakeActions::StepBack()
{
    if (!Allowed(DictationSession::Request::Step))
        return;
    Guarded("retroceso", [&] {
        if (!TakeRunning() && !PlayerActive())
            m_view.playEventSound(QString::fromLatin1(EventSounds::DetGrabar));
        if (TakeRunning())
            StopTake();
        if (PlayerActive()) {
            m_output->setPositionMs(PlaybackLogic::StepBack(m_output->positionMs()));
            m_view.setCursorMs(m_output->positionMs());
            ShowCursor(true);
        } else {
            m_view.setCursorMs(PlaybackLogic::StepBack(m_view.cursorMs()));
            ShowCursor();
        }
    });
}

void RecorderTakeActions::StepForward()
{
    if (!Allowed(DictationSession::Request::Step))
        return;
    Guarded("avance", [&] {
        if (!TakeRunning() && !PlayerActive())
            m_view.playEventSound(QString::fromLatin1(EventSounds::DetGrabar));
        if (TakeRunning())
            StopTake();
        if (PlayerActive()) {
            m_output->setPositionMs(PlaybackLogic::StepForward(m_output->positionMs(), m_view.lengthMs()));
            m_view.setCursorMs(m_output->positionMs());
            ShowCursor();
        } else {
            m_view.setCursorMs(PlaybackLogic::StepForward(m_view.cursorMs(), m_view.lengthMs()));
            ShowCursor();
        }
    });
}

void RecorderTakeActions::StockAudioPlayer1Activate()
{
    m_view.showPausePicture(true);
    m_view.setCursorMs(PlaybackLogic::PlayStart(m_view.cursorMs(), m_view.lengthMs()));
    m_output->setPositionMs(m_view.cursorMs());
    m_view.setCounter(PlaybackLogic::CounterOf(m_view.cursorMs()));
    m_view.positionTimer().start();
}

void RecorderTakeActions::StockAudioPlayer1Deactivate()
{
    m_view.setCursorMs(m_view.lengthMs());
    m_view.showPausePicture(false);
    m_view.positionTimer().stop();
    ShowCursor();
}

void RecorderTakeActions::StockAudioPlayer1Pause()
{
    m_view.showPausePicture(false);
    m_view.positionTimer().stop();
}

void RecorderTakeActions::StockAudioPlayer1Resume()
{
    m_view.showPausePicture(true);
    m_view.positionTimer().start();
}

void RecorderTakeActions::StockAudioPlayer1Level()
{
    m_view.setCursorMs(PlaybackLogic::CursorAfterLevel(m_output->positionMs(), m_output->isActive(), m_view.cursorMs(),
                                                       m_view.lengthMs()));
    m_view.setCounter(PlaybackLogic::CounterOf(m_view.cursorMs()));
}

// ---- gauge seeking ---------------------------------------------------------------------------------------------

void RecorderTakeActions::sGauge1MouseDown(int x)
{
    if (!Allowed(DictationSession::Request::Seek))
        return;
    m_seekHeld = true;
    Guarded("posición", [&] {
        if (PlayerActive())
            StopPlayback();
        if (TakeRunning())
            StopTake();
        if (Exists(m_session.currentDictationPath()))
            m_view.setLengthMs(WaveDurationMs(m_session.currentDictationPath()));
        m_view.setCursorMs(PlaybackLogic::PressPosition(m_view.lengthMs(), x, m_view.gaugeWidth()));
        ShowCursor();
        if (m_output)
            m_output->setPositionMs(m_view.cursorMs());
    });
}

void RecorderTakeActions::sGauge1MouseMove(int x)
{
    if (!m_seekHeld || !Allowed(DictationSession::Request::Seek))
        return;
    m_view.setCursorMs(PlaybackLogic::DragPosition(m_view.lengthMs(), x, m_view.gaugeWidth()));
    ShowCursor();
    if (m_output)
        m_output->setPositionMs(m_view.cursorMs());
}

void RecorderTakeActions::sGauge1MouseUp()
{
    m_seekHeld = false;
}

// ---- the rest --------------------------------------------------------------------------------------------------

void RecorderTakeActions::SaveButtonClick()
{
    if (!Allowed(DictationSession::Request::Save))
        return;
    StopTake();
    StopPlayback();
}

void RecorderTakeActions::ReleaseDevices()
{
    if (m_released)
        return;
    StopPlayback();
    if (TakeRunning())
        m_input->stop();
    m_released = true;
    if (m_input)
        m_input->setEvents({});
    if (m_output)
        m_output->setEvents({});
    // The devices themselves go with this object: a splice may still be running below us.
}

} // namespace tervio
