#pragma once

namespace tervio {

// The USB foot pedal: device scanning, profiles from pedales.ini and report decoding.
class IPedal
{
public:
    virtual ~IPedal() = default;
    // The debug switch writes the pedal's masks and every report to the log; off at start-up.
    virtual void setDebug(bool on) = 0;
    // Starts watching for pedals (hot-plug included); reports are delivered on the main thread.
    virtual void start() = 0;
    virtual void stop() = 0;
};

} // namespace tervio
