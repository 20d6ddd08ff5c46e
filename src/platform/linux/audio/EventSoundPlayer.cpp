#include "EventSoundPlayer.h"

#include "PulseConnection.h"
#include "WavFile.h"

#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>
#include <limits>
#include <pulse/pulseaudio.h>

namespace tervio {

namespace {

constexpr int ConnectTimeoutMs = 2000;
constexpr int QueueMs = 20;

pa_sample_format_t SampleFormatFor(int bits)
{
    switch (bits) {
    case 8:
        return PA_SAMPLE_U8;
    case 16:
        return PA_SAMPLE_S16LE;
    case 32:
        return PA_SAMPLE_S32LE;
    default:
        return PA_SAMPLE_INVALID;
    }
}

// One sound on its way: touched by the event thread (lock held) and, with the lock, by the caller.
struct Sound
{
    QByteArray pcm;
    qsizetype written = 0;
    bool draining = false;
    bool ended = false;
    bool failed = false;
    QEventLoop* wait = nullptr;

    void end(bool failure)
    {
        ended = true;
        failed = failure;
        QMetaObject::invokeMethod(wait, &QEventLoop::quit, Qt::QueuedConnection);
    }
};

void Drained(pa_stream*, int success, void* data)
{
    static_cast<Sound*>(data)->end(!success);
}

void Feed(pa_stream* stream, size_t bytes, void* data)
{
    auto* sound = static_cast<Sound*>(data);
    if (sound->draining)
        return;
    const qsizetype size = qMin<qsizetype>(qsizetype(bytes), sound->pcm.size() - sound->written);
    if (size > 0 && pa_stream_write(stream, sound->pcm.constData() + sound->written, size_t(size), nullptr, 0,
                                    PA_SEEK_RELATIVE) == 0)
        sound->written += size;
    if (sound->written >= sound->pcm.size()) {
        sound->draining = true;
        if (pa_operation* operation = pa_stream_drain(stream, &Drained, sound))
            pa_operation_unref(operation);
        else
            sound->end(true);
    }
}

void StateChanged(pa_stream* stream, void* data)
{
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
        static_cast<Sound*>(data)->end(true);
}

} // namespace

EventSoundPlayer::EventSoundPlayer(int marginMs) : m_marginMs(marginMs) {}

EventSoundPlayer::~EventSoundPlayer() = default;

IEventSoundPlayer::Result EventSoundPlayer::playWavImage(const QByteArray& image)
{
    const std::optional<WavInfo> info = ReadWavInfo(image);
    if (!info || info->formatTag != 1 || info->channels < 1 || info->channels > 8 || info->sampleRate < 1000 ||
        info->sampleRate > 384000 || SampleFormatFor(info->bitsPerSample) == PA_SAMPLE_INVALID)
        return Result::BadImage;
    const pa_sample_spec spec{SampleFormatFor(info->bitsPerSample), uint32_t(info->sampleRate),
                              uint8_t(info->channels)};
    const qsizetype frameBytes = qsizetype(pa_frame_size(&spec));
    QEventLoop wait;
    Sound sound;
    sound.pcm = image.mid(info->dataOffset, info->dataSize - info->dataSize % frameBytes);
    sound.wait = &wait;
    if (sound.pcm.isEmpty())
        return Result::Played;

    if (!connected()) {
        m_connection = PulseConnection::open(ConnectTimeoutMs, nullptr);
        if (!m_connection)
            return Result::NoOutput;
    }
    // A sound played from within this one's wait may replace the connection: this one keeps its own.
    const std::shared_ptr<PulseConnection> connection = m_connection;

    pa_stream* stream = nullptr;
    {
        PulseConnection::Locker lock(*connection);
        pa_buffer_attr attributes;
        attributes.maxlength = attributes.prebuf = attributes.minreq = attributes.fragsize =
            std::numeric_limits<uint32_t>::max();
        // A short queue asks the server for a short device latency: the wait is the sound plus that.
        attributes.tlength = uint32_t(pa_usec_to_bytes(QueueMs * PA_USEC_PER_MSEC, &spec));
        stream = connection->connectStream(PulseConnection::Direction::Playback, "Aviso", spec, attributes,
                                           ConnectTimeoutMs, nullptr);
        if (!stream)
            return Result::NoOutput;
        pa_stream_set_state_callback(stream, &StateChanged, &sound);
        pa_stream_set_write_callback(stream, &Feed, &sound);
        Feed(stream, pa_stream_writable_size(stream), &sound);
    }
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &wait, &QEventLoop::quit);
    limit.start(int(qint64(sound.pcm.size()) * 1000 / qint64(pa_bytes_per_second(&spec))) + m_marginMs);
    for (;;) {
        {
            PulseConnection::Locker lock(*connection);
            if (sound.ended || !limit.isActive()) {
                PulseConnection::releaseStream(stream);
                return sound.failed ? Result::NoOutput : Result::Played;
            }
        }
        wait.exec();
    }
}

bool EventSoundPlayer::connected()
{
    if (!m_connection)
        return false;
    PulseConnection::Locker lock(*m_connection);
    return m_connection->isGood();
}

} // namespace tervio
