/*
 * Plays a 16-bit PCM WAV file as a series of runs, each with its own Reader and audio sink. play()
 * checks the file and then calls startRun(); a pause, a seek and close() all go through endRun(),
 * which folds the position heard into m_runStart so that the next run can begin there. The sink
 * pulls samples through the Reader, while tick() reads the same QFile for levels and watches for
 * the end. stop() closes and tells the listener; close() does the same work silently.
 */
#include "QtAudioPlayer.h"

#include "AudioLevel.h"
#include "TLog.h"
#include "WavFile.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QMediaDevices>
#include <QMetaObject>

namespace tervio {

// Hands the sink the samples of the file from one position to the end of the data chunk.
class QtAudioPlayer::Reader final : public QIODevice
{
public:
    // begin and end are absolute offsets in the file, with the header counted in; end is
    // exclusive.
    Reader(QFile& file, qint64 begin, qint64 end) : m_file(file), m_pos(begin), m_end(end) {}

    bool isSequential() const override { return true; }
    bool atEnd() const override { return m_pos >= m_end; }
    // The base class adds what QIODevice has already buffered but not yet handed out.
    qint64 bytesAvailable() const override { return qMax<qint64>(0, m_end - m_pos) + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char* data, qint64 size) override
    {
        // Limited to the data chunk, so chunks that follow it in the file are not played as sound.
        const qint64 want = qMin(size, m_end - m_pos);
        if (want <= 0)
            return 0;
        // The file is shared with the level reading: always seek first.
        if (!m_file.seek(m_pos))
            return -1;
        // A short read moves m_pos only by what arrived; the next call goes on from there.
        const qint64 got = m_file.read(data, want);
        if (got > 0)
            m_pos += got;
        return got;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QFile& m_file;
    qint64 m_pos;
    qint64 m_end;
};

QtAudioPlayer::QtAudioPlayer(QObject* parent) : QObject(parent)
{
    // One timer serves both the level events and the check for the end, so it runs for the whole
    // of a run.
    m_timer.setInterval(LevelIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &QtAudioPlayer::tick);
}

QtAudioPlayer::~QtAudioPlayer()
{
    m_events = {};
    close();
}

bool QtAudioPlayer::play(const QString& file, QString* error)
{
    const auto failWith = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    // Ends an earlier playback with its own deactivate event and closes m_file, which is opened
    // again below.
    stop();

    m_file.setFileName(file);
    if (!m_file.open(QIODevice::ReadOnly))
        return failWith(QStringLiteral("no se puede abrir el archivo %1: %2").arg(file, m_file.errorString()));
    const std::optional<WavInfo> info = ReadWavInfo(m_file);
    // At least one channel of 16 bits makes a frame 2 to 16 bytes long, so the divisions by the
    // frame size below never meet a zero.
    if (!info || info->formatTag != 1 || info->bitsPerSample != 16 || info->channels < 1 || info->channels > 8 ||
        info->sampleRate < 1000 || info->sampleRate > 384000) {
        m_file.close();
        return failWith(QStringLiteral("el archivo %1 no es un archivo WAV PCM de 16 bits").arg(file));
    }
    if (QMediaDevices::defaultAudioOutput().isNull()) {
        m_file.close();
        return failWith(QStringLiteral("no hay ningún dispositivo de salida de sonido"));
    }
    m_format = QAudioFormat();
    m_format.setSampleRate(info->sampleRate);
    m_format.setChannelCount(info->channels);
    m_format.setSampleFormat(QAudioFormat::Int16);
    const int block = m_format.bytesPerFrame();
    m_dataOffset = info->dataOffset;
    // Whole frames only: 1003 bytes of 16-bit stereo (4 bytes a frame) become 1000.
    m_dataSize = info->dataSize - info->dataSize % block;
    m_runStart = 0;
    m_paused = false;
    // Set before the event, because setPositionMs() and stop() do nothing while it is false.
    m_active = true;
    // The listener may choose where to begin (or even stop at once).
    if (m_events.activate)
        m_events.activate();
    // The listener stopped it: deactivate has been sent already, and this is no error.
    if (!m_active)
        return true;
    // A listener that paused and resumed during activate has a run already; it is kept.
    if (!m_sink && !startRun(error)) {
        // activate has been sent, so stop() is needed here for the matching deactivate.
        stop();
        return false;
    }
    return true;
}

bool QtAudioPlayer::startRun(QString* error)
{
    // With a run still going, this moves m_runStart to the position heard, and the Reader below
    // starts there.
    endRun();
    m_reader = std::make_unique<Reader>(m_file, m_dataOffset + m_runStart, m_dataOffset + m_dataSize);
    m_reader->open(QIODevice::ReadOnly);
    m_sink = std::make_unique<QAudioSink>(QMediaDevices::defaultAudioOutput(), m_format);
    connect(m_sink.get(), &QAudioSink::stateChanged, this, &QtAudioPlayer::deviceStateChanged);
    // Reset before the sink starts: an idle state reported from within start() must not be
    // overwritten.
    m_draining = false;
    m_lastPlayedUs = -1;
    m_stalledMs = 0;
    m_sink->start(m_reader.get()); // pull mode
    if (m_sink->error() != QAudio::NoError || m_sink->state() == QAudio::StoppedState) {
        if (error)
            *error = QStringLiteral("no se pudo abrir la salida de sonido");
        endRun();
        return false;
    }
    m_timer.start();
    return true;
}

void QtAudioPlayer::endRun()
{
    if (m_sink) {
        // Read while the sink still exists; without one playedBytes() is 0 and the progress of the
        // run would be lost.
        const qint64 reached = positionBytes();
        // Disconnected first, so that the stop below does not come back through
        // deviceStateChanged().
        m_sink->disconnect(this);
        m_sink->stop();
        // endRun may run inside one of the sink's own calls.
        m_sink.release()->deleteLater();
        m_runStart = reached;
    }
    m_reader.reset();
    m_timer.stop();
    m_draining = false;
}

qint64 QtAudioPlayer::playedBytes() const
{
    if (!m_sink)
        return 0;
    // Each run has a new sink, so its time counts from m_runStart and not from the start of the
    // file.
    const qint64 bytes = m_format.bytesForDuration(m_sink->processedUSecs());
    return bytes - bytes % m_format.bytesPerFrame();
}

// At 11025 Hz mono, a run begun at byte 22050 and heard for 500000 µs has played 5512 whole
// frames, 11024 bytes, which gives position 33074. The bounds keep the result inside the data
// chunk.
qint64 QtAudioPlayer::positionBytes() const
{
    return qBound<qint64>(0, m_runStart + playedBytes(), m_dataSize);
}

qint64 QtAudioPlayer::bytesToMs(qint64 bytes) const
{
    const qint64 perSecond = m_format.isValid() ? m_format.bytesForDuration(1000000) : 0;
    // Adding half a divisor rounds to the nearest millisecond: 2204 bytes at 22050 bytes a second
    // are 99.95 ms and give 100, where plain division would give 99.
    return perSecond > 0 ? (bytes * 1000 + perSecond / 2) / perSecond : 0;
}

qint64 QtAudioPlayer::positionMs() const
{
    return bytesToMs(positionBytes());
}

qint64 QtAudioPlayer::lengthMs() const
{
    // m_dataSize keeps its value after close(), hence the check.
    return m_active ? bytesToMs(m_dataSize) : 0;
}

void QtAudioPlayer::setPositionMs(qint64 ms)
{
    if (!m_active)
        return;
    // Asked for where it already is (a resume sets the position it paused at): no new run.
    if (qBound<qint64>(0, ms, lengthMs()) == positionMs())
        return;
    qint64 bytes = m_format.bytesForDuration(qMax<qint64>(0, ms) * 1000);
    bytes = qBound<qint64>(0, bytes - bytes % m_format.bytesPerFrame(), m_dataSize);
    // Without a run (paused, or still in the activate event) only m_runStart moves; the next
    // startRun() begins there.
    const bool running = m_sink != nullptr;
    endRun(); // what Qt has read ahead must not be heard
    // Must follow endRun(), which writes the old position into m_runStart.
    m_runStart = bytes;
    if (running) {
        QString error;
        if (!startRun(&error)) {
            AppLog().Write(QStringLiteral("Reproducción: ") + error);
            stop();
        }
    }
}

void QtAudioPlayer::setPaused(bool paused)
{
    if (!m_active || paused == m_paused)
        return;
    if (paused) {
        // The run ends where the sound is heard (a suspended output went on sounding here).
        endRun();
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
    // A new run from m_runStart, where the pause or a later seek left it. The resume event is sent
    // only if the output opens.
    if (!startRun(&error)) {
        AppLog().Write(QStringLiteral("Reproducción: ") + error);
        stop();
        return;
    }
    if (m_events.resume)
        m_events.resume();
}

void QtAudioPlayer::deviceStateChanged(QAudio::State state)
{
    if (!m_sink)
        return;
    if (state == QAudio::IdleState) {
        m_draining = true; // all read; the end is heard a little later
    } else if (state == QAudio::StoppedState && m_sink->error() != QAudio::NoError) {
        AppLog().Write(QStringLiteral("Reproducción: la salida de sonido se cerró (error %1)")
                           .arg(static_cast<int>(m_sink->error())));
        // Out of the sink's own call, and only if this run is still the current one.
        const QAudioSink* sink = m_sink.get();
        // Queued, because stop() gives up the sink that is sending this signal.
        QMetaObject::invokeMethod(
            this,
            [this, sink] {
                if (m_sink.get() == sink)
                    stop();
            },
            Qt::QueuedConnection);
    }
}

void QtAudioPlayer::tick()
{
    if (!m_active || m_paused || !m_sink)
        return;
    if (m_draining) {
        const qint64 playedUs = m_sink->processedUSecs();
        // The initial -1 matches no played time, so the first tick while draining counts 0. Five
        // more ticks with an unchanged time reach StallMs (5 × 100 ms); any progress sets the
        // count back to 0.
        m_stalledMs = playedUs == m_lastPlayedUs ? m_stalledMs + LevelIntervalMs : 0;
        m_lastPlayedUs = playedUs;
        if (m_runStart + playedBytes() >= m_dataSize || m_stalledMs >= StallMs) {
            stop();
            return;
        }
    }
    if (m_events.level) {
        // The peak of the next 100 ms from the position heard now.
        const qint64 pos = positionBytes();
        // Near the end only the remaining bytes are taken, so the level never includes what
        // follows the data chunk.
        const qint64 size = qMin<qint64>(m_format.bytesForDuration(LevelIntervalMs * 1000), m_dataSize - pos);
        QByteArray block;
        if (size > 0 && m_file.seek(m_dataOffset + pos))
            block = m_file.read(size);
        m_events.level(PeakLevel(block.constData(), block.size()));
    }
}

void QtAudioPlayer::stop()
{
    if (!m_active)
        return;
    close();
    // Sent when everything is closed, so the listener can call play() from here. A second stop()
    // returns above and sends nothing.
    if (m_events.deactivate)
        m_events.deactivate();
}

void QtAudioPlayer::close()
{
    if (!m_active)
        return;
    endRun();
    m_file.close();
    m_active = false;
    m_paused = false;
    // After endRun(), which has just stored the position reached; this makes positionMs() return 0
    // once closed.
    m_runStart = 0;
}

} // namespace tervio
