#pragma once

#include "IRecorderActions.h"
#include "ProgramState.h"

#include <functional>
#include <memory>

namespace tervio {

class DictationSession;
class IAudioConverter;
class IEventSoundPlayer;
class IRecorderView;

// What a recorder window uses of the rest of the program: the state every window shares and the audio
// components the composition root built. The components may stay empty (tests, a desktop without the
// piece): the recorder then skips the step. Main thread only; it outlives every recorder.
struct RecorderHost
{
    explicit RecorderHost(ProgramState& state) : program(state) {}

    // Work and state folders, CurrentRecorder (driven by the hotkeys and the pedal), the closing walk's
    // windows and the focus routines.
    ProgramState& program;
    IEventSoundPlayer* eventSounds = nullptr;
    // A converter for each conversion (its own worker and end), so that no conversion can cancel or end
    // another's: the MP3-to-WAV route of the loads and the WAV-to-MP3 route of the uploads.
    std::function<std::unique_ptr<IAudioConverter>()> newMp3ToWav;
    std::function<std::unique_ptr<IAudioConverter>()> newWavToMp3;
    // The recording, playback and sending actions of a new window; idle ones when empty.
    std::function<std::unique_ptr<IRecorderActions>(DictationSession&, IRecorderView&)> makeActions;
};

} // namespace tervio
