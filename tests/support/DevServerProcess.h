#pragma once

// scripts/devserver on a free loopback port with a fresh data folder, for tests in C++. The server runs
// in its own process group, which is stopped as a whole (php's workers included) when the object goes.

#include "HttpClient.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace tervio::test {

// A port nobody listens on right now.
inline quint16 FreePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

class DevServerProcess
{
public:
    DevServerProcess() : m_port(FreePort())
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TERVIO_DEVSERVER_DATA"), m_data.path() + QStringLiteral("/data"));
        env.insert(QStringLiteral("TERVIO_DEVSERVER_DEVELOPMENT"), QStringLiteral("1"));
        m_process.setProcessEnvironment(env);
        m_process.setProgram(qEnvironmentVariable("TERVIO_SOURCE_DIR") + QStringLiteral("/scripts/devserver"));
        m_process.setArguments({QString::number(m_port)});
        m_process.setStandardOutputFile(m_data.path() + QStringLiteral("/devserver.log"));
        m_process.setStandardErrorFile(m_data.path() + QStringLiteral("/devserver.log"), QIODevice::Append);
        // Its own group, stopped as a whole below; and gone with this process if that ends without its
        // destructors (an abort, a timeout's kill).
        m_process.setChildProcessModifier([] {
            ::setsid();
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        });
        m_process.start();

        HttpClient probe;
        probe.setTimeout(2000);
        const QDeadlineTimer deadline(60'000);
        while (!deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
            if (probe.get(base() + QStringLiteral("__faults")).ok) {
                m_ready = true;
                break;
            }
            QThread::msleep(50);
        }
    }

    ~DevServerProcess()
    {
        const qint64 pid = m_process.processId();
        if (pid > 0)
            ::kill(-static_cast<pid_t>(pid), SIGTERM);
        if (!m_process.waitForFinished(10'000) && pid > 0)
            ::kill(-static_cast<pid_t>(pid), SIGKILL);
        m_process.waitForFinished(5000);
    }

    DevServerProcess(const DevServerProcess&) = delete;
    DevServerProcess& operator=(const DevServerProcess&) = delete;

    bool ready() const { return m_ready; }
    quint16 port() const { return m_port; }
    // "http://127.0.0.1:PORT/", the `server` value of the session properties.
    QString base() const { return QStringLiteral("http://127.0.0.1:%1/").arg(m_port); }
    QString log() const
    {
        QFile file(m_data.path() + QStringLiteral("/devserver.log"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // GET of a helper address (e.g. "__inspect/uploads") as JSON; null on failure.
    QJsonDocument json(const QString& path)
    {
        const HttpResult reply = m_client.get(base() + path);
        return reply.ok ? QJsonDocument::fromJson(reply.body) : QJsonDocument();
    }
    // Sets fault switches, e.g. "download=slow&rate=32768".
    bool faults(const QString& query) { return m_client.get(base() + QStringLiteral("__faults?") + query).ok; }

private:
    QTemporaryDir m_data;
    quint16 m_port;
    QProcess m_process;
    HttpClient m_client;
    bool m_ready = false;
};

} // namespace tervio::test
