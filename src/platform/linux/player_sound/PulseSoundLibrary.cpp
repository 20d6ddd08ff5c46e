/*
 * Links the dictation player to the sound server: it opens an MP3 file, checks its length and
 * wraps the decoder in a stream with a playback device of its own. The decoder is shared with that
 * device, so seeks and tempo changes go through the device while it is open. The position lives in
 * the device while it is open and in the stream while it is closed, and the activate and
 * deactivate events carry it across.
 */
#include "PulseSoundLibrary.h"

#include "Mp3TempoSource.h"
#include "PulseAudioPlayer.h"
#include "PulseConnection.h"
#include "TLog.h"

#include <QEventLoop>
#include <QFile>
#include <soundtouch/SoundTouch.h>

#include <limits>
#include <thread>

namespace tervio {

namespace {

constexpr int ConnectTimeoutMs = 3000;

// One dictation: its decoder shared with the playback device while that is open.
class PulseSoundStream final : public ISoundStream
{
public:
    explicit PulseSoundStream(std::shared_ptr<Mp3TempoSource> source) : m_source(std::move(source))
    {
        // Opening the device seeks to the remembered place, and closing it stores where it ended.
        // Both callbacks capture this, so they must not outlive the stream.
        IAudioOutput::Events events;
        events.activate = [this] { m_player.setPositionBytes(m_position); };
        events.deactivate = [this] { m_position = m_player.endPositionBytes(); };
        m_player.setEvents(std::move(events));
    }
    // The events go first: the members are destroyed after this body, and a deactivate raised
    // while the player closes would write into a stream half gone.
    ~PulseSoundStream() override { m_player.setEvents({}); }

    int sampleRate() const override { return m_source->sampleRate(); }
    int channels() const override { return m_source->channels(); }
    qint64 length() const override { return m_source->lengthBytes(); }
    qint64 position() const override { return m_player.isActive() ? m_player.positionBytes() : m_position; }
    void setPosition(qint64 bytes) override
    {
        // With the device closed the place is cut to a whole frame here: in stereo, 4 bytes a
        // frame, 10,003 becomes 10,000.
        bytes = qBound<qint64>(0, bytes, length());
        if (m_player.isActive())
            m_player.setPositionBytes(bytes);
        else
            m_position = bytes - bytes % (2 * channels());
    }
    bool isActive() const override { return m_player.isActive() && !m_player.isPaused(); }
    void play() override
    {
        // An open device is merely paused and goes on from where it stands; a closed one is opened
        // anew and gets its place from the activate event.
        if (m_player.isActive()) {
            m_player.setPaused(false);
            return;
        }
        QString error;
        if (!m_player.playSource(m_source, &error))
            AppLog().Write(QStringLiteral("Reproductor de dictado: ") + error);
    }
    void pause() override { m_player.setPaused(true); }
    void stop() override { m_player.stop(); }
    void setTempo(int percent) override
    {
        // The cast holds because m_source, an Mp3TempoSource, is the one source this stream gives
        // its player.
        const auto change = [percent](PcmSource& source) { static_cast<Mp3TempoSource&>(source).setTempo(percent); };
        if (m_player.isActive())
            m_player.changeSource(change);
        else
            change(*m_source);
    }

private:
    std::shared_ptr<Mp3TempoSource> m_source;
    PulseAudioPlayer m_player;
    qint64 m_position = 0; // where the stream stands while its device is closed
};

} // namespace

bool PulseSoundLibrary::init()
{
    QString error;
    if (PulseConnection::open(ConnectTimeoutMs, &error))
        return true;
    AppLog().Write(QStringLiteral("Sonido: ") + error);
    return false;
}

std::optional<ISoundLibrary::Problem> PulseSoundLibrary::tempoLibraryProblem()
{
    // The id divided by 10,000 leaves the major version: 20302 and 20100 both give 2 and count as
    // compatible.
    if (soundtouch::SoundTouch::getVersionId() / 10000 == SOUNDTOUCH_VERSION_ID / 10000)
        return std::nullopt;
    // The program was built against another major version of SoundTouch than the one installed.
    return Problem{
        QStringLiteral("Se cargó una versión incompatible de la biblioteca de tempo SoundTouch (%1; "
                       "se necesita la %2)")
            .arg(QString::fromLatin1(soundtouch::SoundTouch::getVersionString()), QStringLiteral(SOUNDTOUCH_VERSION)),
        QStringLiteral("Biblioteca de tempo incompatible")};
}

ISoundLibrary::Opened PulseSoundLibrary::openStream(const QString& file)
{
    std::unique_ptr<Mp3TempoSource> source;
    QString error;
    auto input = std::make_unique<QFile>(file);
    if (input->open(QIODevice::ReadOnly)) {
        // A dictation of hours takes a while to scan: the window stays alive meanwhile. The result is taken
        // after the join, which the thread checker sees (QThread's wait synchronises inside Qt).
        QEventLoop loop;
        // The worker writes source and error before it posts quit, and they are read after the
        // join. The quit is queued to the loop's own thread, so a scan that ends before exec
        // starts still ends the loop.
        std::thread scan([&source, &error, &input, &loop] {
            source = Mp3TempoSource::open(std::move(input), &error);
            QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
        });
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        scan.join();
    } else {
        error = input->errorString();
    }

    Opened opened;
    if (!source) {
        AppLog().Write(QStringLiteral("Reproductor de dictado: no se abre el dictado (%1)").arg(error));
        return opened;
    }
    // The limit is 2,147,483,647 bytes, about 3 h 22 min at 44,100 Hz stereo. The gauge takes the
    // length as an int, which this check keeps from overflowing.
    if (source->lengthBytes() > std::numeric_limits<qint32>::max()) {
        AppLog().Write(QStringLiteral("Reproductor de dictado: dictado de %1 bytes de sonido, más de lo que el "
                                      "reproductor puede recorrer")
                           .arg(source->lengthBytes()));
        opened.refusal = QStringLiteral("El dictado es demasiado largo para el reproductor (más de 2 GB de sonido). "
                                        "El informe se abre sin reproductor.");
        return opened;
    }
    opened.stream = std::make_unique<PulseSoundStream>(std::shared_ptr<Mp3TempoSource>(std::move(source)));
    return opened;
}

} // namespace tervio
