// The recorder's event sounds on the real audio server: the beep is heard (captured back from the `mic`
// source of the null sink) and the call returns only once it has been played through.

#include "EventSoundPlayer.h"

#include <QAudioSource>
#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMediaDevices>
#include <QTimer>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>

namespace tervio {
namespace {

void Wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool WaitFor(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        Wait(10);
    }
    return true;
}

QByteArray Resource(const char* name)
{
    QFile f(QStringLiteral(":/resources/") + QString::fromLatin1(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int Peak(const QByteArray& pcm)
{
    int peak = 0;
    for (qsizetype i = 0; i + 1 < pcm.size(); i += 2)
        peak = std::max(peak, std::abs(static_cast<int>(qFromLittleEndian<std::int16_t>(pcm.constData() + i))));
    return peak;
}

class EventSoundPlayerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("TERVIO_TESTENV"))
            GTEST_SKIP() << "needs the headless test environment: run it under scripts/with-testenv";
        ASSERT_FALSE(QMediaDevices::defaultAudioOutput().isNull()) << "no sound output: is the audio server up?";
    }
};

TEST_F(EventSoundPlayerTest, TheBeepIsHeardAndTheCallWaitsForItsEnd)
{
    QAudioDevice mic;
    for (const QAudioDevice& d : QMediaDevices::audioInputs()) {
        if (d.id() == "mic")
            mic = d;
    }
    ASSERT_FALSE(mic.isNull()) << "no `mic` source";
    QAudioFormat format;
    format.setSampleRate(11025);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    QBuffer captured;
    captured.open(QIODevice::WriteOnly);
    QAudioSource source(mic, format);
    source.start(&captured);
    ASSERT_TRUE(WaitFor([&] { return captured.size() > 11025; }, 10000)) << "the capture did not start";
    const qsizetype before = captured.size();
    const int silence = Peak(captured.data().mid(before / 2));

    EventSoundPlayer player;
    const QByteArray beep = Resource("GRABAR");
    ASSERT_FALSE(beep.isEmpty());
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(player.playWavImage(beep), IEventSoundPlayer::Result::Played);
    // The sound lasts 1378 samples at 22050 Hz (62.5 ms): the call cannot be back before that.
    EXPECT_GE(clock.elapsed(), 60);

    ASSERT_TRUE(WaitFor([&] { return captured.size() > before + 11025; }, 10000));
    source.stop();
    const int heard = Peak(captured.data().mid(before));
    EXPECT_LT(silence, 300);
    EXPECT_GT(heard, 3000) << "the beep was not heard (silence peak " << silence << ")";
}

TEST_F(EventSoundPlayerTest, EveryResourcePlaysAndBrokenImagesAreRefused)
{
    EventSoundPlayer player;
    for (const char* name : {"GRABAR", "DETGRABAR", "PING", "PONG"})
        EXPECT_EQ(player.playWavImage(Resource(name)), IEventSoundPlayer::Result::Played) << name;
    for (const QByteArray& bad : {QByteArray(), QByteArray("RIFF junk"), Resource("GRABAR").left(40),
                                  Resource("EMPTYFILE")})
        EXPECT_EQ(player.playWavImage(bad), IEventSoundPlayer::Result::BadImage);
}

} // namespace
} // namespace tervio
