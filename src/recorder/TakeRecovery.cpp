/*
 * Brings a take left by an interrupted recording into the study's unsent copy. WriteNote records
 * the cursor and the copy's size beforehand; JoinLeftTake later reads that note, compares the
 * size, repairs the take's header and passes the files to SpliceTake. The size is what tells a
 * pending join from a finished one, so the note must be written before anything changes the copy.
 */
#include "TakeRecovery.h"

#include "RecorderFiles.h"
#include "TakeSplicer.h"
#include "WaveDuration.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <cstdio>
#include <exception>

namespace tervio::TakeRecovery {

namespace {

// SizeOf and the note use the same value, so "no copy then" and "no copy now" compare as equal.
constexpr qint64 NoCopy = -1;

struct Note
{
    // A negative cursor stands for the end of the copy.
    qint64 cursorMs = -1;
    qint64 copyBytes = NoCopy;
};

bool ReadNote(const QString& file, Note& note)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> parts = in.readAll().trimmed().split(' ');
    // Exactly two numbers with one space between them; anything else counts as no note.
    if (parts.size() != 2)
        return false;
    bool cursorOk = false;
    bool bytesOk = false;
    note.cursorMs = parts.at(0).toLongLong(&cursorOk);
    note.copyBytes = parts.at(1).toLongLong(&bytesOk);
    return cursorOk && bytesOk;
}

qint64 SizeOf(const QString& file)
{
    const QFileInfo info(file);
    return info.isFile() ? info.size() : NoCopy;
}

} // namespace

QString NoteFile(const QString& stateFolder, const QString& server, const QString& studyId)
{
    return stateFolder + QStringLiteral("TOMA.") + ServerTag(server) + u'.' + SafeNamePart(studyId) +
           QStringLiteral(".txt");
}

bool WriteNote(const QString& noteFile, qint64 cursorMs, qint64 copyBytes)
{
    // Written under another name and renamed at the end, so a crash midway leaves no half-written
    // note under the real name. "1500 -1" means cursor at 1.5 s and no copy.
    const QString partial = noteFile + QStringLiteral(".part");
    QFile out(partial);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray text = QByteArray::number(cursorMs) + ' ' + QByteArray::number(copyBytes) + '\n';
    // Flushing here brings out a write error, such as a full disk, before the rename.
    const bool written = out.write(text) == text.size() && out.flush();
    out.close();
    return written && std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(noteFile).constData()) == 0;
}

bool RepairWavSizes(const QString& file)
{
    QFile wav(file);
    if (!wav.open(QIODevice::ReadWrite))
        return false;
    const QByteArray head = wav.read(44);
    // The recorder writes a plain 44-byte header: RIFF, WAVE, "fmt " of 16 bytes, "data".
    if (head.size() < 44 || !head.startsWith("RIFF") || head.mid(8, 8) != "WAVEfmt " || head.mid(36, 4) != "data")
        return false;
    // Bytes per sample frame, at least 1 so that the remainder below never divides by zero.
    const quint16 blockAlign = qMax<quint16>(1, qFromLittleEndian<quint16>(head.constData() + 32));
    qint64 data = wav.size() - 44;
    data -= data % blockAlign;
    // The RIFF size is a 32-bit field holding 36 + data, so data is capped to keep that sum within
    // it.
    data = qMin<qint64>(data, 0xFFFFFFFFLL - 36);
    uchar sizes[4];
    qToLittleEndian<quint32>(static_cast<quint32>(36 + data), sizes);
    // Offset 4 holds the RIFF size and offset 40 the data size. A 1047-byte file with 4-byte
    // frames has 1003 data bytes, cut to 1000, so 1036 and 1000 are written.
    if (!wav.seek(4) || wav.write(reinterpret_cast<const char*>(sizes), 4) != 4)
        return false;
    qToLittleEndian<quint32>(static_cast<quint32>(data), sizes);
    return wav.seek(40) && wav.write(reinterpret_cast<const char*>(sizes), 4) == 4;
}

Outcome JoinLeftTake(const QString& stateFolder, const QString& server, const QString& studyId, const QString& copy)
{
    Outcome outcome;
    const QString take = TakeFile(stateFolder, studyId);
    const QString noteFile = NoteFile(stateFolder, server, studyId);
    Note note;
    const bool haveNote = ReadNote(noteFile, note);
    // The order matters: the header is rewritten only once the note and the copy's size agree, so
    // a take without a note is left untouched. If the note says 500000 bytes and the copy now has
    // 620000, the take counts as already joined.
    if (!haveNote || !QFileInfo(take).isFile() || SizeOf(copy) != note.copyBytes || !RepairWavSizes(take)) {
        // Nothing left, a take of another server's study, or one the copy holds already.
        if (haveNote)
            QFile::remove(take);
        QFile::remove(noteFile);
        return outcome;
    }
    try {
        // A take that is only a header has nothing to join, so it goes together with its note.
        if (WaveDurationMs(take) == 0) {
            QFile::remove(take);
            QFile::remove(noteFile);
            return outcome;
        }
        const qint64 lengthMs = QFileInfo(copy).isFile() ? WaveDurationMs(copy) : 0;
        // A cursor equal to the length makes DecideSplice choose Append; an earlier one cuts the
        // copy there.
        const qint64 cursorMs = note.cursorMs < 0 ? lengthMs : note.cursorMs;
        // Everything beside the copy, so the result replaces it in one step.
        const SpliceFiles files{copy, take, SpliceResultFile(stateFolder, studyId)};
        const SpliceOutcome spliced = SpliceTake(files, cursorMs, lengthMs);
        // A splice can succeed with nothing to do, which does not count as joined.
        outcome.joined = spliced.ok && spliced.step != SpliceStep::Nothing;
        if (!spliced.ok)
            outcome.error = spliced.error + QStringLiteral(" (grabación guardada en ") + spliced.keptTake + u')';
    } catch (const std::exception& error) {
        // WaveDurationMs can throw on a file it cannot read; the caller gets the text as an error
        // instead of an exception.
        outcome.error = QString::fromLocal8Bit(error.what());
    }
    // The note goes after a failure too, so the next start does not try this join again.
    QFile::remove(noteFile);
    return outcome;
}

} // namespace tervio::TakeRecovery
