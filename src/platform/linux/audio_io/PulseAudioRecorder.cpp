#include "PulseAudioRecorder.h"

#include "AudioLevel.h"
#include "PulseConnection.h"
#include "WavFile.h"

#include <limits>
#include <pulse/pulseaudio.h>

namespace tervio {

namespace {

constexpr int ConnectTimeoutMs = 3000;
// The server hands the sound over in pieces of about this length: the wait for the first sample.
constexpr int FragmentMs = 20;
// The longest a stop waits for sound captured before it to arrive.
constexpr int StopWaitMs = 300;

} // namespace

PulseAudioRecorder::PulseAudioRecorder(QObject* parent) : QObject(parent) {}

PulseAudioRecorder::~PulseAudioRecorder()
{
    m_events = {}; // nobody listens any more
    close();
}

bool PulseAudioRecorder::start(const QString& file, QString* error)
{
    const auto failWith = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    stop();

    QString reason;
    m_connection = PulseConnection::reuseOrOpen(std::move(m_connection), ConnectTimeoutMs, &reason);
    if (!m_connection)
        return failWith(reason);

    m_file.setFileName(file);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return failWith(QStringLiteral("no se puede crear el archivo %1: %2").arg(file, m_file.errorString()));
    const QByteArray header = PcmWavHeader(SampleRate, 1, 16, 0);
    if (m_file.write(header) != header.size()) {
        const QString text = QStringLiteral("no se puede escribir el archivo %1: %2").arg(file, m_file.errorString());
        m_file.close();
        QFile::remove(file);
        return failWith(text);
    }

    m_frame.clear();
    m_written = 0;
    m_received = 0;
    m_paused = false;
    m_failing = false;
    ++m_take;
    {
        PulseConnection::Locker lock(*m_connection);
        const pa_sample_spec spec{PA_SAMPLE_S16LE, SampleRate, 1};
        pa_buffer_attr attributes;
        attributes.maxlength = std::numeric_limits<uint32_t>::max();
        attributes.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(FragmentMs * PA_USEC_PER_MSEC, &spec));
        attributes.tlength = attributes.prebuf = attributes.minreq = std::numeric_limits<uint32_t>::max();
        m_stream = m_connection->connectStream(PulseConnection::Direction::Record, "Dictado", spec, attributes,
                                               ConnectTimeoutMs, &reason);
        if (m_stream) {
            pa_stream_set_read_callback(m_stream, &PulseAudioRecorder::streamReadable, this);
            pa_stream_set_state_callback(m_stream, &PulseAudioRecorder::streamStateChanged, this);
            m_connection->setLostHandler(
                [this] { failFromEventThread(QStringLiteral("se perdió la conexión con el servidor de sonido")); });
        }
    }
    if (!m_stream) {
        m_file.close();
        QFile::remove(file); // a take that never started leaves nothing behind
        return failWith(reason);
    }
    m_active = true;
    if (m_events.activate)
        m_events.activate();
    return true;
}

void PulseAudioRecorder::streamReadable(pa_stream* stream, size_t, void* data)
{
    auto* self = static_cast<PulseAudioRecorder*>(data);
    const void* sound = nullptr;
    size_t size = 0;
    while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &sound, &size) == 0 && size > 0) {
        if (sound) {
            self->receive(static_cast<const char*>(sound), size);
        } else {
            // A hole (the server had nothing for a moment): silence keeps the take's time right.
            const QByteArray silence(static_cast<qsizetype>(size), '\0');
            self->receive(silence.constData(), size);
        }
        pa_stream_drop(stream);
    }
}

void PulseAudioRecorder::streamStateChanged(pa_stream* stream, void* data)
{
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
        static_cast<PulseAudioRecorder*>(data)->failFromEventThread(
            QStringLiteral("el dispositivo de grabación se cerró"));
}

void PulseAudioRecorder::receive(const char* data, size_t size)
{
    if (m_failing)
        return;
    m_received += qint64(size);
    m_connection->wake(); // a stop may be waiting for this
    m_frame.append(data, static_cast<qsizetype>(size));
    qsizetype done = 0;
    int peak = -1;
    while (m_frame.size() - done >= FrameBytes) {
        const char* frame = m_frame.constData() + done;
        if (m_file.write(frame, FrameBytes) != FrameBytes) {
            failFromEventThread(QStringLiteral("no se puede escribir la grabación en %1: %2")
                                    .arg(m_file.fileName(), m_file.errorString()));
            m_frame.clear();
            return;
        }
        m_written += FrameBytes;
        done += FrameBytes;
        peak = qMax(peak, PeakLevel(frame, FrameBytes));
    }
    m_frame.remove(0, done);
    if (peak >= 0) {
        m_calls.post([this, take = m_take, peak] {
            if (take == m_take && m_active && m_events.level)
                m_events.level(peak);
        });
    }
}

void PulseAudioRecorder::failFromEventThread(const QString& error)
{
    if (m_failing)
        return;
    m_failing = true;
    m_calls.post([this, take = m_take, error] { deviceFailed(take, error); });
}

void PulseAudioRecorder::deviceFailed(unsigned take, const QString& error)
{
    if (take != m_take || !m_active)
        return;
    if (m_events.failed)
        m_events.failed(error);
    stop(); // the listener may have stopped it already
}

void PulseAudioRecorder::stop()
{
    if (!m_active)
        return;
    close();
    if (m_events.deactivate)
        m_events.deactivate();
}

void PulseAudioRecorder::close()
{
    if (!m_active)
        return;
    if (m_connection) {
        {
            PulseConnection::Locker lock(*m_connection);
            // Sound captured before the stop belongs to the take: wait (briefly) for what is still on its
            // way from the device.
            pa_usec_t captured = 0;
            if (m_stream && pa_stream_get_state(m_stream) == PA_STREAM_READY &&
                pa_stream_get_time(m_stream, &captured) == 0) {
                const pa_sample_spec* spec = pa_stream_get_sample_spec(m_stream);
                const qint64 target = qint64(pa_usec_to_bytes(captured, spec));
                m_connection->waitUntil([this, target] { return m_failing || m_received >= target; }, StopWaitMs);
            }
            PulseConnection::releaseStream(m_stream);
            m_connection->setLostHandler({});
        }
        // No callback of the take runs any more: the file is ours alone from here on.
    }
    ++m_take; // what the take still posted is dropped
    // The sound of a last, partial frame is kept; whole samples only.
    const qsizetype rest = m_frame.size() - m_frame.size() % 2;
    if (rest > 0 && !m_failing && m_file.write(m_frame.constData(), rest) == rest)
        m_written += rest;
    m_frame.clear();
    // The header gets its sizes now: the file is a complete WAV file from here on.
    const qint64 data = qMin<qint64>(m_written, std::numeric_limits<quint32>::max() - 36);
    const QByteArray header = PcmWavHeader(SampleRate, 1, 16, static_cast<quint32>(data));
    if (!m_file.seek(0) || m_file.write(header) != header.size())
        qWarning("tervio: the WAV header of %s could not be completed", qPrintable(m_file.fileName()));
    m_file.close();
    m_active = false;
    m_paused = false;
}

void PulseAudioRecorder::pause()
{
    if (!m_active || m_paused)
        return;
    PulseConnection::Locker lock(*m_connection);
    if (pa_operation* operation = pa_stream_cork(m_stream, 1, nullptr, nullptr))
        pa_operation_unref(operation);
    m_paused = true;
}

void PulseAudioRecorder::resume()
{
    if (!m_active || !m_paused)
        return;
    PulseConnection::Locker lock(*m_connection);
    if (pa_operation* operation = pa_stream_cork(m_stream, 0, nullptr, nullptr))
        pa_operation_unref(operation);
    m_paused = false;
}

} // namespace tervio
