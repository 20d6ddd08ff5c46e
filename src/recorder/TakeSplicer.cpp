#include "TakeSplicer.h"

#include "RecorderFiles.h"
#include "SystemRoutines.h"
#include "WaveDuration.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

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

struct SpliceError : std::runtime_error
{
    explicit SpliceError(const QString& text) : std::runtime_error(text.toStdString()) {}
};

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

QString CutText(qint64 cursorMs)
{
    const qint64 hundredths = CutMs(cursorMs) / 10;
    return QStringLiteral("%1.%2").arg(hundredths / 100).arg(hundredths % 100, 2, 10, QLatin1Char('0'));
}

QStringList SoxTrimArguments(const QString& dictation, const QString& head, const QString& cut)
{
    return {dictation, head, QStringLiteral("trim"), QStringLiteral("0"), cut};
}

QStringList SoxJoinArguments(const QString& first, const QString& second, const QString& output)
{
    return {first, second, output};
}

QString SoxProgram()
{
    const QString own = ProgramFolder() + QStringLiteral("sox/sox");
    const QFileInfo info(own);
    if (info.isFile() && info.isExecutable())
        return own;
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("sox"));
    return onPath.isEmpty() ? own : onPath;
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

TakeSplicer::TakeSplicer(Runner runner, QString sox) : m_runner(std::move(runner)), m_sox(std::move(sox))
{
    if (!m_runner) {
        m_runner = [](const QString& program, const QStringList& arguments, const QString& folder) {
            return ShellExecuteAndWait(program, arguments, folder);
        };
    }
}

QString TakeSplicer::runSox(const QStringList& arguments, const QString& folder) const
{
    const QString program = m_sox.isEmpty() ? SoxProgram() : m_sox;
    const int code = m_runner(program, arguments, folder);
    if (code == -1)
        return QStringLiteral("no se pudo ejecutar el programa de sonido %1").arg(program);
    if (code != 0)
        return QStringLiteral("el programa de sonido sox terminó con el código %1").arg(code);
    return {};
}

SpliceOutcome TakeSplicer::splice(const SpliceFiles& files, qint64 cursorMs, qint64 lengthMs,
                                  const QDateTime& now) const
{
    SpliceOutcome outcome;
    outcome.step = DecideSplice(IsFile(files.take), IsFile(files.dictation), cursorMs, lengthMs);
    try {
        switch (outcome.step) {
        case SpliceStep::Nothing:
            return outcome;
        case SpliceStep::TakeBecomesDictation:
            if (files.keepTake ? !ReplaceWithLinkOrCopy(files.take, files.dictation)
                               : !QFile::rename(files.take, files.dictation))
                throw SpliceError(
                    QStringLiteral("no se pudo convertir la grabación en el dictado %1").arg(files.dictation));
            return outcome;
        case SpliceStep::Append:
        case SpliceStep::CutAndJoin:
            break;
        }
        // Leftovers of an interrupted splice must not pass for this one's output.
        QFile::remove(files.head);
        QFile::remove(files.result);
        const qint64 takeMs = WaveDurationMs(files.take);
        const qint64 dictationMs = WaveDurationMs(files.dictation);
        QString first = files.dictation;
        qint64 firstMs = dictationMs;
        if (outcome.step == SpliceStep::CutAndJoin) {
            const QString error =
                runSox(SoxTrimArguments(files.dictation, files.head, CutText(cursorMs)), files.workDir);
            if (!error.isEmpty())
                throw SpliceError(error);
            // sox trims past the end without complaint: the length tells whether the cut is right.
            const qint64 headMs = WaveDurationMs(files.head);
            const qint64 expected = qMin(CutMs(cursorMs), dictationMs);
            if (qAbs(headMs - expected) > SpliceToleranceMs)
                throw SpliceError(QStringLiteral("el corte del dictado dura %1 en lugar de %2")
                                      .arg(Seconds(headMs), Seconds(expected)));
            first = files.head;
            firstMs = headMs;
        }
        const QString error = runSox(SoxJoinArguments(first, files.take, files.result), files.workDir);
        if (!error.isEmpty())
            throw SpliceError(error);
        const qint64 resultMs = WaveDurationMs(files.result);
        if (qAbs(resultMs - (firstMs + takeMs)) > SpliceToleranceMs)
            throw SpliceError(QStringLiteral("el dictado unido dura %1 en lugar de %2")
                                  .arg(Seconds(resultMs), Seconds(firstMs + takeMs)));
        const QString replaceError = ReplaceFile(files.result, files.dictation);
        if (!replaceError.isEmpty())
            throw SpliceError(
                QStringLiteral("no se pudo reemplazar el dictado %1: %2").arg(files.dictation, replaceError));
        QFile::remove(files.head);
        if (!files.keepTake)
            QFile::remove(files.take);
        return outcome;
    } catch (const std::exception& error) {
        outcome.ok = false;
        outcome.error = QString::fromLocal8Bit(error.what());
    }
    // The dictation is as it was; the take goes where the next take cannot replace it (unless the caller
    // looks after it).
    QFile::remove(files.head);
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

} // namespace tervio
