#pragma once

#include <QString>

namespace tervio {

// Names of the recorder's work files. Every one lies directly in the temporary folder: a server address,
// table or study identifier that becomes part of a name has each "\", "/" and ":" replaced by "_", so
// nothing the server sends can point a name elsewhere. Values sent to the server are not changed.

// `text` with "\", "/" and ":" replaced by "_".
QString SafeNamePart(const QString& text);
// The server address as it appears in file names: "http://ris.example:8080/app/" -> "http___ris.example_8080_app_".
QString ServerTag(const QString& server);
// A study's dictation: tempDir + ServerTag + "." + id + ".wav" (tempDir ends with "/").
QString DictationFile(const QString& tempDir, const QString& server, const QString& studyId);
// The same name with ".mp3": where a stored dictation is downloaded before its conversion.
QString DownloadedDictationFile(const QString& tempDir, const QString& server, const QString& studyId);
// One take while it is recorded: stateDir + "tmp" + id + ".wav" (kept over a reboot).
QString TakeFile(const QString& stateDir, const QString& studyId);

// Makes `target` a hard link of `source` (a copy where a link cannot be made), replacing it in one step:
// whoever looks finds the old file or the new one, never a partial one. False when neither worked.
bool ReplaceWithLinkOrCopy(const QString& source, const QString& target);

} // namespace tervio
