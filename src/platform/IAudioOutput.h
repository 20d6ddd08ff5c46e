#pragma once

#include <QString>
#include <functional>

namespace tervio {

// The playback device: plays a PCM WAV file on the default sound output. Positions are those of the sound
// really heard, in milliseconds of the file (bytes of 16-bit samples where stated). Events arrive on the
// thread that called play(), through its event loop or from within the calls below.
class IAudioOutput
{
public:
    struct Events
    {
        std::function<void()> activate;   // a file has been opened for playback; position() may be set here
        std::function<void()> deactivate; // the device is closed: end of the file, or stop()
        std::function<void()> pause;
        std::function<void()> resume;
        std::function<void(int level)> level; // about every 100 ms while sound is heard: its peak, 0..32767
    };

    virtual ~IAudioOutput() = default;

    virtual void setEvents(Events events) = 0;
    // Opens `file` for reading (others may read it too) and plays it from the start, or from a position
    // set in the activate event. False with the reason in `error` when the file cannot be read or there is
    // no sound output (no event is raised then), or when the output fails to open after activate (then
    // deactivate follows).
    virtual bool play(const QString& file, QString* error) = 0;
    // True while a file is open for playback, paused or not.
    virtual bool isActive() const = 0;
    virtual bool isPaused() const = 0;
    virtual void setPaused(bool paused) = 0;
    // Position in milliseconds; setting it while playing moves the sound there. Kept within the file.
    virtual qint64 positionMs() const = 0;
    virtual void setPositionMs(qint64 ms) = 0;
    // The same position in bytes of the file's samples.
    virtual qint64 positionBytes() const = 0;
    // Length of the open file in milliseconds (0 when none is open).
    virtual qint64 lengthMs() const = 0;
    // Stops and waits until the device is closed; deactivate is raised before it returns.
    virtual void stop() = 0;
};

} // namespace tervio
