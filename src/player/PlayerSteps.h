#pragma once

#include <QString>
#include <QtGlobal>

// The player's arithmetic, in bytes of decoded 16-bit samples as the stream counts them.
namespace tervio::PlayerSteps {

// Replayed before the pause point when playback resumes, unless the user chose a time.
inline constexpr qint64 ReplayBytes = 10000;
// Rewind and forward: about 2 s of the program's own 11,025 Hz mono recordings.
inline constexpr qint64 StepBytes = 44000;

// The gauge's whole-number percentage; 0 when the maximum is 0.
int GaugePercent(qint64 progress, qint64 maximum);
// Where play starts: from 0 when the gauge shows 100 %, else `replay` bytes before the current position
// (0 at the most).
qint64 PlayPosition(qint64 current, int gaugePercent, qint64 replay);
qint64 RewindPosition(qint64 current);
qint64 ForwardPosition(qint64 current, qint64 length);
// Whole frames of `ms` of sound.
qint64 BytesOfTime(qint64 ms, int sampleRate, int channels);
qint64 TimeOfBytes(qint64 bytes, int sampleRate, int channels);
// "mm:ss" (minutes past 59 go on counting: "75:02").
QString MinutesSeconds(qint64 ms);

} // namespace tervio::PlayerSteps
