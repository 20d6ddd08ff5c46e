#pragma once

namespace tervio {

// Keeps the office program started and ready from start-up, so the first report opens quickly.
class IWordProcessorWarmUp
{
public:
    virtual ~IWordProcessorWarmUp() = default;
    // Starts the warm-up in the background; failures are the warm-up's own business (never shown).
    virtual void start() = 0;
    // Ends the office process at shutdown.
    virtual void stop() = 0;
};

} // namespace tervio
