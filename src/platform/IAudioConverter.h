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
        // Whole percent of the input read so far; for the display only. 100 says nothing about the target:
        // the encoder may still be writing, flushing or moving it into place.
        std::function<void(int percent)> progress;
        // The end: the target is written in full, closed and under its name, so it may be read, sent or
        // removed from now on. Nothing of the conversion touches it afterwards.
        std::function<void()> done;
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
