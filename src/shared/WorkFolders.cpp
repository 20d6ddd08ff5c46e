/*
 * Decides where the program keeps its files and makes the private folders and files among them.
 * Paths come from the environment or the home folder, pass through firstUsable and end in
 * ensurePrivateFolder, which vets the parent, moves unfit things aside, creates what is lacking
 * and checks the result through a descriptor. The program folder has its own route: programPlace
 * works out the location, then prepareProgramFolder makes it and seeds it through
 * writePrivateFile. Failures travel as WorkFolderError, with text for the user built where the
 * step failed.
 */
#include "WorkFolders.h"

#include "SystemRoutines.h"
#include "TLog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tervio::WorkFolders {

namespace {

const QString FolderName = QStringLiteral("tervio-desktop");

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

[[noreturn]] void fail(const QString& text)
{
    throw WorkFolderError(text.toStdString());
}

QString withSlash(QString folder)
{
    if (!folder.endsWith(u'/'))
        folder += u'/';
    return folder;
}

// HOME wins when it is absolute; otherwise the password database is asked for the effective user.
// The result is empty when neither knows a home, and xdgFolder passes that emptiness on.
QString homeFolder()
{
    const QString home = qEnvironmentVariable("HOME");
    if (QDir::isAbsolutePath(home))
        return home;
    const passwd* entry = ::getpwuid(::geteuid());
    return entry && entry->pw_dir ? QString::fromLocal8Bit(entry->pw_dir) : QString();
}

// An XDG base folder: the variable when it holds an absolute path (relative ones are ignored, as the
// standard says), else the default below the home folder.
QString xdgFolder(const char* variable, const QString& underHome)
{
    const QString value = qEnvironmentVariable(variable);
    if (QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    const QString home = homeFolder();
    return home.isEmpty() ? QString() : QDir::cleanPath(home + u'/' + underHome);
}

bool lstatPath(const QString& path, struct stat& info)
{
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// Makes the missing folders of `folder` (0700) and checks that the folder belongs to this user or to
// root and that nobody else may write in it: only then can nobody swap what we make inside.
void checkParent(const QString& folder)
{
    if (!QDir::isAbsolutePath(folder))
        fail(QStringLiteral("La carpeta %1 no es una ruta absoluta").arg(folder));
    const QByteArray native = QFile::encodeName(folder);
    struct stat info{};
    // stat follows links, so a parent that is a link is judged by the folder it points to.
    if (::stat(native.constData(), &info) != 0) {
        if (errno != ENOENT)
            fail(QStringLiteral("No se puede examinar %1: %2").arg(folder, systemError(errno)));
        // Recursion climbs to the nearest folder that exists, checks that one and then makes the
        // missing ones downwards. Existing folders above it are not examined.
        checkParent(QFileInfo(folder).path());
        // EEXIST is accepted because another process may make the folder in between; the stat and
        // the checks below then judge whatever is there.
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            fail(QStringLiteral("No se pudo crear %1: %2").arg(folder, systemError(errno)));
        if (::stat(native.constData(), &info) != 0)
            fail(QStringLiteral("No se puede examinar %1: %2").arg(folder, systemError(errno)));
    }
    if (!S_ISDIR(info.st_mode))
        fail(QStringLiteral("%1 no es una carpeta").arg(folder));
    if (info.st_uid != ::geteuid() && info.st_uid != 0)
        fail(QStringLiteral("La carpeta %1 pertenece a otro usuario").arg(folder));
    // The sticky bit makes no difference: a folder with mode 01777 still has the bits 022 set and
    // is refused as a parent.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        fail(QStringLiteral("Otros usuarios pueden escribir en la carpeta %1").arg(folder));
}

// What stands at `path` is not a private folder of ours: a link is removed (never followed), anything
// else is renamed aside, so that nothing of it is used and nothing of the user's is deleted.
void moveAside(const QString& path, const struct stat& info)
{
    const QByteArray native = QFile::encodeName(path);
    if (S_ISLNK(info.st_mode)) {
        if (::unlink(native.constData()) != 0)
            fail(QStringLiteral("No se pudo quitar el enlace %1: %2").arg(path, systemError(errno)));
        AppLog().Write(QStringLiteral("Carpeta de trabajo: había un enlace en %1; se quitó").arg(path));
        return;
    }
    // The new name stays in the same parent, so the rename moves the entry without copying its
    // contents.
    const QString aside = path + QStringLiteral(".apartada-") +
                          QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    if (::rename(native.constData(), QFile::encodeName(aside).constData()) != 0)
        fail(QStringLiteral("No se pudo apartar %1: %2").arg(path, systemError(errno)));
    AppLog().Write(QStringLiteral("Carpeta de trabajo: %1 no era una carpeta privada del usuario; se apartó como %2")
                       .arg(path, aside));
}

// The mask 077 covers every right of group and others: 0700 passes, while 0750 leaves 050 and
// fails.
bool ownPrivate(const struct stat& info)
{
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

// Candidates are tried in order of preference. Empty ones are skipped and a failure only moves on
// to the next, so the reasons gathered reach the user only when no candidate works. No reasons at
// all means that every candidate was empty.
QString firstUsable(const QStringList& candidates, const QString& what)
{
    QStringList problems;
    for (const QString& candidate : candidates) {
        if (candidate.isEmpty())
            continue;
        try {
            return ensurePrivateFolder(candidate);
        } catch (const WorkFolderError& error) {
            problems << QString::fromLocal8Bit(error.what());
        }
    }
    if (problems.isEmpty())
        problems << QStringLiteral("no se conoce la carpeta personal del usuario");
    fail(QStringLiteral("No se pudo preparar la carpeta privada para %1: %2").arg(what, problems.join(QStringLiteral("; "))));
}

} // namespace

ProgramPlace programPlace(const QString& tervioHome, const QString& executableFolder, const QString& dataHome)
{
    ProgramPlace place;
    const QString executable = withSlash(QDir::cleanPath(executableFolder));
    // cleanPath resolves the ".." parts as text: "/usr/bin/" with "../share/x" gives
    // "/usr/share/x". The folder need not exist for that; isDir then tells an installed program
    // from a build.
    const QString shared = withSlash(QDir::cleanPath(executable + QStringLiteral(TERVIO_BIN_TO_DATA)));
    const bool installed = QFileInfo(shared).isDir();
    if (installed) {
        place.defaults = shared;
        place.policyFile = QDir::cleanPath(executable + QStringLiteral(TERVIO_BIN_TO_POLICY));
    }
    // A folder named by the caller replaces only the location. Defaults and policy stay as set
    // above, so an installed program still seeds that folder, but perUser stays false and its
    // permissions are left alone.
    if (!tervioHome.isEmpty())
        place.folder = withSlash(QDir(tervioHome).absolutePath());
    else if (installed && QDir::isAbsolutePath(dataHome)) {
        place.folder = withSlash(QDir::cleanPath(dataHome) + u'/' + FolderName);
        place.perUser = true;
    } else
        place.folder = executable;
    return place;
}

ProgramPlace programPlace()
{
    // applicationDirPath needs an application object. Before there is one, the link to the running
    // executable is resolved and its last part dropped: "/usr/bin/x" gives "/usr/bin".
    const QString executable =
        QCoreApplication::instance()
            ? QCoreApplication::applicationDirPath()
            : QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(u'/', 0, -2);
    return programPlace(qEnvironmentVariable("TERVIO_HOME"), executable,
                        xdgFolder("XDG_DATA_HOME", QStringLiteral(".local/share")));
}

void prepareProgramFolder(const ProgramPlace& place)
{
    if (place.perUser)
        ensurePrivateFolder(place.folder);
    else if (!QDir().mkpath(place.folder))
        fail(QStringLiteral("No se pudo crear la carpeta %1").arg(place.folder));
    if (place.defaults.isEmpty())
        return;
    // Files the user (or an older version) already has are theirs: only missing ones are copied.
    const QStringList shipped = QDir(place.defaults).entryList(QDir::Files | QDir::Readable);
    for (const QString& name : shipped) {
        const QString target = place.folder + name;
        struct stat info{};
        // lstat also sees a link whose target is gone, so such a link counts as present and is
        // left in place.
        if (lstatPath(target, info))
            continue;
        QFile source(place.defaults + name);
        if (!source.open(QIODevice::ReadOnly))
            fail(QStringLiteral("No se pudo leer %1: %2").arg(source.fileName(), source.errorString()));
        writePrivateFile(target, source.readAll());
    }
}

QString programFolder()
{
    return ProgramFolder();
}

QString programWork()
{
    return ProgramFolder() + QStringLiteral("tmp/");
}

// Each call runs the full folder check and may create the folder, so it can throw; the office
// paths below inherit that.
QString privateTemp()
{
    // XDG_RUNTIME_DIR has no default: without it (or when it is unfit), the user's cache.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString cache = xdgFolder("XDG_CACHE_HOME", QStringLiteral(".cache"));
    return firstUsable({QDir::isAbsolutePath(runtime) ? QDir::cleanPath(runtime) + u'/' + FolderName : QString(),
                        cache.isEmpty() ? QString() : cache + u'/' + FolderName},
                       QStringLiteral("los archivos de trabajo"));
}

// There is a single candidate: when the state folder cannot be used this throws, rather than
// falling back to a place that may not outlast a reboot.
QString unsentState()
{
    const QString state = xdgFolder("XDG_STATE_HOME", QStringLiteral(".local/state"));
    return firstUsable({state.isEmpty() ? QString() : state + u'/' + FolderName},
                       QStringLiteral("los dictados sin enviar"));
}

QString officeProfilePrefix()
{
    return QStringLiteral("office-");
}

// Only the enclosing private folder is made here, not the profile itself. A pid of 4321 gives a
// path ending in "office-4321/".
QString officeProfile(qint64 pid)
{
    return privateTemp() + officeProfilePrefix() + QString::number(pid) + u'/';
}

QString officeBootstrapFile()
{
    return privateTemp() + QStringLiteral("office-bridge.ini");
}

QString officeExtensionsCache()
{
    return privateTemp() + QStringLiteral("office-extensions");
}

// The parent comes first: while others could write there, they could swap the folder after any
// check made on it. What stands at the path is then kept, closed or moved aside, a folder is made
// if none is left, and the outcome is verified before the path is returned.
QString ensurePrivateFolder(const QString& folder)
{
    const QString path = QDir::cleanPath(folder);
    checkParent(QFileInfo(path).path());
    const QByteArray native = QFile::encodeName(path);

    struct stat info{};
    if (lstatPath(path, info)) {
        const bool ours = S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
        // Mode 0755 is kept and closed to 0700, but 0775 goes aside with its contents, since
        // members of the group may have put files in it.
        if (ours && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
            // Readable by others, but nobody else could put anything in it: closing it keeps its files.
            if ((info.st_mode & 0777) != 0700 && ::chmod(native.constData(), 0700) != 0)
                fail(QStringLiteral("No se pudieron corregir los permisos de %1: %2").arg(path, systemError(errno)));
        } else {
            moveAside(path, info);
        }
    } else if (errno != ENOENT) {
        fail(QStringLiteral("No se puede examinar %1: %2").arg(path, systemError(errno)));
    }
    // This second look fails both when nothing was there and when the old entry was just moved
    // aside. Unlike in checkParent, an EEXIST from mkdir is an error here, because something else
    // took the name in the meantime.
    if (!lstatPath(path, info)) {
        if (::mkdir(native.constData(), 0700) != 0)
            fail(QStringLiteral("No se pudo crear la carpeta %1: %2").arg(path, systemError(errno)));
        // The umask may have taken more than we asked: 0700 exactly.
        if (::chmod(native.constData(), 0700) != 0)
            fail(QStringLiteral("No se pudieron poner los permisos de %1: %2").arg(path, systemError(errno)));
    }

    // What is there now is checked without following a link.
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        fail(QStringLiteral("No se puede abrir la carpeta %1: %2").arg(path, systemError(errno)));
    // fstat examines the folder that was opened, so a change of the name after the open cannot
    // alter what is being judged.
    const int statResult = ::fstat(fd, &info);
    ::close(fd);
    if (statResult != 0 || !ownPrivate(info))
        fail(QStringLiteral("La carpeta %1 no es privada del usuario").arg(path));
    return withSlash(path);
}

// A query that changes nothing and does not throw; a missing folder gives false. It is looser than
// ownPrivate: 0755 passes here, because only writing by others counts.
bool isPrivateFolder(const QString& folder)
{
    struct stat info{};
    return lstatPath(QDir::cleanPath(folder), info) && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

void writePrivateFile(const QString& file, const QByteArray& data)
{
    // The temporary file sits beside the target, as rename cannot cross file systems: "/a/b.ini"
    // starts as "/a/.b.ini." plus six characters. mkstemp writes the chosen characters into this
    // buffer, which is why the rename and the unlink below use it as the real name.
    QByteArray pattern = QFile::encodeName(QFileInfo(file).path() + QStringLiteral("/.") +
                                           QFileInfo(file).fileName() + QStringLiteral(".XXXXXX"));
    // mkstemp makes a new file, 0600, never through a link.
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        fail(QStringLiteral("No se pudo crear %1: %2").arg(file, systemError(errno)));
    int error = 0;
    qsizetype done = 0;
    while (error == 0 && done < data.size()) {
        // write may accept fewer bytes than offered, so each round goes on from what has been
        // stored so far.
        const ssize_t n = ::write(fd, data.constData() + done, static_cast<size_t>(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // A return of zero is turned into EIO; otherwise the loop would go on without progress.
        if (n <= 0)
            error = n < 0 ? errno : EIO;
        else
            done += n;
    }
    // close can report a late write error, which must stop the rename. An earlier error is kept,
    // since it is the cause to show.
    if (::close(fd) != 0 && error == 0 && errno != EINTR)
        error = errno;
    // Until this rename the target keeps its old content, so a failed write never leaves it half
    // written.
    if (error == 0 && ::rename(pattern.constData(), QFile::encodeName(file).constData()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(pattern.constData());
        fail(QStringLiteral("No se pudo escribir %1: %2").arg(file, systemError(error)));
    }
}

} // namespace tervio::WorkFolders
