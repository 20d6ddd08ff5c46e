#include "TLog.h"

#include "IniFile.h"
#include "MessageBoxes.h"
#include "SystemRoutines.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringEncoder>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tervio {

namespace {

// Appends the whole line with one write() on an O_APPEND descriptor, so lines of another process
// writing the same file never interleave with ours. Returns false on any failure.
bool appendLine(const QString& path, const QByteArray& line)
{
    const QByteArray nativePath = QFile::encodeName(path);
    const int fd = ::open(nativePath.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    // A file of an older version may be readable by others: the log is the user's alone.
    struct stat info{};
    bool ok = ::fstat(fd, &info) == 0 && ((info.st_mode & 0777) == 0600 || ::fchmod(fd, 0600) == 0);
    qsizetype done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.constData() + done, static_cast<size_t>(line.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += n;
    }
    if (::close(fd) != 0 && errno != EINTR)
        ok = false;
    return ok;
}

// Makes `folder` and its missing parents from `base` on, each 0700; folders of an older version with
// wider modes are closed. False when a folder cannot be made.
bool makePrivateFolders(const QString& base, const QString& relative)
{
    QString path = base;
    for (const QString& part : relative.split(u'/', Qt::SkipEmptyParts)) {
        path += part + u'/';
        const QByteArray native = QFile::encodeName(path);
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            return false;
        struct stat info{};
        if (::stat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
            return false;
        if ((info.st_mode & 0777) != 0700 && info.st_uid == ::geteuid())
            ::chmod(native.constData(), 0700);
    }
    return true;
}

} // namespace

TLog::TLog(QString baseFolder, Clock clock) : m_baseFolder(std::move(baseFolder)), m_clock(std::move(clock))
{
    if (!m_baseFolder.isEmpty() && !m_baseFolder.endsWith(u'/'))
        m_baseFolder += u'/';
}

QString TLog::folderFor(const QDateTime& t)
{
    return t.toString(QStringLiteral("'log/'yyyy'/'MM'/'"));
}

QString TLog::fileNameFor(const QDateTime& t)
{
    return t.toString(QStringLiteral("'log'yyyy'_'MM'_'dd'.txt'"));
}

void TLog::Write(const QString& text)
{
    if (m_disabled)
        return;
    const QDateTime lineTime = m_clock();

    const QString folder = folderFor(lineTime);
    if ((!m_baseFolder.isEmpty() && !QDir().mkpath(m_baseFolder)) || !makePrivateFolders(m_baseFolder, folder)) {
        // Disabled before the box: events that run while it is open must not show it again.
        m_disabled = true;
        MessageBoxes::showMessage(QStringLiteral("Could not create Path ") + folder);
        return;
    }

    const QString path = m_baseFolder + folder + fileNameFor(lineTime);
    const QString line = lineTime.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" -> ") + text +
                         QStringLiteral("\r\n");
    QStringEncoder encoder(QStringEncoder::System);
    if (!appendLine(path, encoder.encode(line))) {
        m_disabled = true;
        MessageBoxes::showMessage(QStringLiteral("Could not write to file ") + path);
    }
}

int TLog::RemoveOldLogs(int days)
{
    if (days <= 0)
        return 0;
    const QDate oldestKept = m_clock().date().addDays(-days + 1);
    static const QRegularExpression name(QStringLiteral("^log(\\d{4})_(\\d{2})_(\\d{2})\\.txt$"));
    int removed = 0;
    QDir logs(m_baseFolder + QStringLiteral("log"));
    for (const QString& year : logs.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
        QDir yearFolder(logs.filePath(year));
        for (const QString& month : yearFolder.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
            QDir monthFolder(yearFolder.filePath(month));
            for (const QString& file : monthFolder.entryList(QDir::Files | QDir::NoSymLinks)) {
                const QRegularExpressionMatch m = name.match(file);
                if (!m.hasMatch())
                    continue; // not ours: kept
                const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
                if (date.isValid() && date < oldestKept && monthFolder.remove(file))
                    ++removed;
            }
            yearFolder.rmdir(month); // only when empty
        }
        logs.rmdir(year);
    }
    return removed;
}

int TLog::KeptDays(const QString& baseFolder)
{
    return IniFile(baseFolder + QStringLiteral("log.ini"))
        .readInteger(QStringLiteral("Registro"), QStringLiteral("DiasConservados"), DefaultKeptDays);
}

TLog& AppLog()
{
    static TLog log(ProgramFolder());
    return log;
}

} // namespace tervio
