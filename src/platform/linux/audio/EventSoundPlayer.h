#pragma once

#include "IEventSoundPlayer.h"

#include <memory>

class QObject;

namespace tervio {

class PulseConnection;

// Plays an event sound on the default sound output (PulseAudio, or PipeWire's PulseAudio service) and waits
// in a local event loop until the server has played it out (the stream drained): the wait is the sound's
// length plus the device's latency. The connection is kept between sounds and made anew once the server
// has gone away. The wait is bounded: a server that stops answering costs at most the sound's length plus
// `marginMs`. A sound started in the background (startWavImage) plays on after the call; the next sound
// waits for it, and the player's end cuts it short.
class EventSoundPlayer final : public IEventSoundPlayer
{
public:
    explicit EventSoundPlayer(int marginMs = 2000);
    ~EventSoundPlayer() override;

    Result playWavImage(const QByteArray& image) override;
    Result startWavImage(const QByteArray& image) override;
    // From startWavImage until that sound has ended and its stream has been given back.
    bool playingInBackground() const { return m_background != nullptr; }

private:
    struct Playing;

    Result start(const QByteArray& image, std::unique_ptr<Playing>& playing);
    // Waits until the sound has ended or its time limit has passed, then releases its stream.
    static Result finish(Playing& playing);
    void finishBackground();
    void releaseBackgroundOnceEnded();
    bool connected();

    int m_marginMs;
    std::shared_ptr<PulseConnection> m_connection;
    std::unique_ptr<Playing> m_background;
    std::unique_ptr<QObject> m_timerContext; // ends the background checks together with the player
};

} // namespace tervio
