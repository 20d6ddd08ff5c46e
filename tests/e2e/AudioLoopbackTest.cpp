// The headless audio path end to end: a tone played into the null sink is recorded from the `mic` source
// with the dictation format (11025 Hz, mono, 16 bit) and capture in pull mode, as the recorder does.

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QAudioSource>
#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMediaDevices>
#include <QTimer>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <vector>

namespace tervio {
namespace {

constexpr int kRate = 11025;
constexpr int kBytesPerSecond = kRate * 2;
constexpr double kToneHz = 440.0;

QAudioFormat DictationFormat()
{
    QAudioFormat format;
    format.setSampleRate(kRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    return format;
}

// Keeps the event loop running (audio state changes arrive through it) until the condition holds.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs)
{
    // The condition is tested before the first wait and again after each 10 ms turn of the event
    // loop, so one that already holds returns at once. The clock is read only after a failed test.
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Takes the first device whose id or description equals the name. Without a match the caller gets
// the fallback, not an error, and that can itself be a null device.
template <typename List>
QAudioDevice FindDevice(const List& devices, const QByteArray& name, const QAudioDevice& fallback)
{
    for (const QAudioDevice& device : devices) {
        if (device.id() == name || device.description() == QString::fromUtf8(name))
            return device;
    }
    return fallback;
}

QAudioDevice MicSource()
{
    return FindDevice(QMediaDevices::audioInputs(), "mic", QMediaDevices::defaultAudioInput());
}

QAudioDevice NullSink()
{
    return FindDevice(QMediaDevices::audioOutputs(), "nullsink", QMediaDevices::defaultAudioOutput());
}

std::vector<double> Samples(const QByteArray& pcm)
{
    std::vector<double> samples;
    samples.reserve(static_cast<size_t>(pcm.size() / 2));
    // The bound i + 1 leaves out an odd last byte: 5 bytes give 2 samples. The values keep their
    // 16-bit scale, to which the RMS limits in the tests refer.
    for (qsizetype i = 0; i + 1 < pcm.size(); i += 2)
        samples.push_back(qFromLittleEndian<std::int16_t>(pcm.constData() + i));
    return samples;
}

double Rms(const std::vector<double>& samples)
{
    double sum = 0;
    for (double s : samples)
        sum += s * s;
    return samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

// Power of one frequency (Goertzel); scanning it over a range finds the dominant tone.
double PowerAt(const std::vector<double>& samples, double hz)
{
    // The frequency enters relative to kRate, so the samples must have been taken at that rate.
    // The result is not divided by their number: only powers over the same samples can be
    // compared.
    const double coeff = 2 * std::cos(2 * std::numbers::pi * hz / kRate);
    double s1 = 0;
    double s2 = 0;
    for (double x : samples) {
        const double s0 = x + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}

double DominantFrequency(const std::vector<double>& samples)
{
    double best = 0;
    // Below any power, so the first frequency is taken even when all powers are 0: pure silence
    // gives 100 Hz, which is no sign of a tone. The tests therefore check the RMS as well.
    double bestPower = -1;
    for (double hz = 100; hz <= 2000; hz += 2) {
        const double power = PowerAt(samples, hz);
        if (power > bestPower) {
            bestPower = power;
            best = hz;
        }
    }
    return best;
}

QByteArray Tone(double seconds)
{
    QByteArray pcm(static_cast<qsizetype>(seconds * kRate) * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < pcm.size() / 2; ++i) {
        // The amplitude is about half of the 16-bit maximum of 32767, so the rounded value always
        // fits. Such a sine has an RMS of about 11300.
        const double value = 16000 * std::sin(2 * std::numbers::pi * kToneHz * static_cast<double>(i) / kRate);
        qToLittleEndian(static_cast<std::int16_t>(std::lround(value)), pcm.data() + 2 * i);
    }
    return pcm;
}

// Records `seconds` of sound from the device, after dropping the first `skipSeconds` (the time the
// stream needs to fill). The capture uses pull mode: the source writes into our device.
QByteArray Record(const QAudioDevice& device, double seconds, double skipSeconds)
{
    // Declared before the source and so destroyed after it, because the source writes into this
    // buffer.
    QBuffer captured;
    captured.open(QIODevice::WriteOnly);
    QAudioSource source(device, DictationFormat());
    source.start(&captured);
    EXPECT_EQ(source.error(), QAudio::NoError) << "the capture from " << device.description().toStdString()
                                               << " did not start";
    // Cut to whole samples before doubling, so the byte count is even: 0.3 s gives 3307 samples
    // and 6614 bytes. An odd offset would pair the bytes of neighbouring samples.
    const auto skipBytes = static_cast<qsizetype>(skipSeconds * kRate) * 2;
    const auto wantedBytes = static_cast<qsizetype>(seconds * kRate) * 2;
    const bool complete = WaitFor([&] { return captured.size() >= skipBytes + wantedBytes; }, 10000);
    source.stop();
    EXPECT_TRUE(complete) << "only " << captured.size() << " of " << skipBytes + wantedBytes
                          << " bytes were captured within 10 s (state " << source.state() << ", error "
                          << source.error() << ")";
    // A capture that fell short gives fewer bytes here, or none, and the size assertions in the
    // tests then stop them.
    return captured.data().mid(skipBytes, wantedBytes);
}

class AudioLoopbackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Outside the headless environment this would play a tone on the user's speakers and record
        // the room.
        if (qEnvironmentVariableIsEmpty("TERVIO_TESTENV"))
            GTEST_SKIP() << "needs the headless test environment: run it under scripts/with-testenv";
        // Both lookups fall back to the default device, so null means that there was neither the
        // named device nor a default one.
        ASSERT_FALSE(MicSource().isNull()) << "no audio input device: is the audio server running?";
        ASSERT_FALSE(NullSink().isNull()) << "no audio output device: is the audio server running?";
    }
};

TEST_F(AudioLoopbackTest, MicSourceIsListedAsAnInputAndAcceptsTheDictationFormat)
{
    const QAudioDevice mic = MicSource();
    // Shows that the lookup found the source itself and not the fallback, with which the other
    // tests would record from somewhere else.
    EXPECT_EQ(mic.id(), QByteArray("mic")) << "recording from " << mic.description().toStdString();
    EXPECT_TRUE(mic.isFormatSupported(DictationFormat()));
}

TEST_F(AudioLoopbackTest, NothingPlayedRecordsSilence)
{
    const std::vector<double> samples = Samples(Record(MicSource(), 1.0, 0.2));
    ASSERT_EQ(samples.size(), static_cast<size_t>(kRate));
    EXPECT_LT(Rms(samples), 100.0);
}

TEST_F(AudioLoopbackTest, ToneIntoTheSinkIsRecordedFromTheMic)
{
    // Long enough to go on sounding through the 1.3 s that Record needs (0.3 s dropped, 1 s kept)
    // and the start of the capture. The QBuffer reads from this array without a copy, so it must
    // outlive the playback.
    QByteArray tone = Tone(5.0);
    QBuffer toneSource(&tone);
    toneSource.open(QIODevice::ReadOnly);
    QAudioSink player(NullSink(), DictationFormat());
    player.start(&toneSource);
    ASSERT_EQ(player.error(), QAudio::NoError);
    // Recording before the sink has processed any sound could fill part of the kept second with
    // silence.
    ASSERT_TRUE(WaitFor([&] { return player.processedUSecs() > 0; }, 5000)) << "the tone did not start playing";

    const std::vector<double> samples = Samples(Record(MicSource(), 1.0, 0.3));
    player.stop();

    ASSERT_EQ(samples.size(), static_cast<size_t>(kRate));
    const double rms = Rms(samples);
    EXPECT_GT(rms, 3000.0) << "the recording is (nearly) silent";
    // The scan goes in steps of 2 Hz from 100 and so meets 440 exactly; the tolerance allows three
    // steps either way, 434 to 446 Hz.
    EXPECT_NEAR(DominantFrequency(samples), kToneHz, 6.0) << "RMS " << rms;
}

} // namespace
} // namespace tervio
