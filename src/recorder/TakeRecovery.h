#pragma once

#include <QString>

namespace tervio {

// A take survives the program or the machine dying: before the device starts, a note beside the take
// says where the take goes (the cursor) and what the study's unsent copy looked like then (its size).
// The next recorder for that study joins a take left behind to the unsent copy, as the splice would have
// done, unless the copy shows the splice had already happened; the take is then offered with the copy.
namespace TakeRecovery {

// stateFolder + "TOMA." + ServerTag + "." + study + ".txt".
QString NoteFile(const QString& stateFolder, const QString& server, const QString& studyId);
// Writes the note in one step: the cursor in milliseconds and the copy's size (-1: no copy).
bool WriteNote(const QString& noteFile, qint64 cursorMs, qint64 copyBytes);

// Gives a WAV file whose recording never ended (sizes in its header still 0) the sizes its length
// says, whole sample frames only. False when the file holds no WAV header.
bool RepairWavSizes(const QString& file);

struct Outcome
{
    bool joined = false; // the take is in the copy now
    QString error;       // the take could not be joined: it is kept under a name of its own
};

// Joins the take of `studyId` left in `stateFolder` (with its note) to `copy`, then removes both. A take
// the copy already holds is removed; one without a note (it may be another server's study) is left alone.
Outcome JoinLeftTake(const QString& stateFolder, const QString& server, const QString& studyId, const QString& copy);

} // namespace TakeRecovery
} // namespace tervio
