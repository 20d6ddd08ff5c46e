#pragma once

#include <QtGlobal>

namespace tervio {

// Peak of a block of 16-bit little-endian samples, 0..32767 (an odd last byte is ignored).
int PeakLevel(const char* data, qint64 size);

} // namespace tervio
