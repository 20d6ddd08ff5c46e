#include "PulseAudioPlayer.h"

#include "AudioLevel.h"
#include "PulseConnection.h"
#include "TLog.h"
#include "WavFile.h"

#include <QMetaObject>
#include <limits>
#include <pulse/pulseaudio.h>

namespace tervio {

namespace {

constexpr int ConnectTimeoutMs = 3000;
// Sound queued ahead of what is heard: what a seek or a pause drops, and the margin against a busy machine.
constexpr int QueuedMs = 100;

} // namespace

PulseAudioPlayer::PulseAudioPlayer(QObject* parent) : QObject(parent)
{
    m_timer.setInterval(LevelIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &PulseAudioPlayer::tick);
}

PulseAudioPlayer::~PulseAudioPlayer()
{
    m_events = {};
    close();
}

bool PulseAudioPlayer::play(const QString& file, QString* error)
{
    const auto failWith = [this, error](const QString& text) {
        m_file.close();
        m_runFile.close();
        if (error)
            *error = text;
        return false;
    };
    stop();

    m_file.setFileName(file);
    m_runFile.setFileName(file);
    if (!m_file.open(QIODevice::ReadOnly) || !m_runFile.open(QIODevice::ReadOnly))
        return failWith(QStringLiteral("no se puede abrir el archivo %1: %2").arg(file, m_file.errorString()));
    const std::optional<WavInfo> info = ReadWavInfo(m_file);
    if (!info || info->formatTag != 1 || info->bitsPerSample != 16 || info->channels < 1 || info->channels > 8 ||
        info->sampleRate < 1000 || info->sampleRate > 384000)
        return failWith(QStringLiteral("el archivo %1 no es un archivo WAV PCM de 16 bits").arg(file));
    QString reason;
    m_connection = PulseConnection::reuseOrOpen(std::move(m_connection), ConnectTimeoutMs, &reason);
    if (!m_connection)
        return failWith(QStringLiteral("no se pudo abrir la salida de sonido: %1").arg(reason));
    {
        PulseConnection::Locker lock(*m_connection);
        m_connection->setLostHandler([this] { postEnd(true); });
    }
    m_rate = info->sampleRate;
    m_channels = info->channels;
    m_frameBytes = 2 * info->channels;
    m_dataOffset = info->dataOffset;
    m_dataSize = info->dataSize - info->dataSize % m_frameBytes;
    m_runStart = 0;
    m_paused = false;
    m_active = true;
    // The listener may choose where to begin (or even stop at once).
    if (m_events.activate)
        m_events.activate();
    if (!m_active)
        return true;
    if (!m_stream && !startRun(error)) {
        stop();
        return false;
    }
    return true;
}

bool PulseAudioPlayer::startRun(QString* error)
{
    endRun();
    PulseConnection::Locker lock(*m_connection);
    ++m_run;
    m_runWritten = 0;
    m_runEnding = false;
    if (!m_runFile.seek(m_dataOffset + m_runStart)) {
        if (error)
            *error = QStringLiteral("no se puede leer el archivo %1").arg(m_runFile.fileName());
        return false;
    }
    const pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<uint32_t>(m_rate), static_cast<uint8_t>(m_channels)};
    pa_buffer_attr attributes;
    attributes.maxlength = attributes.prebuf = attributes.minreq = attributes.fragsize =
        std::numeric_limits<uint32_t>::max();
    attributes.tlength = static_cast<uint32_t>(pa_usec_to_bytes(QueuedMs * PA_USEC_PER_MSEC, &spec));
    QString reason;
    m_stream = m_connection->connectStream(PulseConnection::Direction::Playback, "Dictado", spec, attributes,
                                           ConnectTimeoutMs, &reason);
    if (!m_stream) {
        if (error)
            *error = QStringLiteral("no se pudo abrir la salida de sonido: %1").arg(reason);
        return false;
    }
    pa_stream_set_write_callback(m_stream, &PulseAudioPlayer::streamWritable, this);
    pa_stream_set_state_callback(m_stream, &PulseAudioPlayer::streamStateChanged, this);
    // What the server asked for while the stream was being set up.
    feed(pa_stream_writable_size(m_stream));
    m_timer.start();
    return true;
}

void PulseAudioPlayer::endRun()
{
    m_timer.stop();
    if (!m_stream)
        return;
    const qint64 reached = positionBytes();
    PulseConnection::Locker lock(*m_connection);
    PulseConnection::releaseStream(m_stream); // what was queued is dropped unheard
    ++m_run;
    m_runStart = reached;
}

void PulseAudioPlayer::streamWritable(pa_stream*, size_t bytes, void* self)
{
    static_cast<PulseAudioPlayer*>(self)->feed(bytes);
}

void PulseAudioPlayer::streamStateChanged(pa_stream* stream, void* self)
{
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
        static_cast<PulseAudioPlayer*>(self)->postEnd(true);
}

void PulseAudioPlayer::streamDrained(pa_stream*, int, void* self)
{
    static_cast<PulseAudioPlayer*>(self)->postEnd(false);
}

void PulseAudioPlayer::feed(size_t bytes)
{
    if (!m_stream || m_runEnding)
        return;
    const qint64 left = m_dataSize - (m_runStart + m_runWritten);
    qint64 size = qMin<qint64>(qint64(bytes), left);
    size -= size % m_frameBytes;
    if (size > 0) {
        void* buffer = nullptr;
        size_t room = static_cast<size_t>(size);
        if (pa_stream_begin_write(m_stream, &buffer, &room) < 0 || !buffer)
            return;
        const qint64 got = m_runFile.read(static_cast<char*>(buffer), qint64(room) - qint64(room) % m_frameBytes);
        if (got <= 0) {
            pa_stream_cancel_write(m_stream);
            m_runWritten = m_dataSize - m_runStart; // a file cut short ends here
        } else {
            const qint64 whole = got - got % m_frameBytes;
            pa_stream_write(m_stream, buffer, static_cast<size_t>(whole), nullptr, 0, PA_SEEK_RELATIVE);
            m_runWritten += whole;
        }
    }
    if (m_runStart + m_runWritten >= m_dataSize) {
        // All handed over: the end is reported once the server has played it out.
        m_runEnding = true;
        if (pa_operation* operation = pa_stream_drain(m_stream, &PulseAudioPlayer::streamDrained, this))
            pa_operation_unref(operation);
        else
            postEnd(true);
    }
}

void PulseAudioPlayer::postEnd(bool failed)
{
    QMetaObject::invokeMethod(
        this, [this, run = m_run, failed] { runEnded(run, failed); }, Qt::QueuedConnection);
}

void PulseAudioPlayer::runEnded(unsigned run, bool failed)
{
    if (run != m_run || !m_active)
        return;
    if (failed)
        AppLog().Write(QStringLiteral("Reproducción: la salida de sonido se cerró (se perdió la conexión con el "
                                      "servidor de sonido)"));
    stop();
}

qint64 PulseAudioPlayer::playedBytes() const
{
    if (!m_stream)
        return 0;
    PulseConnection::Locker lock(*m_connection);
    pa_usec_t played = 0;
    if (pa_stream_get_time(m_stream, &played) < 0)
        return 0;
    const qint64 bytes = qint64(played) * m_rate / 1000000 * m_frameBytes;
    return qMin(bytes, m_runWritten);
}

qint64 PulseAudioPlayer::positionBytes() const
{
    return qBound<qint64>(0, m_runStart + playedBytes(), m_dataSize);
}

qint64 PulseAudioPlayer::bytesToMs(qint64 bytes) const
{
    const qint64 perSecond = qint64(m_rate) * m_frameBytes;
    return perSecond > 0 ? (bytes * 1000 + perSecond / 2) / perSecond : 0;
}

qint64 PulseAudioPlayer::positionMs() const
{
    return bytesToMs(positionBytes());
}

qint64 PulseAudioPlayer::lengthMs() const
{
    return m_active ? bytesToMs(m_dataSize) : 0;
}

void PulseAudioPlayer::setPositionMs(qint64 ms)
{
    if (!m_active)
        return;
    // Asked for where it already is (a resume sets the position it paused at): no new run.
    if (qBound<qint64>(0, ms, lengthMs()) == positionMs())
        return;
    qint64 bytes = qMax<qint64>(0, ms) * m_rate / 1000 * m_frameBytes;
    bytes = qBound<qint64>(0, bytes, m_dataSize);
    const bool running = m_stream != nullptr;
    endRun();
    m_runStart = bytes;
    if (running) {
        QString error;
        if (!startRun(&error)) {
            AppLog().Write(QStringLiteral("Reproducción: ") + error);
            stop();
        }
    }
}

void PulseAudioPlayer::setPaused(bool paused)
{
    if (!m_active || paused == m_paused)
        return;
    if (paused) {
        endRun(); // stands where the sound was heard
        m_paused = true;
        // The listener sees where the sound stopped.
        if (m_events.level)
            m_events.level(0);
        if (m_events.pause)
            m_events.pause();
        return;
    }
    m_paused = false;
    QString error;
    if (!startRun(&error)) {
        AppLog().Write(QStringLiteral("Reproducción: ") + error);
        stop();
        return;
    }
    if (m_events.resume)
        m_events.resume();
}

void PulseAudioPlayer::tick()
{
    if (!m_active || m_paused || !m_stream || !m_events.level)
        return;
    // The peak of the next 100 ms from the position heard now.
    const qint64 pos = positionBytes();
    const qint64 size = qMin<qint64>(qint64(m_rate) * m_frameBytes * LevelIntervalMs / 1000, m_dataSize - pos);
    QByteArray block;
    if (size > 0 && m_file.seek(m_dataOffset + pos))
        block = m_file.read(size);
    m_events.level(PeakLevel(block.constData(), block.size()));
}

void PulseAudioPlayer::stop()
{
    if (!m_active)
        return;
    close();
    if (m_events.deactivate)
        m_events.deactivate();
}

void PulseAudioPlayer::close()
{
    if (!m_active)
        return;
    endRun();
    {
        PulseConnection::Locker lock(*m_connection);
        m_connection->setLostHandler({});
    }
    m_file.close();
    m_runFile.close();
    m_active = false;
    m_paused = false;
    m_runStart = 0;
}

} // namespace tervio
