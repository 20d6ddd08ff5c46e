#pragma once

#include <QDateTime>
#include <QString>

namespace tervio {

// What ending a take does with the current dictation.
enum class SpliceStep
{
    Nothing,              // no take file: the dictation stays as it is
    TakeBecomesDictation, // no dictation yet: the take is renamed to it
    Append,               // cursor at the end: the take is joined after the dictation
    CutAndJoin,           // cursor before the end: the dictation is cut there and the take follows
};

SpliceStep DecideSplice(bool takeExists, bool dictationExists, qint64 cursorMs, qint64 lengthMs);

// Where the dictation is cut for a cursor position: the counter (cursor ÷ 10, in hundredths) plus half a
// hundredth, rounded half up to whole hundredths (cursor 12345 ms -> 12350 ms, cursor 0 -> 10 ms).
qint64 CutMs(qint64 cursorMs);

// Where a join is written before it replaces the dictation: tempDir + "tmp_new" + id + ".wav".
QString SpliceResultFile(const QString& tempDir, const QString& studyId);
// Where a take that could not be spliced is kept, beside it: "tmp<id>-sin-unir-<yyyyMMdd-HHmmss>.wav"
// (with "-2", "-3"... when that exists already).
QString KeptTakeFile(const QString& takeFile, const QDateTime& now);

// Two lengths agree when they differ by at most one recording frame.
inline constexpr qint64 SpliceToleranceMs = 100;

// The check a join passes before it replaces the dictation: empty when `result` lasts `expectedMs` within
// SpliceToleranceMs, else what is wrong.
QString CheckSplicedLength(const QString& result, qint64 expectedMs);

struct SpliceFiles
{
    QString dictation;
    QString take;
    QString result; // the join, before it replaces the dictation (beside it, so the rename is one step)
    // The take stays where it is, whatever happened: the caller removes it once the spliced dictation is
    // safe elsewhere too, or sets it aside after a failure.
    bool keepTake = false;
};

struct SpliceOutcome
{
    SpliceStep step = SpliceStep::Nothing;
    bool ok = true;
    QString error;    // what went wrong, for the user and the log
    QString keptTake; // after a failure: where the take is now
};

// Splices a finished take into the dictation (cursorMs and lengthMs are the gauge's progress and maximum).
// A long join is written on a worker thread while this thread's events go on. The dictation is only ever
// replaced by a checked result: when the files cannot be read or joined, or the join does not last what
// was asked for, the dictation stays as it was and the take is kept under a name of its own
// (KeptTakeFile), so a new take cannot overwrite it.
SpliceOutcome SpliceTake(const SpliceFiles& files, qint64 cursorMs, qint64 lengthMs,
                         const QDateTime& now = QDateTime::currentDateTime());

// The text that tells the user about a failed splice.
QString SpliceFailureMessage(const SpliceOutcome& outcome);

// How much less sound than the time it ran a whole take may hold: the device hands sound over in pieces
// of tens of milliseconds, and the first one comes a moment after the start.
inline constexpr qint64 ShortTakeToleranceMs = 500;

// Empty when a take that ran `ranMs` by the clock holds about that much sound (`capturedMs`), else why
// it does not: the sound server stalled or delivered nothing meanwhile.
QString TakeShortfall(qint64 capturedMs, qint64 ranMs);

// True when a WAV file holds no sound: no samples, every sample zero (what a stalled or muted device
// delivers), or it cannot be read.
bool HoldsNoSound(const QString& wavFile);

} // namespace tervio
