#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>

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
// hundredth, rounded half up to two decimals. CutText writes it with a "." whatever the locale
// (cursor 12345 ms -> "12.35", cursor 0 -> "0.01").
qint64 CutMs(qint64 cursorMs);
QString CutText(qint64 cursorMs);

// sox's arguments: the first `cut` seconds of the dictation into `head`; `first` then `second` into
// `output`. Each file name is one argument whatever characters it holds.
QStringList SoxTrimArguments(const QString& dictation, const QString& head, const QString& cut);
QStringList SoxJoinArguments(const QString& first, const QString& second, const QString& output);

// The sox program: "sox/sox" in the program's folder when it is there, else sox from the PATH (the
// program-folder path again when there is none, so the start fails and says so).
QString SoxProgram();

// Where a join is written before it replaces the dictation: tempDir + "tmp_new" + id + ".wav".
QString SpliceResultFile(const QString& tempDir, const QString& studyId);
// Where a take that could not be spliced is kept, beside it: "tmp<id>-sin-unir-<yyyyMMdd-HHmmss>.wav"
// (with "-2", "-3"... when that exists already).
QString KeptTakeFile(const QString& takeFile, const QDateTime& now);

// Two lengths agree when they differ by at most one recording frame.
inline constexpr qint64 SpliceToleranceMs = 100;

struct SpliceFiles
{
    QString dictation;
    QString take;
    QString head;   // the part of the dictation kept before the take
    QString result; // the join, before it replaces the dictation
    QString workDir;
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

// Splices a finished take into the dictation with sox. The dictation is only ever replaced by a checked
// result: when sox cannot start, fails, or writes something whose length is not what was asked for, the
// dictation stays as it was and the take is kept under a name of its own (KeptTakeFile), so a new take
// cannot overwrite it.
// The text that tells the user about a failed splice.
QString SpliceFailureMessage(const SpliceOutcome& outcome);

class TakeSplicer
{
public:
    // Runs a program with arguments in a folder and returns its exit code, -1 when it did not start.
    using Runner = std::function<int(const QString& program, const QStringList& arguments, const QString& folder)>;

    // Defaults: ShellExecuteAndWait (events keep being processed while sox runs) and SoxProgram().
    explicit TakeSplicer(Runner runner = {}, QString sox = {});

    // cursorMs and lengthMs are the gauge's progress and maximum.
    SpliceOutcome splice(const SpliceFiles& files, qint64 cursorMs, qint64 lengthMs,
                         const QDateTime& now = QDateTime::currentDateTime()) const;

private:
    QString runSox(const QStringList& arguments, const QString& folder) const;

    Runner m_runner;
    QString m_sox;
};

} // namespace tervio
