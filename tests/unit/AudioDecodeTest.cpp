// MP3 dictations into the recording format: the resampler alone, then real MP3 files made by the lame
// program at every kind of rate and channel count, decoded by libmpg123 (compared with the mpg123
// program's own decode), broken inputs, and the worker-thread route with its events.

#include "CannotRun.h"
#include "Mp3Decoder.h"
#include "Resampler.h"
#include "WavFile.h"

#include <QBuffer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace tervio;

namespace {

std::vector<float> tone(int rate, double seconds, double hz, double amplitude)
{
    std::vector<float> out(static_cast<std::size_t>(std::llround(rate * seconds)));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    return out;
}

// Amplitude of the `hz` component (Goertzel), over the middle of the signal.
double amplitudeAt(const std::vector<float>& x, int rate, double hz)
{
    const std::size_t from = x.size() / 4;
    const std::size_t to = x.size() * 3 / 4;
    double re = 0.0;
    double im = 0.0;
    for (std::size_t i = from; i < to; ++i) {
        const double a = 2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate;
        re += x[i] * std::cos(a);
        im += x[i] * std::sin(a);
    }
    return 2.0 * std::hypot(re, im) / static_cast<double>(to - from);
}

std::vector<float> resample(const std::vector<float>& in, int from, int to, std::size_t chunk)
{
    Resampler r(from, to);
    EXPECT_TRUE(r.isValid());
    std::vector<float> out;
    for (std::size_t i = 0; i < in.size(); i += chunk)
        r.push(in.data() + i, std::min(chunk, in.size() - i), out);
    r.finish(out);
    return out;
}

TEST(Resampler, EveryMp3RateKeepsLengthAndToneAndDropsWhatCannotBeKept)
{
    for (const int rate : {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000}) {
        SCOPED_TRACE(rate);
        const std::vector<float> in = tone(rate, 2.0, 1000.0, 0.5);
        const std::vector<float> out = resample(in, rate, 11025, 4093);
        EXPECT_EQ(out.size(), static_cast<std::size_t>(std::llround(in.size() * 11025.0 / rate)));
        EXPECT_NEAR(amplitudeAt(out, 11025, 1000.0), 0.5, 0.01);
        if (rate >= 16000) {
            // A tone above the new Nyquist frequency must not fold back into the band.
            const double high = 0.45 * rate > 7000 ? 7000.0 : 6000.0;
            const std::vector<float> hiss = resample(tone(rate, 2.0, high, 0.5), rate, 11025, 1000);
            const double folded = 11025.0 - high;
            EXPECT_LT(amplitudeAt(hiss, 11025, folded), 0.5 * 0.01) << "folded to " << folded;
        }
    }
}

TEST(Resampler, ChunkingDoesNotChangeTheResult)
{
    const std::vector<float> in = tone(44100, 0.5, 440.0, 0.3);
    const std::vector<float> whole = resample(in, 44100, 11025, in.size());
    const std::vector<float> bits = resample(in, 44100, 11025, 7);
    ASSERT_EQ(whole.size(), bits.size());
    for (std::size_t i = 0; i < whole.size(); ++i)
        ASSERT_NEAR(whole[i], bits[i], 1e-6) << i;
    EXPECT_FALSE(Resampler(0, 11025).isValid());
    EXPECT_FALSE(Resampler(44099 * 97, 11025 * 89).isValid()); // a ratio finer than the filter table
}

TEST(WavFile, HeaderRoundTripAndOddFiles)
{
    QByteArray image = PcmWavHeader(11025, 1, 16, 4) + QByteArray("\1\0\2\0", 4);
    auto info = ReadWavInfo(image);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->formatTag, 1);
    EXPECT_EQ(info->sampleRate, 11025);
    EXPECT_EQ(info->averageBytesPerSecond, 22050);
    EXPECT_EQ(info->dataOffset, 44);
    EXPECT_EQ(info->dataSize, 4);
    // A header that promises more than the image holds is cut to what is there.
    info = ReadWavInfo(PcmWavHeader(11025, 1, 16, 1000) + QByteArray(10, '\0'));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->dataSize, 10);
    for (const QByteArray& bad : {QByteArray(), QByteArray("RIFF"), QByteArray("RIFF\0\0\0\0WAVE", 12),
                                  PcmWavHeader(11025, 1, 16, 0).left(36), QByteArray(100, '\xFF')})
        EXPECT_FALSE(ReadWavInfo(bad)) << bad.toHex().toStdString();
}

class Mp3Files : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("lame")).isEmpty()) {
            TERVIO_CANNOT_RUN("the lame program is not installed");
        }
        ASSERT_TRUE(m_dir.isValid());
    }

    QString path(const QString& name) const { return m_dir.filePath(name); }

    // A WAV of `seconds` at `rate` with 1 kHz in the left channel (0.6) and the right (0.2), then lame.
    QString makeMp3(const QString& name, int rate, int channels, double seconds, const QStringList& lameArgs)
    {
        const std::vector<float> left = tone(rate, seconds, 1000.0, 0.6);
        const std::vector<float> right = tone(rate, seconds, 1000.0, 0.2);
        QByteArray pcm;
        for (std::size_t i = 0; i < left.size(); ++i) {
            for (int c = 0; c < channels; ++c) {
                const qint16 s = qToLittleEndian(FloatToSample(c == 0 ? left[i] : right[i]));
                pcm.append(reinterpret_cast<const char*>(&s), 2);
            }
        }
        const QString wav = path(name + QStringLiteral(".in.wav"));
        QFile f(wav);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(PcmWavHeader(rate, channels, 16, static_cast<quint32>(pcm.size())) + pcm);
        f.close();
        const QString mp3 = path(name + QStringLiteral(".mp3"));
        EXPECT_EQ(QProcess::execute(QStringLiteral("lame"), QStringList{QStringLiteral("--quiet")} + lameArgs +
                                                                QStringList{wav, mp3}),
                  0);
        return mp3;
    }

    static std::vector<float> readMono16(const QString& file, WavInfo& info)
    {
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        const auto read = ReadWavInfo(f);
        EXPECT_TRUE(read);
        if (!read)
            return {};
        info = *read;
        f.seek(info.dataOffset);
        const QByteArray data = f.read(info.dataSize);
        std::vector<float> out(static_cast<std::size_t>(data.size() / 2));
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = SampleToFloat(qFromLittleEndian<qint16>(data.constData() + 2 * i));
        return out;
    }

    // Seconds of audio in the mpg123 program's own decode of the file, when that program is there.
    double mpg123Seconds(const QString& mp3)
    {
        if (QStandardPaths::findExecutable(QStringLiteral("mpg123")).isEmpty())
            return -1.0;
        const QString out = mp3 + QStringLiteral(".ref.wav");
        QProcess::execute(QStringLiteral("mpg123"), {QStringLiteral("-q"), QStringLiteral("-w"), out, mp3});
        QFile f(out);
        if (!f.open(QIODevice::ReadOnly))
            return -1.0;
        const auto info = ReadWavInfo(f);
        return info && info->averageBytesPerSecond > 0
                   ? static_cast<double>(info->dataSize) / info->averageBytesPerSecond
                   : -1.0;
    }

    QTemporaryDir m_dir;
};

TEST_F(Mp3Files, AnyRateAndChannelCountBecomesTheRecordingFormat)
{
    struct Case
    {
        const char* name;
        int rate;
        int channels;
        QStringList lame;
        double mono; // expected 1 kHz amplitude after the mix-down
    };
    const Case cases[] = {
        {"dictation", 11025, 1, {"-m", "m", "-b", "32", "--resample", "11.025"}, 0.6},
        {"cd", 44100, 2, {"-m", "s", "-b", "128"}, 0.4},
        {"half", 22050, 1, {"-m", "m", "-b", "48", "--resample", "22.05"}, 0.6},
        {"dvd", 48000, 2, {"-m", "s", "-b", "128", "--resample", "48"}, 0.4},
        {"phone", 8000, 1, {"-m", "m", "-b", "16", "--resample", "8"}, 0.6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double seconds = 3.0;
        const QString mp3 = makeMp3(QString::fromLatin1(c.name), c.rate, c.channels, seconds, c.lame);
        const QString wav = path(QString::fromLatin1(c.name) + QStringLiteral(".wav"));
        int lastPercent = -1;
        const Mp3DecodeResult result =
            DecodeMp3FileToDictationWav(mp3, wav, nullptr, [&](int percent) { lastPercent = percent; });
        ASSERT_TRUE(result.ok) << result.error.toStdString();
        EXPECT_EQ(result.sourceRate, c.rate);
        EXPECT_EQ(result.sourceChannels, c.channels);
        EXPECT_EQ(lastPercent, 100);

        WavInfo info;
        const std::vector<float> samples = readMono16(wav, info);
        EXPECT_EQ(info.formatTag, 1);
        EXPECT_EQ(info.channels, 1);
        EXPECT_EQ(info.sampleRate, 11025);
        EXPECT_EQ(info.bitsPerSample, 16);
        EXPECT_EQ(info.averageBytesPerSecond, 22050);
        EXPECT_EQ(info.dataSize, result.samples * 2);
        EXPECT_EQ(QFileInfo(wav).size(), 44 + info.dataSize);
        const double decoded = static_cast<double>(samples.size()) / 11025.0;
        // The MP3's own length as the mpg123 program decodes it. Gapless decoding drops the encoder's
        // delay and padding; lame still leaves a little extra at 22050 and 8000 Hz, as mpg123 shows.
        const double reference = mpg123Seconds(mp3);
        if (reference > 0) {
            EXPECT_NEAR(decoded, reference, 0.05);
        }
        EXPECT_GE(decoded, seconds - 0.05);
        EXPECT_LE(decoded, seconds + 0.2);
        EXPECT_NEAR(amplitudeAt(samples, 11025, 1000.0), c.mono, 0.05);
    }
}

TEST_F(Mp3Files, BrokenInputFailsCleanlyAndTruncatedInputKeepsWhatItHas)
{
    const QString mp3 = makeMp3(QStringLiteral("whole"), 11025, 1, 4.0,
                                {"-m", "m", "-b", "32", "--resample", "11.025"});
    QFile whole(mp3);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();

    const QString target = path(QStringLiteral("out.wav"));
    const auto decodeBytes = [&](const QByteArray& content) {
        const QString in = path(QStringLiteral("in.mp3"));
        QFile f(in);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        f.close();
        return DecodeMp3FileToDictationWav(in, target);
    };

    // An earlier file of the target's name is left alone by every failure.
    QFile earlier(target);
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write("earlier");
    earlier.close();
    for (const QByteArray& bad : {QByteArray(), QByteArray(3, '\0'), QByteArray("<html>Error 500</html>"),
                                  QByteArray("ID3"), QByteArray(4096, '\0')}) {
        const Mp3DecodeResult r = decodeBytes(bad);
        EXPECT_FALSE(r.ok) << bad.left(8).toHex().toStdString();
        EXPECT_FALSE(r.error.isEmpty());
        QFile check(target);
        ASSERT_TRUE(check.open(QIODevice::ReadOnly));
        EXPECT_EQ(check.readAll(), QByteArray("earlier"));
    }
    EXPECT_FALSE(DecodeMp3FileToDictationWav(path(QStringLiteral("missing.mp3")), target).ok);

    const Mp3DecodeResult half = decodeBytes(bytes.left(bytes.size() / 2));
    ASSERT_TRUE(half.ok) << half.error.toStdString();
    EXPECT_NEAR(static_cast<double>(half.samples) / 11025.0, 2.0, 0.3);

    // Cancelled before it starts: nothing is written.
    std::atomic<bool> cancel{true};
    QFile::remove(target);
    EXPECT_FALSE(DecodeMp3FileToDictationWav(mp3, target, &cancel).ok);
    EXPECT_FALSE(QFile::exists(target));
}

TEST_F(Mp3Files, WorkerThreadReportsOnTheCallersThreadAndCancelSilencesIt)
{
    const QString mp3 = makeMp3(QStringLiteral("w"), 11025, 1, 2.0, {"-m", "m", "-b", "32", "--resample", "11.025"});
    const QString target = path(QStringLiteral("w.wav"));
    Mp3Decoder decoder;

    bool done = false;
    QString failure;
    QThread* doneThread = nullptr;
    const auto waitUntil = [](const std::function<bool()>& condition, int ms = 10000) {
        for (int i = 0; i < ms / 10 && !condition(); ++i) {
            QEventLoop loop;
            QTimer::singleShot(10, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return condition();
    };
    decoder.start(mp3, target,
                  {nullptr,
                   [&] {
                       done = true;
                       doneThread = QThread::currentThread();
                   },
                   [&](const QString& e) { failure = e; }});
    EXPECT_TRUE(decoder.isRunning());
    ASSERT_TRUE(waitUntil([&] { return done || !failure.isEmpty(); }));
    EXPECT_TRUE(done) << failure.toStdString();
    EXPECT_EQ(doneThread, QThread::currentThread());
    EXPECT_FALSE(decoder.isRunning());
    EXPECT_TRUE(QFile::exists(target));

    done = false;
    decoder.start(path(QStringLiteral("nothing.mp3")), path(QStringLiteral("n.wav")),
                  {nullptr, [&] { done = true; }, [&](const QString& e) { failure = e; }});
    ASSERT_TRUE(waitUntil([&] { return done || !failure.isEmpty(); }));
    EXPECT_FALSE(done);
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("n.wav"))));

    // Cancelled: no event at all, and no file.
    int events = 0;
    const QString cancelled = path(QStringLiteral("c.wav"));
    decoder.start(mp3, cancelled, {[&](int) { ++events; }, [&] { ++events; }, [&](const QString&) { ++events; }});
    decoder.cancel();
    waitUntil([] { return false; }, 200); // the point: nothing posted arrives within 200 ms of the cancel
    EXPECT_EQ(events, 0);
    EXPECT_FALSE(decoder.isRunning());
    EXPECT_FALSE(QFile::exists(cancelled));
}

TEST(Mp3Decoder, DecodesFromMemoryIntoMemory)
{
    // The device form the fuzz target uses: nothing decodable gives a clear failure.
    QByteArray input("\xFF\xFB\x10\x00 garbage that only looks like a frame header", 48);
    QBuffer in(&input);
    in.open(QIODevice::ReadOnly);
    QByteArray output;
    QBuffer out(&output);
    out.open(QIODevice::WriteOnly);
    const Mp3DecodeResult r = DecodeMp3ToDictationWav(in, out);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.isEmpty());
}

} // namespace
