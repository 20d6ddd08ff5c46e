#include "TLog.h"

#include "MessageBoxes.h"
#include "SystemRoutines.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tervio {

namespace {

// Appends the whole line with one write() on an O_APPEND descriptor, so lines of another process
// writing the same file never interleave with ours. Returns false on any failure.
bool appendLine(const QString& path, const QByteArray& line)
{
    const QByteArray nativePath = QFile::encodeName(path);
    const int fd = ::open(nativePath.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = true;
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
    if (!QDir().mkpath(m_baseFolder + folder)) {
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

TLog& AppLog()
{
    static TLog log(ProgramFolder());
    return log;
}

} // namespace tervio
