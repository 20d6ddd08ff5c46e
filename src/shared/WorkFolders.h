#pragma once

#include <QByteArray>
#include <QString>

#include <stdexcept>
#include <sys/types.h>

namespace tervio {

// No private folder could be made or a private file could not be written; the text says which and why.
class WorkFolderError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The one place that says where the program's files go. Folders end with '/'.
//
//   program folder   INI files, log/, tmp/ (templates and the blank document)
//   privateTemp()    $XDG_RUNTIME_DIR/tervio-desktop/ (else $XDG_CACHE_HOME/tervio-desktop/): downloads,
//                    dictations being edited, upload files, the office's profile; gone at logout
//   unsentState()    $XDG_STATE_HOME/tervio-desktop/: unsent dictations and takes being recorded; kept
//                    over a reboot
//
// The private folders are 0700 and checked at each call: a symlink, a file, a folder of another user
// or one that others may write in, found in their place, is moved aside and a new folder is made.
namespace WorkFolders {

QString programFolder();
// The program folder's tmp/.
QString programWork();
QString privateTemp();
QString unsentState();

// The office's profile for the process `pid`, the bootstrap file of our side of the office bridge
// and the cache of the office's extension registration, all in privateTemp().
QString officeProfile(qint64 pid);
QString officeProfilePrefix();
QString officeBootstrapFile();
QString officeExtensionsCache();

// Makes `folder` (absolute) a folder that only this user may enter, as described above, and returns it
// with its trailing '/'. Its parent must belong to this user (or root) and be writable by nobody else;
// missing parents are made 0700. Throws WorkFolderError.
QString ensurePrivateFolder(const QString& folder);
// True when `folder` is a real folder (not a symlink) of this user that nobody else may write in.
bool isPrivateFolder(const QString& folder);

// Writes `data` to `file` through a new 0600 file renamed over it, so a link or file planted at that
// name is replaced, never followed. Throws WorkFolderError when any step fails.
void writePrivateFile(const QString& file, const QByteArray& data);

} // namespace WorkFolders

} // namespace tervio
