#pragma once

#include "IEventSoundPlayer.h"

#include <memory>

namespace tervio {

class PulseConnection;

// Plays an event sound on the default sound output (PulseAudio, or PipeWire's PulseAudio service) and waits
// in a local event loop until the server has played it out (the stream drained): the wait is the sound's
// length plus the device's latency. The connection is kept between sounds and made anew once the server
// has gone away. The wait is bounded: a server that stops answering costs at most the sound's length plus
// `marginMs`.
class EventSoundPlayer final : public IEventSoundPlayer
{
public:
    explicit EventSoundPlayer(int marginMs = 2000);
    ~EventSoundPlayer() override;

    Result playWavImage(const QByteArray& image) override;

private:
    bool connected();

    int m_marginMs;
    std::shared_ptr<PulseConnection> m_connection;
};

} // namespace tervio
