#pragma once

#include <QString>
#include <QStringList>

namespace tervio {

// The program's folder: logs, INI files and the tmp/ work folder live here (WorkFolders::programPlace:
// the executable's folder for a build, a per-user folder when installed, TERVIO_HOME over both). Always
// ends with '/'.
QString ProgramFolder();

// The user's private temporary folder with its trailing '/' (WorkFolders::privateTemp()); throws
// WorkFolderError when no private folder can be made.
QString GetTempDirectory();
// The login name of the user running the program; throws std::runtime_error when it cannot be read.
QString GetWindowsUserName();
// Writes the embedded resource `name` (matched without regard to case, from :/resources/) to `file`
// and returns `file`; throws std::runtime_error for a missing resource or an unwritable file.
QString ResourceToFile(const QString& name, const QString& file);
// True when the office program (LibreOffice's soffice) is found: TERVIO_OFFICE_PROGRAM when set (also
// when it names nothing: then none is found), else the standard install paths, else the PATH.
bool IsWordInstalled();
// The office program's path, empty when none is found.
QString OfficeProgramPath();
// A random fraction between 0 and 1 as decimal text (up to 15 significant digits, always '.') against
// caches.
QString AntiCacheValue();

// A file name part made from outside values: "/", "\\" and control characters become "_", so the name stays in
// its folder.
QString SafeFileNamePart(QString text);

} // namespace tervio
