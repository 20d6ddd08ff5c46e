#pragma once

#include "ISoundLibrary.h"

namespace tervio {

// The dictation player's sound on Linux: MP3 decoded by libmpg123, stretched by SoundTouch when the tempo is
// not 100 %, heard through the sound server (PulseAudio, or PipeWire's PulseAudio service) on a playback
// device of each stream's own.
class PulseSoundLibrary final : public ISoundLibrary
{
public:
    // Sound is usable when the sound server answers.
    bool init() override;
    // The tempo library in use must be of the major version the program was built with.
    std::optional<Problem> tempoLibraryProblem() override;
    // The file is scanned on a worker thread while the event loop runs. A dictation whose decoded sound
    // exceeds the 32-bit positions of the player is refused.
    Opened openStream(const QString& file) override;
};

} // namespace tervio
