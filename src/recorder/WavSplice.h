#pragma once

#include <QString>
#include <QtGlobal>
#include <atomic>

namespace tervio {

// What a written splice holds, for the caller's length check.
struct WavSpliceResult
{
    QString error;         // empty when the result was written whole
    qint64 expectedMs = 0; // the length asked for: the dictation's part plus the take
};

// Writes `result` as a PCM WAV file (a plain 44-byte header) of the dictation's first `cutMs` (rounded to
// the nearest sample; the whole dictation when cutMs < 0 or beyond its end) followed by the whole take.
// Both must be PCM WAV files of one format, else nothing is written and the error says what differs. The
// samples are copied by the kernel where it can, and the result is on the disk when this returns. `result`
// is replaced; after a failure or a cancel it is gone. Reads and writes only these three files, and may run
// on any thread.
WavSpliceResult WriteWavSplice(const QString& dictation, qint64 cutMs, const QString& take, const QString& result,
                               const std::atomic<bool>& cancel);

} // namespace tervio
