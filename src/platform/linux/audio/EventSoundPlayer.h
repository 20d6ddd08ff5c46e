#pragma once

#include "IEventSoundPlayer.h"

namespace tervio {

// Plays an event sound through the default sound output (Qt Multimedia, PulseAudio/PipeWire) and waits
// in a local event loop until it has been heard to its end. The wait is bounded: a sound server that
// stops answering costs at most the sound's length plus `marginMs`.
class EventSoundPlayer final : public IEventSoundPlayer
{
public:
    explicit EventSoundPlayer(int marginMs = 2000) : m_marginMs(marginMs) {}

    Result playWavImage(const QByteArray& image) override;

private:
    int m_marginMs;
};

} // namespace tervio
