#pragma once

#include "IWordProcessorWarmUp.h"

namespace tervio::office {

class LibreOfficeWordProcessor;

// The program's one word processor: one office process shared by every editor. Created on first use;
// main thread only.
LibreOfficeWordProcessor& ProgramWordProcessor();

// Starts the program's office in the background at start-up (when there is an office at all), so the
// first editor finds it ready, and ends it at shutdown.
class OfficeWarmUp final : public IWordProcessorWarmUp
{
public:
    void start() override;
    void stop() override;
};

} // namespace tervio::office
