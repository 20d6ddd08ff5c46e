/*
 * Runs one thread that waits in poll() on the hidraw node and on a wake pipe, and posts what it
 * reads to the context's event loop. start() opens both and launches run(); stop() lowers m_alive,
 * wakes the thread, joins it, and only then closes the descriptors the thread was using. The
 * handlers run on the context's thread, not on the reading one.
 */
#include "HidrawReader.h"

#include <QMetaObject>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace tervio {

HidrawReader::HidrawReader(QString node, bool numbered, QObject* context, ReportHandler onReport, EndHandler onEnd)
    : m_node(std::move(node)), m_numbered(numbered), m_context(context), m_onReport(std::move(onReport)),
      m_onEnd(std::move(onEnd))
{
}

HidrawReader::~HidrawReader()
{
    stop();
}

// Read as numbered, 01 20 00 gives id 1 and data 20 00; otherwise it gives id 0 and all three
// bytes.
void HidrawReader::Split(const QByteArray& raw, bool numbered, quint8* reportId, QByteArray* data)
{
    if (numbered && !raw.isEmpty()) {
        *reportId = static_cast<quint8>(raw.at(0));
        *data = raw.mid(1);
    } else {
        *reportId = 0;
        *data = raw;
    }
}

bool HidrawReader::start(QString* error)
{
    // A thread that has ended by itself is still joinable, so a new start needs a stop() first.
    if (m_thread.joinable())
        return true;
    m_fd = ::open(m_node.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0 || ::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        return false;
    }
    m_alive->store(true);
    m_thread = std::thread([this] { run(); });
    return true;
}

void HidrawReader::stop()
{
    m_alive->store(false);
    if (m_thread.joinable()) {
        const char wake = 1;
        // poll() waits without a timeout: without this byte the join would last until the node
        // next had something to report.
        [[maybe_unused]] const ssize_t written = ::write(m_wake[1], &wake, 1);
        m_thread.join();
    }
    for (int* fd : {&m_fd, &m_wake[0], &m_wake[1]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

void HidrawReader::run()
{
    // The largest report a full-speed interrupt endpoint can carry, plus its id.
    constexpr int MaxReport = 4096 + 1;
    QByteArray buffer(MaxReport, Qt::Uninitialized);
    QString why;
    for (;;) {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            why = QString::fromLocal8Bit(std::strerror(errno));
            break;
        }
        if (fds[1].revents != 0)
            return; // stopped: no end to report
        // A hang-up of the node also ends the wait in poll(); this read then returns the error
        // that ends the loop.
        const ssize_t n = ::read(m_fd, buffer.data(), MaxReport);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            why = QString::fromLocal8Bit(std::strerror(errno));
            break;
        }
        if (n == 0) {
            why = QStringLiteral("fin de los datos");
            break;
        }
        quint8 reportId = 0;
        QByteArray data;
        Split(buffer.left(static_cast<qsizetype>(n)), m_numbered, &reportId, &data);
        // The flag and the handler are captured as copies, because the queued call may run after
        // the reader is gone.
        QMetaObject::invokeMethod(
            m_context,
            [alive = m_alive, handler = m_onReport, reportId, data] {
                if (alive->load() && handler)
                    handler(reportId, data);
            },
            Qt::QueuedConnection);
    }
    QMetaObject::invokeMethod(
        m_context,
        [alive = m_alive, handler = m_onEnd, why] {
            if (alive->load() && handler)
                handler(why);
        },
        Qt::QueuedConnection);
}

} // namespace tervio
