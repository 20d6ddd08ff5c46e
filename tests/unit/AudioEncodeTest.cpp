// Dictations into the upload format: a real recording-format WAV (made by sox) encoded in-process,
// checked with the mpg123 program and with the program's own decoder (length, rate, channels, bit rate,
// LAME tag, no tag values); broken WAVs fail without leaving a file; the worker-thread route.

#include "CannotRun.h"
#include "Mp3Decoder.h"
#include "Mp3Encoder.h"
#include "WavFile.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

using namespace tervio;

namespace {

bool waitUntil(const std::function<bool()>& condition, int ms = 20000)
{
    for (int i = 0; i < ms / 10 && !condition(); ++i) {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return condition();
}

double wavSeconds(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return -1.0;
    const auto info = ReadWavInfo(f);
    return info && info->averageBytesPerSecond > 0 ? static_cast<double>(info->dataSize) / info->averageBytesPerSecond
                                                   : -1.0;
}

class Mp3Encoding : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* tool : {"sox", "mpg123"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
                TERVIO_CANNOT_RUN(tool << " is not installed");
            }
        ASSERT_TRUE(m_dir.isValid());
    }

    QString path(const QString& name) const { return m_dir.filePath(name); }

    // Speech-like sound in the recording format (or another one), made by sox.
    QString makeWav(const QString& name, double seconds, int rate = 11025, int channels = 1)
    {
        const QString wav = path(name);
        const int rc = QProcess::execute(QStringLiteral("sox"),
                                         {QStringLiteral("-n"), QStringLiteral("-r"), QString::number(rate),
                                          QStringLiteral("-c"), QString::number(channels), QStringLiteral("-b"),
                                          QStringLiteral("16"), wav, QStringLiteral("synth"), QString::number(seconds),
                                          QStringLiteral("pinknoise"), QStringLiteral("tremolo"), QStringLiteral("3"),
                                          QStringLiteral("80"), QStringLiteral("vol"), QStringLiteral("0.4")});
        EXPECT_EQ(rc, 0);
        return wav;
    }

    double mpg123Seconds(const QString& mp3)
    {
        const QString out = mp3 + QStringLiteral(".ref.wav");
        QProcess::execute(QStringLiteral("mpg123"), {QStringLiteral("-q"), QStringLiteral("-w"), out, mp3});
        return wavSeconds(out);
    }

    QTemporaryDir m_dir;
};

TEST_F(Mp3Encoding, RecordingFormatKeepsItsLengthAndRateAtThirtyTwoKbitMono)
{
    struct Case
    {
        double seconds;
        int rate;
        int channels;
    };
    // The recording format at lengths around LAME's frame size, and another rate and stereo.
    for (const Case& c : {Case{3.3, 11025, 1}, Case{0.05, 11025, 1}, Case{1.0, 11025, 1}, Case{2.0, 44100, 2}}) {
        SCOPED_TRACE(testing::Message() << c.seconds << " s " << c.rate << " Hz " << c.channels << " ch");
        const QString wav = makeWav(QStringLiteral("in.wav"), c.seconds, c.rate, c.channels);
        const QString mp3 = path(QStringLiteral("out.mp3"));
        std::vector<int> percents;
        const Mp3EncodeResult r = EncodeWavFileToMp3(wav, mp3, nullptr, [&](int p) { percents.push_back(p); });
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        EXPECT_FALSE(QFile::exists(mp3 + QStringLiteral(".part")));
        ASSERT_FALSE(percents.empty());
        EXPECT_EQ(percents.back(), 100);
        EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
        EXPECT_EQ(std::count(percents.begin(), percents.end(), 100), 1);
        if (c.rate == 11025) {
            EXPECT_EQ(r.outputRate, 11025);
        }

        // The mpg123 program, gapless thanks to the LAME tag: the recorded length within 100 ms.
        EXPECT_NEAR(mpg123Seconds(mp3), c.seconds, 0.1);
        // The program's own decoder gives the recording format back at the same length.
        const QString back = path(QStringLiteral("back.wav"));
        const Mp3DecodeResult d = DecodeMp3FileToDictationWav(mp3, back);
        ASSERT_TRUE(d.ok) << d.error.toStdString();
        EXPECT_EQ(d.sourceChannels, 1);
        EXPECT_NEAR(wavSeconds(back), c.seconds, 0.1);

        QFile f(mp3);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        // No ID3 tag with values: the file starts with a frame and ends without a "TAG" block.
        EXPECT_EQ(static_cast<unsigned char>(bytes.at(0)), 0xFF);
        EXPECT_NE(bytes.right(128).left(3), QByteArray("TAG"));
        // The first frame carries the LAME tag ("Info" for a constant bit rate, then "LAME"); LAME leaves it
        // out where a 32 kbit/s frame is too small for it (MPEG-1 rates), which dictations never are.
        if (c.rate == 11025) {
            EXPECT_TRUE(bytes.left(400).contains("Info"));
            EXPECT_TRUE(bytes.left(400).contains("LAME"));
        }
        // 32 kbit/s constant: the size follows the length (plus the tag frame and padding).
        if (c.seconds >= 1.0) {
            EXPECT_NEAR(static_cast<double>(bytes.size()), c.seconds * 4000.0, c.seconds * 4000.0 * 0.1 + 600);
        }
    }
}

TEST_F(Mp3Encoding, BrokenWavFailsCleanlyAndKeepsAnEarlierTarget)
{
    const QString good = makeWav(QStringLiteral("good.wav"), 1.0);
    QFile g(good);
    ASSERT_TRUE(g.open(QIODevice::ReadOnly));
    const QByteArray image = g.readAll();
    const QString target = path(QStringLiteral("t.mp3"));
    {
        QFile earlier(target);
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("earlier");
    }
    struct Case
    {
        const char* name;
        QByteArray bytes;
    };
    QByteArray eightBit = PcmWavHeader(11025, 1, 8, 100) + QByteArray(100, '\x80');
    for (const Case& c :
         {Case{"empty", QByteArray()}, Case{"garbage", QByteArray(5000, '\x5A')}, Case{"header cut", image.left(30)},
          Case{"8-bit", eightBit}, Case{"mp3 named wav", QByteArray("\xFF\xFB\x90\x00", 4) + QByteArray(2000, '\0')}}) {
        SCOPED_TRACE(c.name);
        const QString bad = path(QStringLiteral("bad.wav"));
        QFile f(bad);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.bytes);
        f.close();
        const Mp3EncodeResult r = EncodeWavFileToMp3(bad, target);
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.error.isEmpty());
        EXPECT_FALSE(QFile::exists(target + QStringLiteral(".part")));
        QFile t(target);
        ASSERT_TRUE(t.open(QIODevice::ReadOnly));
        EXPECT_EQ(t.readAll(), QByteArray("earlier"));
    }
    // Samples cut short of what the header promises: what is there is encoded.
    const QString cut = path(QStringLiteral("cut.wav"));
    QFile f(cut);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(image.left(44 + 11025)); // half a second
    f.close();
    const Mp3EncodeResult r = EncodeWavFileToMp3(cut, target);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_NEAR(mpg123Seconds(target), 0.5, 0.1);
    // A missing source and a folder that cannot be written.
    EXPECT_FALSE(EncodeWavFileToMp3(path(QStringLiteral("none.wav")), target).ok);
    EXPECT_FALSE(EncodeWavFileToMp3(good, path(QStringLiteral("no/such/dir/x.mp3"))).ok);
}

TEST_F(Mp3Encoding, WorkerThreadEndsWithDoneOrFailedAndCancelSilencesIt)
{
    const QString wav = makeWav(QStringLiteral("w.wav"), 2.0);
    Mp3Encoder encoder;
    bool done = false;
    int lastPercent = -1;
    QString failure;
    encoder.start(wav, path(QStringLiteral("w.mp3")),
                  {[&](int p) { lastPercent = p; }, [&] { done = true; }, [&](const QString& e) { failure = e; }});
    EXPECT_TRUE(encoder.isRunning());
    ASSERT_TRUE(waitUntil([&] { return done || !failure.isEmpty(); }));
    EXPECT_TRUE(done) << failure.toStdString();
    EXPECT_EQ(lastPercent, 100);
    EXPECT_FALSE(encoder.isRunning());

    // A failure arrives as failed, never as silence: a caller waiting for the end is released.
    done = false;
    encoder.start(path(QStringLiteral("missing.wav")), path(QStringLiteral("m.mp3")),
                  {nullptr, [&] { done = true; }, [&](const QString& e) { failure = e; }});
    ASSERT_TRUE(waitUntil([&] { return done || !failure.isEmpty(); }));
    EXPECT_FALSE(done);
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("m.mp3"))));

    int events = 0;
    encoder.start(wav, path(QStringLiteral("c.mp3")),
                  {[&](int) { ++events; }, [&] { ++events; }, [&](const QString&) { ++events; }});
    encoder.cancel();
    waitUntil([] { return false; }, 200); // the point: nothing posted arrives within 200 ms of the cancel
    EXPECT_EQ(events, 0);
    EXPECT_FALSE(encoder.isRunning());
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("c.mp3.part"))));
}

} // namespace
