#pragma once

#include "DictationSession.h"
#include "IAudioInput.h"
#include "IAudioOutput.h"
#include "IRecorderActions.h"
#include "IRecorderView.h"
#include "TakeSplicer.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <memory>

namespace tervio {

// Recording takes and splicing them into the current dictation at the cursor, playback, the steps, gauge
// seeking and the running position display of a recorder window. Each action asks the session first:
// while a splice runs (the event loop goes on meanwhile) nothing touches the files it is using.
// Errors end the action with a plain message; nothing is thrown back into the window.
class RecorderTakeActions : public QObject, public IRecorderActions
{
    Q_OBJECT

public:
    RecorderTakeActions(DictationSession& session, IRecorderView& view, std::unique_ptr<IAudioInput> input,
                        std::unique_ptr<IAudioOutput> output);
    ~RecorderTakeActions() override;

    void ToggleRecording() override;
    void StartRecording() override;
    void StopTake() override;
    bool TakeRunning() const override;

    void TogglePlayback() override;
    void PausePlayback() override;
    void StopPlayback() override;
    void StepBack() override;
    void StepForward() override;
    bool PlayerActive() const override;
    void SetPaused(bool paused) override;

    // Sending is not part of this class: the save button ends the take and the playback only.
    void SaveButtonClick() override;
    bool CloseQueryWithUnsent() override { return true; }
    void ReleaseDevices() override;

    // Gauge seeking (x in gauge pixels).
    void GaugePressed(int x) override { sGauge1MouseDown(x); }
    void GaugeDragged(int x) override { sGauge1MouseMove(x); }
    void GaugeReleased() override { sGauge1MouseUp(); }
    void sGauge1MouseDown(int x);
    void sGauge1MouseMove(int x);
    void sGauge1MouseUp();

    bool SeekHeld() const { return m_seekHeld; }

private:
    bool Allowed(DictationSession::Request request);
    void RecordCommon(bool mayStop);
    bool StartTake();
    void EndTakeAfterDeviceFailure(const QString& error);
    void NoteTakeEnd();
    void ShowCursor(bool repaint = false);
    qint64 LengthOf(const QString& file) const;

    // Device events, named after the window's components.
    void StockAudioRecorder1Activate();
    void StockAudioRecorder1Deactivate();
    void StockAudioPlayer1Activate();
    void StockAudioPlayer1Deactivate();
    void StockAudioPlayer1Pause();
    void StockAudioPlayer1Resume();
    void StockAudioPlayer1Level();
    void VrTimer1Timer();
    void tmrBlinkTimer();

    DictationSession& m_session;
    IRecorderView& m_view;
    std::unique_ptr<IAudioInput> m_input;
    std::unique_ptr<IAudioOutput> m_output;
    bool m_seekHeld = false;
    bool m_released = false;
    bool m_blinkOn = true;
    // The running take by the clock: how long it ran until it was stopped, and why the device stopped it
    // by itself. A take that holds far less sound than that must not replace the dictation after the cursor.
    QElapsedTimer m_takeClock;
    qint64 m_takeRanMs = -1;
    QString m_takeFailure;
};

} // namespace tervio
