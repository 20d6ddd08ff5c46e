#pragma once

#include "IClosableWindow.h"
#include "IRecorderActions.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

namespace tervio {

class DictationSession;
class IAudioConverter;
class IEventSoundPlayer;
class IRecorderView;

// What a recorder window uses of the main window: its shared fields, the audio components it owns and
// the focus routines. Every member may stay empty (tests, a desktop without the piece): the recorder
// then keeps the state itself or skips the step. Main thread only; it outlives every recorder.
struct RecorderHost
{
    const QString* tempDir = nullptr;             // TempDir, with its trailing "/"
    const QString* stateDir = nullptr;            // StateDir: unsent copies and takes, kept over a reboot
    QPointer<QWidget>* currentRecorder = nullptr; // CurrentRecorder, driven by the hotkeys and the pedal
    OpenWindowList* openWindows = nullptr;        // asked by the program's closing walk
    IEventSoundPlayer* eventSounds = nullptr;
    // A converter for each conversion (its own worker and end), so that no conversion can cancel or end
    // another's: the MP3-to-WAV route of the loads and the WAV-to-MP3 route of the uploads.
    std::function<std::unique_ptr<IAudioConverter>()> newMp3ToWav;
    std::function<std::unique_ptr<IAudioConverter>()> newWavToMp3;
    std::function<void()> focusWebWindow;
    std::function<void(QWidget*)> popToTop;
    std::function<bool(QWidget*)> forceForegroundWindow;
    // The recording, playback and sending actions of a new window; idle ones when empty.
    std::function<std::unique_ptr<IRecorderActions>(DictationSession&, IRecorderView&)> makeActions;
};

} // namespace tervio
