#pragma once

#include <QString>
#include <QStringList>
#include <chrono>

namespace tervio::KeptReports {

// Reports the login session's end found unsaved are not lost with it: a copy of each is written into
// `folder` (the kept reports folder of the state folder), named after its exam and the time, and the next
// start tells the user where they are.

// The kept reports folder, made private when missing. Throws WorkFolderError.
QString folder();

// A copy of every open editor's report the server does not hold as it stands, all within `limit` (the
// session is going: an office that does not answer in time is ended). Returns the files written; a copy
// that fails is logged and the others still written.
QStringList keepUnsaved(const QString& folder, std::chrono::milliseconds limit);

// The kept copies the user was not told about yet, oldest first; from now on they count as told.
QStringList takeNew(const QString& folder);

// The box that tells the user about `files` in `folder`.
QString notice(const QString& folder, const QStringList& files);

} // namespace tervio::KeptReports
