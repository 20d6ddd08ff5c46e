/*
 * Plays 16-bit sound as a chain of runs, each one server stream from one byte position. open()
 * takes the source, and startRun() seeks it, connects the stream and makes the first feed(); after
 * that the server's requests drive feed() on the event thread until the source ends and the stream
 * drains. Seeks, pauses and source changes go through endRun(), which saves the position heard in
 * m_runStart for the next startRun(). Failures and the drained end come back as posted calls with
 * a run number, so that runEnded() can drop stale ones.
 */
#include "PulseAudioPlayer.h"

#include "AudioLevel.h"
#include "PulseConnection.h"
#include "TLog.h"
#include "WavFile.h"

#include <limits>
#include <pulse/pulseaudio.h>

namespace tervio {

namespace {

constexpr int ConnectTimeoutMs = 3000;
// Sound queued ahead of what is heard: what a seek or a pause drops, and the margin against a busy machine.
constexpr int QueuedMs = 100;
// A seek or pause waits at most this long for the server to drop what was queued.
constexpr int SilenceTimeoutMs = 200;

} // namespace

PulseAudioPlayer::PulseAudioPlayer(QObject* parent) : QObject(parent)
{
    m_timer.setInterval(LevelIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &PulseAudioPlayer::tick);
}

PulseAudioPlayer::~PulseAudioPlayer()
{
    m_events = {};
    // Not stop(), which would send a deactivate event. The stream must be released here, while
    // m_connection still exists.
    close();
}

namespace {

// The samples of a PCM WAV file, between its data chunk's ends.
class WavFileSource final : public PcmSource
{
public:
    // A partial frame at the end is cut off: 1002 data bytes in stereo (4-byte frames) give a
    // length of 1000.
    WavFileSource(const QString& file, const WavInfo& info)
        : m_file(file), m_info(info), m_size(info.dataSize - info.dataSize % (2 * info.channels))
    {
    }
    bool openFile() { return m_file.open(QIODevice::ReadOnly); }
    int sampleRate() const override { return m_info.sampleRate; }
    int channels() const override { return m_info.channels; }
    qint64 lengthBytes() const override { return m_size; }
    bool seek(qint64 bytes) override
    {
        m_position = bytes;
        return m_file.seek(m_info.dataOffset + bytes);
    }
    qint64 read(char* out, qint64 max) override
    {
        // Bounded by the data chunk, so that chunks stored after it are not played as sound.
        const qint64 got = m_file.read(out, qMin(max, m_size - m_position));
        if (got <= 0) {
            m_position = m_size; // a file cut short ends here
            return 0;
        }
        const qint64 whole = got - got % (2 * m_info.channels);
        m_position += whole;
        return whole;
    }
    bool atEnd() const override { return m_position >= m_size; }

private:
    QFile m_file;
    WavInfo m_info;
    qint64 m_size = 0;
    qint64 m_position = 0;
};

} // namespace

bool PulseAudioPlayer::play(const QString& file, QString* error)
{
    const auto failWith = [this, error](const QString& text) {
        m_file.close();
        if (error)
            *error = text;
        return false;
    };
    stop();

    // This handle serves tick() on the caller's thread; the source opens the file again for the
    // event thread, so neither moves the other's read position.
    m_file.setFileName(file);
    if (!m_file.open(QIODevice::ReadOnly))
        return failWith(QStringLiteral("no se puede abrir el archivo %1: %2").arg(file, m_file.errorString()));
    const std::optional<WavInfo> info = ReadWavInfo(m_file);
    // At least one channel keeps the frame size above zero, which the whole-frame remainders
    // divide by.
    if (!info || info->formatTag != 1 || info->bitsPerSample != 16 || info->channels < 1 || info->channels > 8 ||
        info->sampleRate < 1000 || info->sampleRate > 384000)
        return failWith(QStringLiteral("el archivo %1 no es un archivo WAV PCM de 16 bits").arg(file));
    auto source = std::make_shared<WavFileSource>(file, *info);
    if (!source->openFile())
        return failWith(QStringLiteral("no se puede abrir el archivo %1: %2").arg(file, m_file.errorString()));
    m_dataOffset = info->dataOffset;
    if (!open(std::move(source), error)) {
        m_file.close();
        return false;
    }
    return true;
}

bool PulseAudioPlayer::playSource(std::shared_ptr<PcmSource> source, QString* error)
{
    // The current sound ends even when `source` is null; the result is then false and `error`
    // stays untouched.
    stop();
    return source && open(std::move(source), error);
}

bool PulseAudioPlayer::open(std::shared_ptr<PcmSource> source, QString* error)
{
    QString reason;
    m_connection = PulseConnection::reuseOrOpen(std::move(m_connection), ConnectTimeoutMs, &reason);
    if (!m_connection) {
        if (error)
            *error = QStringLiteral("no se pudo abrir la salida de sonido: %1").arg(reason);
        return false;
    }
    {
        PulseConnection::Locker lock(*m_connection);
        m_connection->setLostHandler([this] { postEnd(true); });
    }
    m_source = std::move(source);
    // Format and length are copied, so that position queries need not touch the source while the
    // event thread reads it.
    m_rate = m_source->sampleRate();
    m_channels = m_source->channels();
    m_frameBytes = 2 * m_channels;
    m_dataSize = m_source->lengthBytes();
    m_runStart = 0;
    m_endPosition = 0;
    m_endReached = false;
    m_paused = false;
    // Set before the event, because a listener's setPositionMs() or stop() does nothing on an
    // inactive player. A position set there only moves m_runStart, as no stream exists yet.
    m_active = true;
    // The listener may choose where to begin (or even stop at once).
    if (m_events.activate)
        m_events.activate();
    if (!m_active)
        return true;
    if (!m_stream && !startRun(error)) {
        // Sends deactivate, to match the activate event already sent.
        stop();
        return false;
    }
    return true;
}

bool PulseAudioPlayer::startRun(QString* error)
{
    endRun();
    PulseConnection::Locker lock(*m_connection);
    // An end posted since the last run, such as a connection lost during a pause, must not stop
    // this one.
    ++m_run;
    m_runWritten = 0;
    m_runPlayed = 0;
    m_runEnding = false;
    m_runRatio = m_source->samplesPerHeardByte();
    // The source was read ahead of what was heard, so each run has to seek back to its own start.
    if (!m_source->seek(m_runStart)) {
        if (error)
            *error = QStringLiteral("no se puede leer el sonido desde la posición %1").arg(m_runStart);
        return false;
    }
    const pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<uint32_t>(m_rate), static_cast<uint8_t>(m_channels)};
    pa_buffer_attr attributes;
    // The largest value leaves the choice to the server; only the target length is set. For 44100
    // Hz stereo, 100 ms are 17640 bytes.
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
    // Read before the queue is dropped and the stream freed: without a stream playedBytes() counts
    // 0, and the position would fall back to the run's start.
    const qint64 reached = positionBytes();
    PulseConnection::Locker lock(*m_connection);
    // What was queued is dropped unheard, and before the next run's stream exists: a stream merely
    // disconnected may still be heard for a moment beside the new one (a seek would repeat old sound).
    silenceRun();
    // The server answers a drain still owed when the stream goes: that answer must not end the next run.
    PulseConnection::dropOperation(m_drain);
    PulseConnection::releaseStream(m_stream);
    // Raised after the release, still under the lock, so that whatever the callbacks posted during
    // the teardown carries the old number.
    ++m_run;
    m_runStart = reached;
}

void PulseAudioPlayer::silenceRun()
{
    // Lives on this stack frame, which is why no answer may arrive after the return.
    struct Pending
    {
        PulseConnection* connection;
        int left = 0;
    } pending{m_connection.get()};
    const auto acknowledged = [](pa_stream*, int, void* data) {
        auto* waiting = static_cast<Pending*>(data);
        --waiting->left;
        waiting->connection->wake();
    };
    pa_operation* operations[] = {pa_stream_cork(m_stream, 1, acknowledged, &pending),
                                  pa_stream_flush(m_stream, acknowledged, &pending)};
    // Counted after the requests were sent, which works because the lock is held: no callback can
    // lower `left` before the wait. A request that failed gives null and is not waited for.
    for (pa_operation* operation : operations)
        pending.left += operation ? 1 : 0;
    if (!m_connection->waitUntil([&pending] { return pending.left <= 0; }, SilenceTimeoutMs))
        AppLog().Write(QStringLiteral("Reproducción: el servidor de sonido no confirmó la parada"));
    // An answer still owed must never reach `pending` once this returns.
    for (pa_operation*& operation : operations)
        PulseConnection::dropOperation(operation);
}

void PulseAudioPlayer::streamWritable(pa_stream*, size_t bytes, void* self)
{
    static_cast<PulseAudioPlayer*>(self)->feed(bytes);
}

void PulseAudioPlayer::streamStateChanged(pa_stream* stream, void* self)
{
    // Good means being created or ready. A release on purpose does not end up here, as
    // releaseStream() drops the callbacks first.
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
        static_cast<PulseAudioPlayer*>(self)->postEnd(true);
}

void PulseAudioPlayer::streamDrained(pa_stream*, int, void* self)
{
    static_cast<PulseAudioPlayer*>(self)->postEnd(false);
}

void PulseAudioPlayer::feed(size_t bytes)
{
    // After the drain has been requested, further requests from the server are ignored, so it is
    // requested once per run.
    if (!m_stream || m_runEnding)
        return;
    qint64 size = qint64(bytes);
    // Whole frames only. On a 64-bit build the error value of pa_stream_writable_size() becomes -1
    // here and is rounded to 0, so nothing is written.
    size -= size % m_frameBytes;
    if (size > 0 && !m_source->atEnd()) {
        void* buffer = nullptr;
        size_t room = static_cast<size_t>(size);
        if (pa_stream_begin_write(m_stream, &buffer, &room) < 0 || !buffer)
            return;
        // libpulse may have changed `room`, so it is rounded to whole frames again.
        const qint64 got = m_source->read(static_cast<char*>(buffer), qint64(room) - qint64(room) % m_frameBytes);
        const qint64 whole = got - got % m_frameBytes;
        if (whole <= 0) {
            // A write that was begun must be either completed or cancelled.
            pa_stream_cancel_write(m_stream);
        } else {
            pa_stream_write(m_stream, buffer, static_cast<size_t>(whole), nullptr, 0, PA_SEEK_RELATIVE);
            m_runWritten += whole;
        }
    }
    // Checked after the read too, so the drain follows the last block in the same call. A run
    // started at the very end drains at once.
    if (m_source->atEnd()) {
        // All handed over: the end is reported once the server has played it out.
        m_runEnding = true;
        m_drain = pa_stream_drain(m_stream, &PulseAudioPlayer::streamDrained, this);
        if (!m_drain)
            postEnd(true);
    }
}

void PulseAudioPlayer::postEnd(bool failed)
{
    // The run number is taken now, when the end happens, not when the posted call is carried out.
    m_calls.post([this, run = m_run, failed] { runEnded(run, failed); });
}

void PulseAudioPlayer::runEnded(unsigned run, bool failed)
{
    // A lost server can post twice, for the stream and for the connection; the first call stops
    // the player and the second is dropped here. m_active also covers a loss posted during a
    // pause, since closing without a stream leaves m_run as it is.
    if (run != m_run || !m_active)
        return;
    if (failed)
        AppLog().Write(QStringLiteral("Reproducción: la salida de sonido se cerró (se perdió la conexión con el "
                                      "servidor de sonido)"));
    else
        m_endReached = true;
    stop();
}

qint64 PulseAudioPlayer::playedBytes() const
{
    if (!m_stream)
        return 0;
    PulseConnection::Locker lock(*m_connection);
    pa_usec_t played = 0;
    // A server that has gone away reports nothing more: the sound stands where it was last heard.
    if (pa_stream_get_time(m_stream, &played) >= 0)
        m_runPlayed = qMin(qint64(played) * m_rate / 1000000 * m_frameBytes, m_runWritten);
    // Bytes heard become bytes of the samples. In mono at ratio 1.5, 8822 heard bytes give 13233,
    // cut to the whole frame at 13232.
    const auto heard = qint64(double(m_runPlayed) * m_runRatio);
    return heard - heard % m_frameBytes;
}

qint64 PulseAudioPlayer::positionBytes() const
{
    // Without a stream, as in a pause, this is m_runStart itself.
    return qBound<qint64>(0, m_runStart + playedBytes(), m_dataSize);
}

qint64 PulseAudioPlayer::bytesToMs(qint64 bytes) const
{
    const qint64 perSecond = qint64(m_rate) * m_frameBytes;
    // Rounded to the nearest, so that a position set in ms reads back the same: 1 ms at 44100 Hz
    // mono is 44 frames or 88 bytes, about 0.998 ms, which truncation would turn into 0. The rate
    // is 0 before the first playback.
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
    // Dividing before the frame size is applied keeps whole frames: 250 ms at 44100 Hz stereo are
    // 11025 frames, 44100 bytes.
    moveTo(qMax<qint64>(0, ms) * m_rate / 1000 * m_frameBytes);
}

void PulseAudioPlayer::setPositionBytes(qint64 bytes)
{
    if (m_active)
        moveTo(bytes - bytes % m_frameBytes);
}

void PulseAudioPlayer::moveTo(qint64 bytes)
{
    bytes = qBound<qint64>(0, bytes, m_dataSize);
    const bool running = m_stream != nullptr;
    endRun();
    // Must follow endRun(), which stores the position heard in the same field. In a pause this is
    // all that happens, and the resume starts from here.
    m_runStart = bytes;
    if (running) {
        QString error;
        if (!startRun(&error)) {
            AppLog().Write(QStringLiteral("Reproducción: ") + error);
            stop();
        }
    }
}

void PulseAudioPlayer::changeSource(const std::function<void(PcmSource&)>& change)
{
    if (!m_active)
        return;
    const bool running = m_stream != nullptr;
    // This also fixes the position with the ratio of the old run; startRun() then reads the new
    // one from the changed source.
    endRun(); // nothing reads the source now
    change(*m_source);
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
    // startRun() takes up m_runStart, where the pause or a later seek left it. If it fails, the
    // listener gets deactivate instead of resume.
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
    // Only play() opens m_file, so other sources send no levels from here.
    if (!m_active || m_paused || !m_stream || !m_events.level || !m_file.isOpen())
        return;
    // The peak of the next 100 ms from the position heard now.
    const qint64 pos = positionBytes();
    // May be an odd count: 11025 Hz mono gives 2205 bytes, whose last byte PeakLevel() ignores.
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
    // Closed before the event, so the listener finds an inactive player, may start another sound,
    // and can read endPositionBytes().
    close();
    if (m_events.deactivate)
        m_events.deactivate();
}

void PulseAudioPlayer::close()
{
    if (!m_active)
        return;
    // Leaves the position heard in m_runStart, from which m_endPosition is taken before the reset
    // below. The connection itself stays for the next playback.
    endRun();
    {
        PulseConnection::Locker lock(*m_connection);
        m_connection->setLostHandler({});
    }
    m_endPosition = m_endReached ? m_dataSize : m_runStart;
    m_file.close();
    m_source.reset();
    m_active = false;
    m_paused = false;
    m_runStart = 0;
}

} // namespace tervio
