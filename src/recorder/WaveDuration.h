#pragma once

#include <QString>

namespace tervio {

// Length of a WAV file in milliseconds: its data chunk's size x 1000 / its average bytes per second,
// rounded to the nearest integer (0 when that average is 0). Throws std::runtime_error with the reason
// when the file cannot be opened or is no WAV file.
qint64 WaveDurationMs(const QString& file);

// The position display: hundredths of a second as [h"h"]mm:ss:ff0, every number with at least two
// digits ("00:00:000" at 0, "01h00:00:000" at one hour).
QString FormatCounter(qint64 hundredths);

} // namespace tervio
