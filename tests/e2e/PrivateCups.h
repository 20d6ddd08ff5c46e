#pragma once

// A print server of the test's own: cupsd on a Unix socket in a temporary folder with one queue,
// "tervio-test", a PDF printer whose device is a file. Clients (the office included) reach it through
// CUPS_SERVER, which start() sets in this process's environment. Nothing of the machine's own printing is
// touched.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>
#include <sys/stat.h>

namespace tervio::test {

class PrivateCups
{
public:
    ~PrivateCups() { stop(); }

    // False (with why()) when cupsd or lpadmin is missing or the server does not come up.
    bool start()
    {
        const QString cupsd = QStandardPaths::findExecutable(QStringLiteral("cupsd"), {QStringLiteral("/usr/sbin")});
        const QString lpadmin =
            QStandardPaths::findExecutable(QStringLiteral("lpadmin"), {QStringLiteral("/usr/sbin")});
        if (cupsd.isEmpty() || lpadmin.isEmpty())
            return fail(QStringLiteral("cupsd/lpadmin not installed"));
        if (!m_dir.isValid())
            return fail(QStringLiteral("no temporary folder"));
        const QString root = m_dir.path();
        for (const char* sub : {"spool", "tmp", "cache", "state", "log", "ppd"})
            QDir(root).mkpath(QString::fromLatin1(sub));
        // The filters run as the printing user: they must reach the work folders and the output file.
        for (const char* sub : {"", "/spool", "/tmp", "/cache"})
            ::chmod((root + QString::fromLatin1(sub)).toLocal8Bit().constData(), 01777);
        m_socket = root + QStringLiteral("/cups.sock");
        write(root + QStringLiteral("/cupsd.conf"),
              QStringLiteral("Listen %1\nLogLevel warn\nWebInterface No\nBrowsing No\n"
                             "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                             "<Location /admin>\n  Order allow,deny\n  Allow all\n</Location>\n"
                             "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n")
                  .arg(m_socket));
        write(root + QStringLiteral("/cups-files.conf"),
              QStringLiteral("ServerRoot %1\nRequestRoot %1/spool\nTempDir %1/tmp\nCacheDir %1/cache\n"
                             "StateDir %1/state\nErrorLog %1/log/error_log\nAccessLog %1/log/access_log\n"
                             "PageLog %1/log/page_log\nFileDevice Yes\n")
                  .arg(root));
        m_server.setProgram(cupsd);
        m_server.setArguments({QStringLiteral("-f"), QStringLiteral("-c"), root + QStringLiteral("/cupsd.conf"),
                               QStringLiteral("-s"), root + QStringLiteral("/cups-files.conf")});
        m_server.setProcessChannelMode(QProcess::MergedChannels);
        // A test program that ends without its destructors (an abort, a sanitizer stop, a timeout's kill)
        // takes the print server with it.
        m_server.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_server.start();
        if (!m_server.waitForStarted(5000))
            return fail(QStringLiteral("cupsd did not start"));
        qputenv("CUPS_SERVER", m_socket.toLocal8Bit());
        for (int i = 0; i < 100 && !QFile::exists(m_socket); ++i)
            QThread::msleep(50);
        if (!QFile::exists(m_socket))
            return fail(QStringLiteral("cupsd did not listen: ") + QString::fromLocal8Bit(m_server.readAll()));
        // The output folder is the printing user's to write: cupsd makes its own root folder its own.
        QDir(root).mkpath(QStringLiteral("out"));
        ::chmod((root + QStringLiteral("/out")).toLocal8Bit().constData(), 01777);
        const int added =
            QProcess::execute(lpadmin, {QStringLiteral("-p"), queue(), QStringLiteral("-E"), QStringLiteral("-v"),
                                        QStringLiteral("file://") + outputFile(), QStringLiteral("-m"),
                                        QStringLiteral("lsb/usr/cupsfilters/Generic-PDF_Printer-PDF.ppd")});
        if (added != 0 || QProcess::execute(lpadmin, {QStringLiteral("-d"), queue()}) != 0)
            return fail(QStringLiteral("lpadmin could not add the queue"));
        return true;
    }

    void stop()
    {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            if (!m_server.waitForFinished(5000))
                m_server.kill();
            m_server.waitForFinished(2000);
        }
    }

    static QString queue() { return QStringLiteral("tervio-test"); }
    // What the queue printed last (a PDF); remove it before a job to read that job alone.
    QString outputFile() const { return m_dir.path() + QStringLiteral("/out/printed.pdf"); }
    QString why() const { return m_why; }

private:
    bool fail(const QString& why)
    {
        m_why = why;
        stop();
        qunsetenv("CUPS_SERVER");
        return false;
    }
    static void write(const QString& path, const QString& text)
    {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(text.toUtf8());
    }

    QTemporaryDir m_dir{QDir::tempPath() + QStringLiteral("/tervio-cups-XXXXXX")};
    QProcess m_server;
    QString m_socket;
    QString m_why;
};

} // namespace tervio::test
