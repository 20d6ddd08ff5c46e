#pragma once

#include <QString>

#include <functional>

namespace tervio {

// Converts one audio file into another on a worker thread of its own (MP3 to the dictation WAV format,
// WAV to MP3). The events arrive on the thread that called start(), through its event loop.
class IAudioConverter
{
public:
    struct Events
    {
        std::function<void(int percent)> progress; // whole percent of the input read so far
        std::function<void()> done;                 // the target is complete
        std::function<void(const QString& error)> failed;
    };

    virtual ~IAudioConverter() = default;

    // Starts converting `source` into `target` and returns at once; a conversion still running is
    // cancelled first. Exactly one of done or failed follows. The target appears complete or not at all:
    // a failed or cancelled conversion leaves any earlier file of that name as it was.
    virtual void start(const QString& source, const QString& target, Events events) = 0;
    // Stops a running conversion; none of its events arrive any more.
    virtual void cancel() = 0;
    virtual bool isRunning() const = 0;
};

} // namespace tervio
