// Any bytes as a HID report descriptor (what a device says of itself): read without overrunning it, and
// "numbered" exactly when a report id was found.
#include "HidReportDescriptor.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const tervio::HidReportDescriptor parsed = tervio::HidReportDescriptor::Parse(
        QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    if (parsed.numbered == parsed.reportIds.isEmpty() || parsed.reportIds.size() > 256)
        std::abort();
    return 0;
}
