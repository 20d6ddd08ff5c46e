/*
 * Records the default sound input into a mono 16-bit WAV file. The audio source writes into a
 * Capture device, which passes each piece to receive(); there it is cut into frames, written to
 * the file and reported as a peak level. start() writes a header with zero sizes, and close()
 * writes it again with the real ones. Failures go through failLater(), which queues the stop so
 * that it does not run inside a call of the source.
 */
#include "QtAudioRecorder.h"

#include "AudioLevel.h"
#include "WavFile.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QMediaDevices>
#include <QMetaObject>
#include <limits>

namespace tervio {

namespace {

// Must agree with the channel count and sample size given to PcmWavHeader(), since the bytes go
// into the file unconverted.
QAudioFormat DictationFormat()
{
    QAudioFormat format;
    format.setSampleRate(QtAudioRecorder::SampleRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    return format;
}

QString ErrorName(QAudio::Error error)
{
    switch (error) {
    case QAudio::OpenError:
        return QStringLiteral("el dispositivo no se pudo abrir");
    case QAudio::IOError:
        return QStringLiteral("error de lectura del dispositivo");
    case QAudio::UnderrunError:
        return QStringLiteral("el dispositivo no entrega datos");
    case QAudio::FatalError:
        return QStringLiteral("el dispositivo dejó de funcionar");
    case QAudio::NoError:
        // A device that stopped without reporting an error gets the general text below.
        break;
    }
    return QStringLiteral("el dispositivo se cerró");
}

} // namespace

// The device the source writes the captured sound into.
class QtAudioRecorder::Capture final : public QIODevice
{
public:
    explicit Capture(QtAudioRecorder& owner) : m_owner(owner) {}

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override
    {
        m_owner.receive(data, size);
        // The piece counts as taken even when the file could not be written: that failure travels
        // through failLater(), not through the source.
        return size;
    }

private:
    QtAudioRecorder& m_owner;
};

QtAudioRecorder::QtAudioRecorder(QObject* parent) : QObject(parent) {}

QtAudioRecorder::~QtAudioRecorder()
{
    m_events = {}; // nobody listens any more
    // A take still running gets its last sound and its completed header; with the events cleared,
    // nothing is announced.
    close();
}

bool QtAudioRecorder::start(const QString& file, QString* error)
{
    const auto failWith = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    // Completes an earlier take first, because m_file, m_frame and m_written are used again below.
    stop();

    // Checked before the file is opened: without a device, an existing file of that name is not
    // truncated.
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull())
        return failWith(QStringLiteral("no hay ningún dispositivo de grabación de sonido"));

    m_file.setFileName(file);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return failWith(QStringLiteral("no se puede crear el archivo %1: %2").arg(file, m_file.errorString()));
    // Holds the place at the start of the file that close() overwrites once the length is known.
    const QByteArray header = PcmWavHeader(SampleRate, 1, 16, 0);
    if (m_file.write(header) != header.size()) {
        const QString text = QStringLiteral("no se puede escribir el archivo %1: %2").arg(file, m_file.errorString());
        m_file.close();
        QFile::remove(file);
        return failWith(text);
    }

    m_frame.clear();
    m_written = 0;
    m_paused = false;
    m_failing = false;
    m_capture = std::make_unique<Capture>(*this);
    m_capture->open(QIODevice::WriteOnly);
    m_source = std::make_unique<QAudioSource>(device, DictationFormat());
    connect(m_source.get(), &QAudioSource::stateChanged, this, &QtAudioRecorder::deviceStateChanged);
    m_active = true; // before start(): its state changes arrive at once
    m_source->start(m_capture.get());
    if (m_source->error() != QAudio::NoError || m_source->state() == QAudio::StoppedState) {
        // Fetched before the source is destroyed.
        const QString text = ErrorName(m_source->error());
        // Cleared first, so that a state change while the source is destroyed is not taken for a
        // failure. A call that failLater() queued during the failed start also finds it false and
        // does nothing.
        m_active = false;
        // The source goes before the capture device it writes into.
        m_source.reset();
        m_capture.reset();
        m_file.close();
        QFile::remove(file); // a take that never started leaves nothing behind
        return failWith(QStringLiteral("no se pudo iniciar la grabación (%1)").arg(text));
    }
    if (m_events.activate)
        m_events.activate();
    return true;
}

void QtAudioRecorder::receive(const char* data, qint64 size)
{
    if (!m_active)
        return;
    // Pieces come in any size and need not match a frame. If two and a half frames are waiting,
    // two are written and the half stays for the next call.
    m_frame.append(data, size);
    qsizetype done = 0;
    while (m_frame.size() - done >= FrameBytes) {
        const char* frame = m_frame.constData() + done;
        if (!writeSound(frame, FrameBytes)) {
            failLater(QStringLiteral("no se puede escribir la grabación en %1: %2")
                          .arg(m_file.fileName(), m_file.errorString()));
            // Dropped so that close() does not append a leftover after the failed write.
            m_frame.clear();
            return;
        }
        done += FrameBytes;
        if (m_events.level)
            m_events.level(PeakLevel(frame, FrameBytes));
    }
    // Removed once for all the frames written, rather than moving the rest of the buffer after
    // each one.
    m_frame.remove(0, done);
}

bool QtAudioRecorder::writeSound(const char* data, qint64 size)
{
    if (m_file.write(data, size) != size)
        return false;
    // Counts complete writes only; close() takes the data size in the header from this.
    m_written += size;
    return true;
}

void QtAudioRecorder::deviceStateChanged(QAudio::State state)
{
    // Our own stop() closes the device too; only an end we did not ask for is a failure.
    if (state == QAudio::StoppedState && m_active && !m_closing)
        failLater(ErrorName(m_source ? m_source->error() : QAudio::FatalError));
}

void QtAudioRecorder::failLater(const QString& error)
{
    // Only the first failure of a take is reported; close() and start() clear the flag.
    if (m_failing)
        return;
    m_failing = true;
    // Out of the device's own call: the listeners may stop or restart the recorder.
    QMetaObject::invokeMethod(
        this,
        [this, error] {
            // The take may have been stopped between the queuing and this call; close() has then
            // cleared both flags.
            if (!m_active || !m_failing)
                return;
            if (m_events.failed)
                m_events.failed(error);
            stop();
        },
        Qt::QueuedConnection);
}

void QtAudioRecorder::stop()
{
    if (!m_active)
        return;
    // The file is complete before the listener hears of the end, so it can be opened from the
    // deactivate event.
    close();
    if (m_events.deactivate)
        m_events.deactivate();
}

void QtAudioRecorder::close()
{
    if (!m_active)
        return;
    // m_active stays true meanwhile, so receive() still accepts that sound, and m_closing keeps
    // deviceStateChanged() from reporting the stop as a failure.
    m_closing = true; // what the source still hands over while it stops is kept
    if (m_source) {
        m_source->stop();
        m_source->disconnect(this);
        // stop() may have been called from within one of the source's own calls.
        m_source.release()->deleteLater();
    }
    // Only after the source has been stopped, since it writes into this device.
    m_capture.reset();
    // The sound of a last, partial frame is kept; whole samples only.
    const qsizetype rest = m_frame.size() - m_frame.size() % 2;
    // With 7 bytes left over, 6 are written: half a 16-bit sample is of no use.
    if (rest > 0)
        writeSound(m_frame.constData(), rest);
    m_frame.clear();
    // The header gets its sizes now: the file is a complete WAV file from here on.
    const qint64 data = qMin<qint64>(m_written, std::numeric_limits<quint32>::max() - 36);
    // The limit above, 4294967259 bytes, keeps the cast from wrapping. Sound beyond it stays in
    // the file, but the header does not count it.
    const QByteArray header = PcmWavHeader(SampleRate, 1, 16, static_cast<quint32>(data));
    // If this fails, only a warning is logged; the take still ends and the sound already written
    // stays.
    if (!m_file.seek(0) || m_file.write(header) != header.size())
        qWarning("tervio: the WAV header of %s could not be completed", qPrintable(m_file.fileName()));
    m_file.close();
    // The flags are reset last, because receive() and deviceStateChanged() rely on them while the
    // source stops.
    m_active = false;
    m_paused = false;
    m_failing = false;
    m_closing = false;
}

void QtAudioRecorder::pause()
{
    if (m_active && !m_paused && m_source) {
        // Source, file and partial frame are all kept, so the sound after resume() follows
        // directly on what came before, with no silence written for the pause.
        m_source->suspend();
        m_paused = true;
    }
}

void QtAudioRecorder::resume()
{
    if (m_active && m_paused && m_source) {
        m_source->resume();
        m_paused = false;
    }
}

} // namespace tervio
