/*
 * Finds the loudest sample in raw bytes, 0 for none.
 */
#include "AudioLevel.h"

#include <QtEndian>
#include <cstdlib>

namespace tervio {

int PeakLevel(const char* data, qint64 size)
{
    int peak = 0;
    for (qint64 i = 0; i + 1 < size; i += 2) {
        const int sample = qFromLittleEndian<qint16>(data + i);
        // A sample of -32768 counts as 32767.
        peak = qMax(peak, qMin(32767, std::abs(sample)));
    }
    return peak;
}

} // namespace tervio
