#pragma once

#include <QString>
#include <functional>

namespace tervio {

// The recording device: records the default sound input into a PCM WAV file in the dictation format
// (11025 Hz, mono, 16 bit). Events arrive on the thread that called start(), through its event loop or
// from within the calls below.
class IAudioInput
{
public:
    struct Events
    {
        std::function<void()> activate;                   // recording has begun (raised once per start)
        std::function<void()> deactivate;                 // the device is closed and the file complete
        std::function<void(int level)> level;             // every 100 ms of sound written: its peak, 0..32767
        std::function<void(const QString& error)> failed; // the device stopped by itself (deactivate follows)
    };

    virtual ~IAudioInput() = default;

    virtual void setEvents(Events events) = 0;
    // Starts recording into `file`, created or replaced. False with the reason in `error` when the device
    // cannot start: then no file is left behind.
    virtual bool start(const QString& file, QString* error) = 0;
    // True from a successful start until the device is closed (paused or not).
    virtual bool isActive() const = 0;
    // Stops and waits until the device is closed: the file's header is complete when it returns.
    virtual void stop() = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual bool isPaused() const = 0;
};

} // namespace tervio
