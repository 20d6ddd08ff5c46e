#include "EventSoundPlayer.h"

#include "PulseConnection.h"
#include "WavFile.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>
#include <limits>
#include <pulse/pulseaudio.h>

namespace tervio {

namespace {

constexpr int ConnectTimeoutMs = 2000;
constexpr int QueueMs = 20;
constexpr int BackgroundCheckMs = 50; // how soon a sound played in the background gives its stream back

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
    QEventLoop* wait = nullptr; // none while the sound plays in the background
    pa_operation* drain = nullptr; // answered by the server also after the stream went: dropped with it

    void end(bool failure)
    {
        ended = true;
        failed = failure;
        // By name: nothing of ours is handed to the caller's thread with the call.
        if (wait)
            QMetaObject::invokeMethod(wait, "quit", Qt::QueuedConnection);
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
        sound->drain = pa_stream_drain(stream, &Drained, sound);
        if (!sound->drain)
            sound->end(true);
    }
}

void StateChanged(pa_stream* stream, void* data)
{
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
        static_cast<Sound*>(data)->end(true);
}

} // namespace

struct EventSoundPlayer::Playing
{
    std::shared_ptr<PulseConnection> connection;
    pa_stream* stream = nullptr;
    Sound sound;
    QDeadlineTimer limit;

    // Lock held. The sound may go right after: no answer of the server may reach it any more.
    void release()
    {
        PulseConnection::dropOperation(sound.drain);
        PulseConnection::releaseStream(stream);
    }
};

EventSoundPlayer::EventSoundPlayer(int marginMs) : m_marginMs(marginMs), m_timerContext(std::make_unique<QObject>())
{
}

EventSoundPlayer::~EventSoundPlayer()
{
    m_timerContext.reset();
    if (m_background) {
        PulseConnection::Locker lock(*m_background->connection);
        m_background->release();
    }
}

IEventSoundPlayer::Result EventSoundPlayer::playWavImage(const QByteArray& image)
{
    finishBackground();
    std::unique_ptr<Playing> playing;
    const Result result = start(image, playing);
    return playing ? finish(*playing) : result;
}

IEventSoundPlayer::Result EventSoundPlayer::startWavImage(const QByteArray& image)
{
    finishBackground();
    std::unique_ptr<Playing> playing;
    const Result result = start(image, playing);
    if (playing) {
        m_background = std::move(playing);
        releaseBackgroundOnceEnded();
    }
    return result;
}

IEventSoundPlayer::Result EventSoundPlayer::start(const QByteArray& image, std::unique_ptr<Playing>& playing)
{
    const std::optional<WavInfo> info = ReadWavInfo(image);
    if (!info || info->formatTag != 1 || info->channels < 1 || info->channels > 8 || info->sampleRate < 1000 ||
        info->sampleRate > 384000 || SampleFormatFor(info->bitsPerSample) == PA_SAMPLE_INVALID)
        return Result::BadImage;
    const pa_sample_spec spec{SampleFormatFor(info->bitsPerSample), uint32_t(info->sampleRate),
                              uint8_t(info->channels)};
    const qsizetype frameBytes = qsizetype(pa_frame_size(&spec));
    auto sound = std::make_unique<Playing>();
    sound->sound.pcm = image.mid(info->dataOffset, info->dataSize - info->dataSize % frameBytes);
    if (sound->sound.pcm.isEmpty())
        return Result::Played;

    if (!connected()) {
        m_connection = PulseConnection::open(ConnectTimeoutMs, nullptr);
        if (!m_connection)
            return Result::NoOutput;
    }
    // A sound played from within another's wait may replace the connection: each keeps its own.
    sound->connection = m_connection;
    sound->limit.setRemainingTime(qint64(sound->sound.pcm.size()) * 1000 / qint64(pa_bytes_per_second(&spec)) +
                                  m_marginMs);

    PulseConnection::Locker lock(*sound->connection);
    pa_buffer_attr attributes;
    attributes.maxlength = attributes.prebuf = attributes.minreq = attributes.fragsize =
        std::numeric_limits<uint32_t>::max();
    // A short queue asks the server for a short device latency: the wait is the sound plus that.
    attributes.tlength = uint32_t(pa_usec_to_bytes(QueueMs * PA_USEC_PER_MSEC, &spec));
    sound->stream = sound->connection->connectStream(PulseConnection::Direction::Playback, "Aviso", spec,
                                                     attributes, ConnectTimeoutMs, nullptr);
    if (!sound->stream)
        return Result::NoOutput;
    pa_stream_set_state_callback(sound->stream, &StateChanged, &sound->sound);
    pa_stream_set_write_callback(sound->stream, &Feed, &sound->sound);
    Feed(sound->stream, pa_stream_writable_size(sound->stream), &sound->sound);
    playing = std::move(sound);
    return Result::Played;
}

IEventSoundPlayer::Result EventSoundPlayer::finish(Playing& playing)
{
    QEventLoop wait;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &wait, &QEventLoop::quit);
    limit.start(int(qMax<qint64>(0, playing.limit.remainingTime())));
    for (;;) {
        {
            PulseConnection::Locker lock(*playing.connection);
            if (playing.sound.ended || !limit.isActive()) {
                playing.sound.wait = nullptr;
                playing.release();
                return playing.sound.failed ? Result::NoOutput : Result::Played;
            }
            playing.sound.wait = &wait;
        }
        wait.exec();
    }
}

void EventSoundPlayer::finishBackground()
{
    // Taken out first: a sound asked for from within this wait finds nothing left to wait for.
    if (std::unique_ptr<Playing> background = std::move(m_background))
        finish(*background);
}

void EventSoundPlayer::releaseBackgroundOnceEnded()
{
    if (!m_background)
        return;
    bool over = false;
    {
        PulseConnection::Locker lock(*m_background->connection);
        over = m_background->sound.ended || m_background->limit.hasExpired();
        if (over)
            m_background->release();
    }
    if (over)
        m_background.reset();
    else
        QTimer::singleShot(BackgroundCheckMs, m_timerContext.get(), [this] { releaseBackgroundOnceEnded(); });
}

bool EventSoundPlayer::connected()
{
    if (!m_connection)
        return false;
    PulseConnection::Locker lock(*m_connection);
    return m_connection->isGood();
}

} // namespace tervio
