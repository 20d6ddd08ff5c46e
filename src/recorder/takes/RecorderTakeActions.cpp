#include "RecorderTakeActions.h"

#include "EventSounds.h"
#include "MessageBoxes.h"
#include "PlaybackLogic.h"
#include "PulseAudioPlayer.h"
#include "PulseAudioRecorder.h"
#include "RecorderFiles.h"
#include "RecorderPictures.h"
#include "TLog.h"
#include "TfRecorder.h"
#include "WaveDuration.h"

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

RecorderTakeActions::RecorderTakeActions(TfRecorder& window, std::unique_ptr<IAudioInput> input,
                                         std::unique_ptr<IAudioOutput> output, TakeSplicer splicer)
    : w(window), m_input(std::move(input)), m_output(std::move(output)), m_splicer(std::move(splicer))
{
    if (m_input) {
        m_input->setEvents({[this] { StockAudioRecorder1Activate(); }, [this] { StockAudioRecorder1Deactivate(); },
                            nullptr,
                            [this](const QString& error) {
                                // Out of the device's call: the take is ended as the record button would.
                                QTimer::singleShot(0, this, [this, error] { EndTakeAfterDeviceFailure(error); });
                            }});
    }
    if (m_output) {
        m_output->setEvents({[this] { StockAudioPlayer1Activate(); }, [this] { StockAudioPlayer1Deactivate(); },
                             [this] { StockAudioPlayer1Pause(); }, [this] { StockAudioPlayer1Resume(); },
                             [this](int) { StockAudioPlayer1Level(); }});
    }
    connect(&w.VrTimer1, &QTimer::timeout, this, &RecorderTakeActions::VrTimer1Timer);
    connect(&w.tmrBlink, &QTimer::timeout, this, &RecorderTakeActions::tmrBlinkTimer);
    connect(w.sGauge1, &TGauge::mousePressed, this, [this](int x, Qt::MouseButton) { sGauge1MouseDown(x); });
    connect(w.sGauge1, &TGauge::mouseDragged, this, &RecorderTakeActions::sGauge1MouseMove);
    connect(w.sGauge1, &TGauge::mouseReleased, this, [this](int) { sGauge1MouseUp(); });
}

RecorderTakeActions::~RecorderTakeActions()
{
    if (m_input)
        m_input->setEvents({});
    if (m_output)
        m_output->setEvents({});
}

// ---- helpers ---------------------------------------------------------------------------------------------------

QString RecorderTakeActions::TakeFileName() const
{
    return TakeFile(w.StateDir(), w.CurrentStudyId);
}

int RecorderTakeActions::SelectedRow() const
{
    const QList<QTreeWidgetItem*> selected = w.sListView1->selectedItems();
    return selected.isEmpty() ? -1 : w.sListView1->indexOfTopLevelItem(selected.first());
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
    w.Counter = PlaybackLogic::CounterOf(w.sGauge1->progress());
    w.lblCounter->setText(FormatCounter(w.Counter));
    if (repaint)
        w.sGauge1->repaint();
    else
        w.sGauge1->update();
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
    if (m_splicing || m_released || w.IsLocked() || w.Closing)
        return;
    Guarded("grabación", [&] {
        // A take started from playback is appended: the end of playback puts the cursor at the end.
        StopPlayback();
        if (!TakeRunning()) {
            const int row = SelectedRow();
            if (row >= 0)
                w.CurrentStudyIndex = w.IsUnified() ? 0 : row;
            if (w.tmrBlink.isActive())
                return; // a take was asked for already: only StopTake clears that
            if (StartTake())
                w.VrTimer1.start();
        } else if (mayStop) {
            w.VrTimer1.stop();
            StopTake();
            w.sGauge1->setMaximum(LengthOf(w.CurrentDictationPath));
            w.sGauge1->setProgress(w.sGauge1->maximum());
            ShowCursor();
        }
    });
}

bool RecorderTakeActions::StartTake()
{
    // With unified dictation every take goes into the first study's file.
    if (w.IsUnified() && w.StudyCount() > 0) {
        w.CurrentStudyId = w.StudyIdOfRow(0);
        w.CurrentDictationPath = w.DictationFileOf(w.CurrentStudyId);
    }
    m_blinkOn = true;
    w.tmrBlink.start();
    w.PlayEventSound(QString::fromLatin1(EventSounds::Grabar));
    // The sound keeps the event loop going: the request may have been ended (row click, close) meanwhile.
    if (!w.tmrBlink.isActive() || w.Closing || m_released || !m_input)
        return false;
    const QString take = TakeFileName();
    QFile::remove(take);
    w.Counter = PlaybackLogic::CounterOf(w.sGauge1->progress()); // the display counts on from the cursor
    QString error;
    if (!m_input->start(take, &error)) {
        // The blinking goes on: further starts stay ignored until a StopTake.
        AppLog().Write(QStringLiteral("Grabadora: no se pudo iniciar la grabación: ") + error);
        MessageBoxes::showError(QStringLiteral("No se pudo iniciar la grabación: %1.").arg(error));
        return false;
    }
    return true;
}

void RecorderTakeActions::StopTake()
{
    if (m_released || m_splicing)
        return;
    TfRecorder::BusyScope busy(w); // sox keeps the event loop going: the window stays until the end
    try {
        w.tmrBlink.stop();
        w.sBitBtn1->setIcon(w.PicturesSaved ? w.RecordPicture : RecorderPictures::Record());
        w.PlayEventSound(QString::fromLatin1(EventSounds::DetGrabar));
    } catch (const std::exception&) {
        // The picture and the sound do not matter for the take.
    }
    if (m_released)
        return;
    if (TakeRunning()) {
        m_input->stop();
        if (w.IsUnified()) {
            for (int row = 0; row < w.StudyCount(); ++row)
                w.SetRowIcon(row, true);
        } else if (w.CurrentStudyIndex >= 0) {
            w.SetRowIcon(w.CurrentStudyIndex, true);
        }
    }

    const QString tempDir = w.TempDir();
    const QString dictation = w.CurrentDictationPath;
    const SpliceFiles files{dictation, TakeFileName(), HeadFile(tempDir, w.CurrentStudyId),
                            SpliceResultFile(tempDir, w.CurrentStudyId), tempDir};
    m_splicing = true;
    const SpliceOutcome outcome = m_splicer.splice(files, w.sGauge1->progress(), w.sGauge1->maximum());
    m_splicing = false;
    if (outcome.step == SpliceStep::Nothing)
        QFile::remove(files.head); // left over from an interrupted splice
    if (!outcome.ok) {
        AppLog().Write(QStringLiteral("Grabadora: la grabación no se pudo unir al dictado %1: %2. "
                                      "Dictado sin cambios; grabación guardada en %3")
                           .arg(dictation, outcome.error, outcome.keptTake));
        MessageBoxes::showError(SpliceFailureMessage(outcome));
    }
    if (w.Closing) {
        // The window deleted its dictations while sox ran: do not leave the new one behind.
        QFile::remove(dictation);
        return;
    }
    // The callers place the cursor; a shorter dictation pulls it back.
    w.sGauge1->setMaximum(LengthOf(dictation));
}

void RecorderTakeActions::EndTakeAfterDeviceFailure(const QString& error)
{
    if (m_released || m_splicing || w.Closing || !w.tmrBlink.isActive())
        return;
    AppLog().Write(QStringLiteral("Grabadora: la grabación se detuvo sola: ") + error);
    Guarded("grabación", [&] {
        w.VrTimer1.stop();
        StopTake();
        w.sGauge1->setMaximum(LengthOf(w.CurrentDictationPath));
        w.sGauge1->setProgress(w.sGauge1->maximum());
        ShowCursor();
    });
    MessageBoxes::showError(QStringLiteral("La grabación se detuvo: %1.\rLo grabado hasta ese momento se ha "
                                           "añadido al dictado.")
                                .arg(error));
}

void RecorderTakeActions::StockAudioRecorder1Activate()
{
    int row = SelectedRow();
    if (row < 0)
        row = w.CurrentStudyIndex;
    if (row >= 0 && row < w.ChangedFlags.size())
        w.ChangedFlags[row] = true;
}

void RecorderTakeActions::StockAudioRecorder1Deactivate()
{
    w.VrTimer1.stop();
}

void RecorderTakeActions::tmrBlinkTimer()
{
    m_blinkOn = !m_blinkOn;
    w.sBitBtn1->setIcon(m_blinkOn ? (w.PicturesSaved ? w.RecordPicture : RecorderPictures::Record()) : QIcon());
}

void RecorderTakeActions::VrTimer1Timer()
{
    w.lblCounter->setText(FormatCounter(w.Counter));
    ++w.Counter;
}

// ---- playback --------------------------------------------------------------------------------------------------

void RecorderTakeActions::TogglePlayback()
{
    if (m_splicing || m_released)
        return;
    Guarded("reproducción", [&] {
        if (TakeRunning())
            StopTake();
        if (!m_output)
            return;
        if (m_output->isActive()) {
            if (m_output->isPaused())
                w.PlayEventSound(QString::fromLatin1(EventSounds::Ping));
            m_output->setPaused(!m_output->isPaused());
            if (m_output->isPaused())
                w.PlayEventSound(QString::fromLatin1(EventSounds::Pong));
            m_output->setPositionMs(w.sGauge1->progress());
            return;
        }
        w.PlayEventSound(QString::fromLatin1(EventSounds::Ping));
        const QString dictation = w.CurrentDictationPath;
        if (!Exists(dictation)) {
            w.PlayEventSound(QString::fromLatin1(EventSounds::Pong));
            return;
        }
        w.sGauge1->setMaximum(WaveDurationMs(dictation));
        QString error;
        if (!m_output->play(dictation, &error))
            throw std::runtime_error(QStringLiteral("No se pudo reproducir el dictado: %1.").arg(error).toStdString());
    });
}

void RecorderTakeActions::PausePlayback()
{
    if (m_splicing || m_released)
        return;
    Guarded("pausa", [&] {
        if (TakeRunning())
            StopTake();
        if (PlayerActive()) {
            if (m_output->isPaused())
                w.PlayEventSound(QString::fromLatin1(EventSounds::Ping));
            m_output->setPaused(true);
        }
    });
}

void RecorderTakeActions::SetPaused(bool paused)
{
    if (!m_splicing && PlayerActive())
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
    if (m_splicing || m_released)
        return;
    Guarded("retroceso", [&] {
        if (!TakeRunning() && !PlayerActive())
            w.PlayEventSound(QString::fromLatin1(EventSounds::DetGrabar));
        if (TakeRunning())
            StopTake();
        if (PlayerActive()) {
            m_output->setPositionMs(PlaybackLogic::StepBack(m_output->positionMs()));
            w.sGauge1->setProgress(m_output->positionMs());
            ShowCursor(true);
        } else {
            w.sGauge1->setProgress(PlaybackLogic::StepBack(w.sGauge1->progress()));
            ShowCursor();
        }
    });
}

void RecorderTakeActions::StepForward()
{
    if (m_splicing || m_released)
        return;
    Guarded("avance", [&] {
        if (!TakeRunning() && !PlayerActive())
            w.PlayEventSound(QString::fromLatin1(EventSounds::DetGrabar));
        if (TakeRunning())
            StopTake();
        if (PlayerActive()) {
            m_output->setPositionMs(PlaybackLogic::StepForward(m_output->positionMs(), w.sGauge1->maximum()));
            w.sGauge1->setProgress(m_output->positionMs());
            ShowCursor();
        } else {
            w.sGauge1->setProgress(PlaybackLogic::StepForward(w.sGauge1->progress(), w.sGauge1->maximum()));
            ShowCursor();
        }
    });
}

void RecorderTakeActions::StockAudioPlayer1Activate()
{
    w.sBitBtn3->setIcon(w.PicturesSaved ? w.PausePicture : RecorderPictures::Pause());
    w.sGauge1->setProgress(PlaybackLogic::PlayStart(w.sGauge1->progress(), w.sGauge1->maximum()));
    m_output->setPositionMs(w.sGauge1->progress());
    w.Counter = PlaybackLogic::CounterOf(w.sGauge1->progress());
    w.VrTimer1.start();
}

void RecorderTakeActions::StockAudioPlayer1Deactivate()
{
    w.sGauge1->setProgress(w.sGauge1->maximum());
    w.sBitBtn3->setIcon(w.PicturesSaved ? w.PlayPicture : RecorderPictures::Play());
    w.VrTimer1.stop();
    ShowCursor();
}

void RecorderTakeActions::StockAudioPlayer1Pause()
{
    w.sBitBtn3->setIcon(w.PicturesSaved ? w.PlayPicture : RecorderPictures::Play());
    w.VrTimer1.stop();
}

void RecorderTakeActions::StockAudioPlayer1Resume()
{
    w.sBitBtn3->setIcon(w.PicturesSaved ? w.PausePicture : RecorderPictures::Pause());
    w.VrTimer1.start();
}

void RecorderTakeActions::StockAudioPlayer1Level()
{
    w.sGauge1->setProgress(PlaybackLogic::CursorAfterLevel(m_output->positionMs(), m_output->isActive(),
                                                           w.sGauge1->progress(), w.sGauge1->maximum()));
    w.Counter = PlaybackLogic::CounterOf(w.sGauge1->progress());
}

// ---- gauge seeking ---------------------------------------------------------------------------------------------

void RecorderTakeActions::sGauge1MouseDown(int x)
{
    if (m_splicing || m_released)
        return;
    m_seekHeld = true;
    Guarded("posición", [&] {
        if (PlayerActive())
            StopPlayback();
        if (TakeRunning())
            StopTake();
        if (Exists(w.CurrentDictationPath))
            w.sGauge1->setMaximum(WaveDurationMs(w.CurrentDictationPath));
        w.sGauge1->setProgress(PlaybackLogic::PressPosition(w.sGauge1->maximum(), x, w.sGauge1->width()));
        ShowCursor();
        if (m_output)
            m_output->setPositionMs(w.sGauge1->progress());
    });
}

void RecorderTakeActions::sGauge1MouseMove(int x)
{
    if (!m_seekHeld || m_splicing || m_released)
        return;
    w.sGauge1->setProgress(PlaybackLogic::DragPosition(w.sGauge1->maximum(), x, w.sGauge1->width()));
    ShowCursor();
    if (m_output)
        m_output->setPositionMs(w.sGauge1->progress());
}

void RecorderTakeActions::sGauge1MouseUp()
{
    m_seekHeld = false;
}

// ---- the rest --------------------------------------------------------------------------------------------------

void RecorderTakeActions::SaveButtonClick()
{
    if (m_splicing || m_released)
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

std::unique_ptr<IRecorderActions> MakeRecorderTakeActions(TfRecorder& window)
{
    return std::make_unique<RecorderTakeActions>(window, std::make_unique<PulseAudioRecorder>(),
                                                 std::make_unique<PulseAudioPlayer>());
}

} // namespace tervio
