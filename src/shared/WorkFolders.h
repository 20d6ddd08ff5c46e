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
//   program folder   INI files, log/, tmp/ (templates and the blank document): see programPlace()
//   privateTemp()    $XDG_RUNTIME_DIR/tervio-desktop/ (else $XDG_CACHE_HOME/tervio-desktop/): downloads,
//                    dictations being edited, upload files, the office's profile; gone at logout
//   unsentState()    $XDG_STATE_HOME/tervio-desktop/: unsent dictations and takes being recorded; kept
//                    over a reboot
//
// The private folders are 0700 and checked at each call: a symlink, a file, a folder of another user
// or one that others may write in, found in their place, is moved aside and a new folder is made.
namespace WorkFolders {

// Where the program folder is and what fills it at the start.
struct ProgramPlace
{
    QString folder;        // ends with '/'
    QString defaults;      // shipped files that seed the folder, ends with '/'; empty for a build
    bool perUser = false;  // the per-user folder of an installed program: made 0700 at the start
    QString policyFile;    // the administrator's servidores.ini; empty for a build
};

// The rule, written once:
// - installed (the program's shared data folder stands beside the executable where the install layout
//   puts it, <bin>/../share/tervio-desktop for /usr): `dataHome`/tervio-desktop, seeded from that
//   shared folder, with the administrator's policy in <sysconfdir>/tervio-desktop;
// - otherwise (a build folder) the executable's folder, as before;
// - `tervioHome`, when not empty, names the folder in both cases.
// `dataHome` is $XDG_DATA_HOME or its default; empty when there is no home folder at all, in which case
// the executable's folder stands in (not writable when installed: the start says so).
ProgramPlace programPlace(const QString& tervioHome, const QString& executableFolder, const QString& dataHome);
// The rule applied to this process's environment and executable.
ProgramPlace programPlace();

// Makes the program folder (0700 when per-user) and copies in the shipped defaults it lacks, each file
// 0600. Throws WorkFolderError saying which folder and why when the folder cannot be made.
void prepareProgramFolder(const ProgramPlace& place = programPlace());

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
