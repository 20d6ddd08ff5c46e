#include "OfficeWarmUp.h"

#include "LibreOfficeWordProcessor.h"

#include "SystemRoutines.h"

namespace tervio::office {

LibreOfficeWordProcessor& ProgramWordProcessor()
{
    // Never destroyed: stop() ends the office while the application object still exists.
    static auto* word = new LibreOfficeWordProcessor;
    return *word;
}

void OfficeWarmUp::start()
{
    if (IsWordInstalled())
        ProgramWordProcessor().start();
}

void OfficeWarmUp::stop()
{
    ProgramWordProcessor().stop();
}

} // namespace tervio::office
