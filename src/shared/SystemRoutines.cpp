/*
 * Gathers small services that depend on the machine or the process: folders, the user name,
 * embedded resources, the office program and text for URLs and file names. The folder functions
 * pass straight through to WorkFolders. Failures to read the user name or copy a resource are
 * thrown as std::runtime_error, whereas a missing office program is an ordinary result, an empty
 * path, on which IsWordInstalled() relies.
 */
#include "SystemRoutines.h"

#include "WorkFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <stdexcept>
#include <unistd.h>

// The resources live in a static library: naming their initialiser here makes the linker keep them
// in every program that uses these routines. Must be outside any namespace.
static void initTervioResources()
{
    Q_INIT_RESOURCE(resources);
}

namespace tervio {

namespace {

bool isProgram(const QString& path)
{
    const QFileInfo info(path);
    // Folders usually carry the execute permission too, hence the test for a file.
    return info.isFile() && info.isExecutable();
}

} // namespace

QString ProgramFolder()
{
    return WorkFolders::programPlace().folder;
}

QString GetTempDirectory()
{
    return WorkFolders::privateTemp();
}

QString GetWindowsUserName()
{
    // getpwuid() returns null both on failure and for an unknown id, so errno is cleared first; if
    // it is still 0 afterwards, the message names the id instead.
    errno = 0;
    const uid_t uid = ::geteuid();
    const passwd* entry = ::getpwuid(uid);
    if (!entry || !entry->pw_name) {
        // Saved at once, before building the message can change errno.
        const int error = errno;
        const std::string reason =
            error != 0 ? std::strerror(error) : "no user account with id " + std::to_string(uid);
        throw std::runtime_error("Cannot read the user name: " + reason);
    }
    return QString::fromLocal8Bit(entry->pw_name);
}

QString ResourceToFile(const QString& name, const QString& file)
{
    initTervioResources();
    const QString folder = QStringLiteral(":/resources/");
    QString found;
    // Qt's resource paths are case-sensitive, so the tree is searched instead of opening the name
    // directly. The name is compared with the whole path below the folder, subfolders included,
    // and the first match wins.
    for (QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        if (path.mid(folder.size()).compare(name, Qt::CaseInsensitive) == 0) {
            found = path;
            break;
        }
    }
    if (found.isEmpty())
        throw std::runtime_error("Resource " + name.toStdString() + " not found");

    QFile source(found);
    if (!source.open(QIODevice::ReadOnly))
        throw std::runtime_error("Resource " + name.toStdString() + " cannot be read");
    const QByteArray data = source.readAll();

    QFile target(file);
    if (!target.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("Cannot create file \"" + file.toStdString() + "\". " +
                                 target.errorString().toStdString());
    // QFile buffers its writes, so a full disk may show up only at the flush.
    if (target.write(data) != data.size() || !target.flush()) {
        // Copied before close(), which clears the error text.
        const std::string reason = target.errorString().toStdString();
        target.close();
        throw std::runtime_error("Cannot write file \"" + file.toStdString() + "\". " + reason);
    }
    target.close();
    // Closing can fail as well, and such a file must not be reported as written.
    if (target.error() != QFileDevice::NoError)
        throw std::runtime_error("Cannot write file \"" + file.toStdString() + "\". " +
                                 target.errorString().toStdString());
    return file;
}

QString OfficeProgramPath()
{
    // The override is authoritative, also when it names nothing: tests use it to hide the office.
    if (qEnvironmentVariableIsSet("TERVIO_OFFICE_PROGRAM")) {
        const QString program = qEnvironmentVariable("TERVIO_OFFICE_PROGRAM");
        return isProgram(program) ? program : QString();
    }
    for (const QString& candidate :
         {QStringLiteral("/usr/lib/libreoffice/program/soffice.bin"), QStringLiteral("/usr/bin/soffice")}) {
        if (isProgram(candidate))
            return candidate;
    }
    return QStandardPaths::findExecutable(QStringLiteral("soffice"));
}

bool IsWordInstalled()
{
    return !OfficeProgramPath().isEmpty();
}

QString AntiCacheValue()
{
    // '.' always: the value goes into a URL, whatever the user's decimal separator.
    return QString::number(QRandomGenerator::global()->generateDouble(), 'g', 15);
}

QString SafeFileNamePart(QString text)
{
    for (QChar& c : text) {
        // One character replaces one, so the length stays the same, but different inputs can meet:
        // "a/b" and "a\b" both become "a_b".
        if (c == u'/' || c == u'\\' || c.category() == QChar::Other_Control)
            c = u'_';
    }
    return text;
}

} // namespace tervio
