#include "Mp3TempoSource.h"

#include "Resampler.h"

#include <QtEndian>
#include <soundtouch/SoundTouch.h>

namespace tervio {

namespace {

constexpr int ChunkFrames = 2048; // decoded at a time for the stretcher: under 0.2 s at 11,025 Hz
constexpr int StalledReads = 64;  // reads in a row without a sample: the decoder is stuck

// The length in frames that decoding really gives. The scan's count can promise more: a file cut short keeps
// the length its encoder wrote in its header. The last two seconds or so are decoded to find the true end.
qint64 trueLength(mpg123_handle* h, off_t scanned, long rate)
{
    if (scanned <= 0)
        return 0;
    const off_t from = qMax<off_t>(0, scanned - off_t(2 * rate));
    off_t at = mpg123_seek(h, from, SEEK_SET);
    if (at < 0)
        return 0;
    std::vector<unsigned char> buffer(65536);
    int stalled = 0;
    for (;;) {
        size_t got = 0;
        const int result = mpg123_read(h, buffer.data(), buffer.size(), &got);
        at = qMax(at, mpg123_tell(h));
        if (result != MPG123_OK && result != MPG123_NEW_FORMAT)
            break; // the end (or damage: what follows is not heard either)
        if (got == 0 && ++stalled >= StalledReads)
            break;
    }
    return qMin<qint64>(qint64(scanned), qint64(at));
}

} // namespace

std::unique_ptr<Mp3TempoSource> Mp3TempoSource::open(std::unique_ptr<QIODevice> input, QString* error)
{
    const auto failWith = [error](const QString& text) {
        if (error)
            *error = text;
        return nullptr;
    };
    if (!input || !input->isOpen() || input->isSequential())
        return failWith(QStringLiteral("el dictado no se puede leer"));
    std::unique_ptr<Mp3TempoSource> source(new Mp3TempoSource);
    source->m_input = std::move(input);
    int code = MPG123_OK;
    source->m_handle = NewMpg123Handle(&code);
    mpg123_handle* h = source->m_handle.get();
    if (!h)
        return failWith(QStringLiteral("no se pudo iniciar el decodificador MP3: ") + Mpg123Error(nullptr, code));
    if (!OpenMpg123Device(h, *source->m_input))
        return failWith(QStringLiteral("el dictado no se puede abrir: ") + Mpg123Error(h, MPG123_ERR));
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_getformat(h, &rate, &channels, &encoding) != MPG123_OK || rate <= 0 || channels < 1 || channels > 2)
        return failWith(QStringLiteral("el archivo no es un dictado MP3: ") + Mpg123Error(h, MPG123_ERR));
    // A full scan makes the length and every seek exact, also for files of variable bit rate.
    if (mpg123_scan(h) != MPG123_OK)
        return failWith(QStringLiteral("el dictado no se pudo recorrer: ") + Mpg123Error(h, MPG123_ERR));
    const qint64 frames = trueLength(h, mpg123_length(h), rate);
    if (frames <= 0 || mpg123_seek(h, 0, SEEK_SET) < 0)
        return failWith(QStringLiteral("el dictado no tiene sonido"));
    source->m_rate = int(rate);
    source->m_channels = channels;
    source->m_frameBytes = 2 * channels;
    source->m_length = qint64(frames) * source->m_frameBytes;
    source->m_stretch = std::make_unique<soundtouch::SoundTouch>();
    source->m_stretch->setSampleRate(uint(rate));
    source->m_stretch->setChannels(uint(channels));
    // Values for speech: shorter sequences keep syllables whole at low speeds.
    source->m_stretch->setSetting(SETTING_SEQUENCE_MS, 40);
    source->m_stretch->setSetting(SETTING_SEEKWINDOW_MS, 15);
    source->m_stretch->setSetting(SETTING_OVERLAP_MS, 8);
    return source;
}

Mp3TempoSource::~Mp3TempoSource() = default;

void Mp3TempoSource::setTempo(int percent)
{
    m_tempo = qBound(10, percent, 400);
}

bool Mp3TempoSource::seek(qint64 bytes)
{
    const qint64 frames = qBound<qint64>(0, bytes, m_length) / m_frameBytes;
    if (mpg123_seek(m_handle.get(), off_t(frames), SEEK_SET) < 0)
        return false;
    m_decoded = frames * m_frameBytes;
    m_decoderDone = m_decoded >= m_length;
    m_flushed = false;
    m_stretching = m_tempo != 100;
    m_stretch->clear();
    if (m_stretching)
        m_stretch->setTempo(m_tempo / 100.0);
    return true;
}

bool Mp3TempoSource::atEnd() const
{
    return m_stretching ? m_flushed && m_stretch->numSamples() == 0 : m_decoderDone;
}

qint64 Mp3TempoSource::read(char* out, qint64 max)
{
    max -= max % m_frameBytes;
    return m_stretching ? readStretched(out, max) : decode(out, max);
}

qint64 Mp3TempoSource::decode(char* out, qint64 max)
{
    max = qMin(max, m_length - m_decoded);
    qint64 done = 0;
    int stalled = 0;
    while (done < max && !m_decoderDone) {
        size_t got = 0;
        const int result = mpg123_read(m_handle.get(), reinterpret_cast<unsigned char*>(out + done),
                                       size_t(max - done), &got);
        done += qint64(got);
        if (result == MPG123_NEW_FORMAT) {
            long rate = 0;
            int channels = 0;
            int encoding = 0;
            // Positions count in the first format: a change of format ends the dictation there.
            if (mpg123_getformat(m_handle.get(), &rate, &channels, &encoding) != MPG123_OK || rate != m_rate ||
                channels != m_channels)
                m_decoderDone = true;
        } else if (result != MPG123_OK) {
            m_decoderDone = true; // the end, or damage: what follows is not heard
        } else if (got == 0 && ++stalled >= StalledReads) {
            m_decoderDone = true;
        }
    }
    done -= done % m_frameBytes;
    m_decoded += done;
    if (m_decoded >= m_length)
        m_decoderDone = true;
    return done;
}

qint64 Mp3TempoSource::readStretched(char* out, qint64 max)
{
    const int channels = m_channels;
    qint64 done = 0;
    while (done < max) {
        const auto want = uint((max - done) / m_frameBytes);
        m_floats.resize(size_t(want) * size_t(channels));
        const uint got = m_stretch->receiveSamples(m_floats.data(), want);
        if (got > 0) {
            for (size_t i = 0; i < size_t(got) * size_t(channels); ++i)
                qToLittleEndian(FloatToSample(m_floats[i]), out + done + qint64(2 * i));
            done += qint64(got) * m_frameBytes;
            continue;
        }
        if (m_flushed)
            break;
        if (m_decoderDone) {
            m_stretch->flush(); // the last samples out of the stretcher
            m_flushed = true;
            continue;
        }
        m_pcm.resize(size_t(ChunkFrames) * size_t(m_frameBytes));
        const qint64 bytes = decode(m_pcm.data(), qint64(m_pcm.size()));
        const auto samples = size_t(bytes / 2);
        m_floats.resize(samples);
        for (size_t i = 0; i < samples; ++i)
            m_floats[i] = SampleToFloat(qFromLittleEndian<std::int16_t>(m_pcm.data() + 2 * i));
        if (samples > 0)
            m_stretch->putSamples(m_floats.data(), uint(samples / size_t(channels)));
    }
    return done;
}

} // namespace tervio
