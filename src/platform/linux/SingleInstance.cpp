/*
 * Lets one instance of a program run per login session by holding an exclusive flock on a file
 * named after both. The constructor only works out the path; tryAcquire() opens and locks the
 * file, and m_fd keeps the lock until it is closed.
 */
#include "SingleInstance.h"

#include "WorkFolders.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtDebug>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tervio {

SingleInstance::SingleInstance(const QString& programName) : m_path(lockPath(programName)) {}

SingleInstance::~SingleInstance()
{
    if (m_fd >= 0)
        ::close(m_fd); // releases the lock; the file stays for the next start
}

QString SingleInstance::sessionId()
{
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9_.-]"));
    QString id = qEnvironmentVariable("XDG_SESSION_ID");
    if (id.isEmpty()) {
        QFile audit(QStringLiteral("/proc/self/sessionid"));
        if (audit.open(QIODevice::ReadOnly)) {
            id = QString::fromLatin1(audit.readAll()).trimmed();
            if (id == QLatin1String("4294967295")) // no audit session
                id.clear();
        }
    }
    // The id becomes part of a file name, so "a/b" turns into "a_b".
    id.replace(unsafe, QStringLiteral("_"));
    return id.isEmpty() ? QStringLiteral("0") : id;
}

QString SingleInstance::lockPath(const QString& programName)
{
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty() || !QDir(folder).exists()) {
        // Never the shared /tmp: the user's private work folder (below the cache, without a runtime folder).
        try {
            folder = WorkFolders::privateTemp();
            // Drops the closing separator, since the return below adds its own.
            folder.chop(1);
        } catch (const WorkFolderError& error) {
            qWarning("%s", error.what());
            folder = QDir::homePath();
        }
    }
    return folder + QStringLiteral("/%1-%2.lock").arg(programName, sessionId());
}

bool SingleInstance::tryAcquire()
{
    // flock belongs to the open file, not the process: opening it a second time would collide with
    // our own lock.
    if (m_fd >= 0)
        return true;
    const QByteArray path = QFile::encodeName(m_path);
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        qWarning("Cannot open the instance lock %s: %s", path.constData(), strerror(errno));
        return true;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // close() may overwrite errno, so it is saved first.
        const int error = errno;
        ::close(fd);
        // Only this error means that another instance holds the lock.
        if (error == EWOULDBLOCK)
            return false;
        qWarning("Cannot lock %s: %s", path.constData(), strerror(error));
        return true;
    }
    m_fd = fd;
    return true;
}

} // namespace tervio
