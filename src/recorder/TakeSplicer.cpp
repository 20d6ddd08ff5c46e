#include "TakeSplicer.h"

#include "BackgroundJob.h"
#include "RecorderFiles.h"
#include "WaitWithEvents.h"
#include "WavFile.h"
#include "WavSplice.h"
#include "WaveDuration.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

namespace tervio {

namespace {

bool IsFile(const QString& path)
{
    return QFileInfo(path).isFile();
}

// Replaces `target` by `source` in one step (same folder), so the dictation is never missing.
QString ReplaceFile(const QString& source, const QString& target)
{
    if (std::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) == 0)
        return {};
    return QString::fromLocal8Bit(std::strerror(errno));
}

QString Seconds(qint64 ms)
{
    return QStringLiteral("%1.%2 s").arg(ms / 1000).arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

// A join up to this size is written in a few milliseconds, right here: handing it to a worker thread and
// back costs more than the copy on a busy machine. Larger ones go to a background job so events go on.
constexpr qint64 InlineJoinBytes = qint64(16) << 20;

QString InterruptedText()
{
    return QStringLiteral("la unión se interrumpió porque el programa se cierra");
}

// Tests hold a splice to act in its middle or to kill the program there: with TERVIO_TEST_SPLICE_HOLD naming
// a folder, the splice makes "splice-started" in it once the join is written (the dictation not replaced
// yet) and waits, events going on, while "splice-release" is missing. False when the program ends meanwhile.
bool HoldForTests()
{
#ifdef TERVIO_TEST_HOOKS
    const QString folder = qEnvironmentVariable("TERVIO_TEST_SPLICE_HOLD");
    if (folder.isEmpty())
        return true;
    QFile(folder + QStringLiteral("/splice-started")).open(QIODevice::WriteOnly);
    const QString release = folder + QStringLiteral("/splice-release");
    return WaitWithEvents([&release] { return QFileInfo::exists(release); }) == WaitResult::Done;
#else
    return true;
#endif
}

// Writes the join on a worker thread; events go on here meanwhile. When the program ends first, the
// worker stops at its next step and the join is dropped.
WavSpliceResult WriteInBackground(const QString& dictation, qint64 cutMs, const QString& take, const QString& result)
{
    WavSpliceResult written;
    bool finished = false;
    const auto ended = [&finished] {
        finished = true;
        WakeWaitWithEvents();
    };
    BackgroundJob job(QStringLiteral("tervio-splice"));
    job.start(
        [&](const std::atomic<bool>& cancel, const std::function<void(int)>&) {
            written = WriteWavSplice(dictation, cutMs, take, result, cancel);
            return BackgroundJob::Outcome{written.error.isEmpty(), written.error};
        },
        {nullptr, ended, [&ended](const QString&) { ended(); }});
    if (WaitWithEvents([&finished] { return finished; }) != WaitResult::Done) {
        job.cancel();
        QFile::remove(result);
        written.error = InterruptedText();
    }
    return written;
}

WavSpliceResult WriteJoin(const QString& dictation, qint64 cutMs, const QString& take, const QString& result)
{
    WavSpliceResult written;
    if (QFileInfo(dictation).size() + QFileInfo(take).size() <= InlineJoinBytes) {
        const std::atomic<bool> never{false};
        written = WriteWavSplice(dictation, cutMs, take, result, never);
    } else {
        written = WriteInBackground(dictation, cutMs, take, result);
    }
    if (written.error.isEmpty() && !HoldForTests()) {
        QFile::remove(result);
        written.error = InterruptedText();
    }
    return written;
}

} // namespace

SpliceStep DecideSplice(bool takeExists, bool dictationExists, qint64 cursorMs, qint64 lengthMs)
{
    if (!takeExists)
        return SpliceStep::Nothing;
    if (!dictationExists)
        return SpliceStep::TakeBecomesDictation;
    return cursorMs < lengthMs ? SpliceStep::CutAndJoin : SpliceStep::Append;
}

qint64 CutMs(qint64 cursorMs)
{
    const qint64 counter = qMax<qint64>(0, cursorMs) / 10;
    // (counter + 0.5) / 100 s is counter * 10 + 5 ms; half up to whole hundredths.
    const qint64 hundredths = (counter * 10 + 5 + 5) / 10;
    return hundredths * 10;
}

QString SpliceResultFile(const QString& tempDir, const QString& studyId)
{
    return tempDir + QStringLiteral("tmp_new") + SafeNamePart(studyId) + QStringLiteral(".wav");
}

QString KeptTakeFile(const QString& takeFile, const QDateTime& now)
{
    const QFileInfo info(takeFile);
    const QString stem = info.path() + u'/' + info.completeBaseName() + QStringLiteral("-sin-unir-") +
                         now.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString name = stem + QStringLiteral(".wav");
    for (int n = 2; QFileInfo::exists(name); ++n)
        name = stem + u'-' + QString::number(n) + QStringLiteral(".wav");
    return name;
}

QString CheckSplicedLength(const QString& result, qint64 expectedMs)
{
    try {
        const qint64 resultMs = WaveDurationMs(result);
        if (qAbs(resultMs - expectedMs) <= SpliceToleranceMs)
            return {};
        return QStringLiteral("el dictado unido dura %1 en lugar de %2").arg(Seconds(resultMs), Seconds(expectedMs));
    } catch (const std::exception& error) {
        return QString::fromLocal8Bit(error.what());
    }
}

SpliceOutcome SpliceTake(const SpliceFiles& files, qint64 cursorMs, qint64 lengthMs, const QDateTime& now)
{
    SpliceOutcome outcome;
    outcome.step = DecideSplice(IsFile(files.take), IsFile(files.dictation), cursorMs, lengthMs);
    switch (outcome.step) {
    case SpliceStep::Nothing:
        return outcome;
    case SpliceStep::TakeBecomesDictation:
        if (files.keepTake ? ReplaceWithLinkOrCopy(files.take, files.dictation)
                           : QFile::rename(files.take, files.dictation))
            return outcome;
        outcome.error = QStringLiteral("no se pudo convertir la grabación en el dictado %1").arg(files.dictation);
        break;
    case SpliceStep::Append:
    case SpliceStep::CutAndJoin: {
        const qint64 cutMs = outcome.step == SpliceStep::CutAndJoin ? CutMs(cursorMs) : -1;
        const WavSpliceResult written = WriteJoin(files.dictation, cutMs, files.take, files.result);
        outcome.error = written.error;
        if (outcome.error.isEmpty())
            outcome.error = CheckSplicedLength(files.result, written.expectedMs);
        if (outcome.error.isEmpty()) {
            const QString replaceError = ReplaceFile(files.result, files.dictation);
            if (replaceError.isEmpty()) {
                if (!files.keepTake)
                    QFile::remove(files.take);
                return outcome;
            }
            outcome.error =
                QStringLiteral("no se pudo reemplazar el dictado %1: %2").arg(files.dictation, replaceError);
        }
        break;
    }
    }
    // The dictation is as it was; the take goes where the next take cannot replace it (unless the caller
    // looks after it).
    outcome.ok = false;
    QFile::remove(files.result);
    outcome.keptTake = files.take;
    if (!files.keepTake && IsFile(files.take)) {
        const QString kept = KeptTakeFile(files.take, now);
        if (QFile::rename(files.take, kept))
            outcome.keptTake = kept;
    }
    return outcome;
}

QString SpliceFailureMessage(const SpliceOutcome& outcome)
{
    return QStringLiteral("No se pudo añadir la última grabación al dictado: %1.\r\r"
                          "El dictado anterior se conserva sin cambios y la grabación está guardada en:\r%2")
        .arg(outcome.error, outcome.keptTake);
}

QString TakeShortfall(qint64 capturedMs, qint64 ranMs)
{
    if (capturedMs + ShortTakeToleranceMs >= ranMs)
        return {};
    if (capturedMs <= 0)
        return QStringLiteral("la grabación no captó sonido en los %1 que duró").arg(Seconds(ranMs));
    return QStringLiteral("el servidor de sonido solo entregó %1 de sonido de los %2 que duró la grabación")
        .arg(Seconds(capturedMs), Seconds(ranMs));
}

bool HoldsNoSound(const QString& wavFile)
{
    QFile file(wavFile);
    if (!file.open(QIODevice::ReadOnly))
        return true;
    const std::optional<WavInfo> info = ReadWavInfo(file);
    if (!info || !file.seek(info->dataOffset))
        return true;
    qint64 left = info->dataSize;
    while (left > 0) {
        const QByteArray block = file.read(qMin<qint64>(left, qint64(1) << 20));
        if (block.isEmpty())
            break;
        for (const char byte : block) {
            if (byte != 0)
                return false;
        }
        left -= block.size();
    }
    return true;
}

} // namespace tervio
