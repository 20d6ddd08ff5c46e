// The dictation player on the real audio server (scripts/with-testenv), heard back from the `mic` source:
// MP3 dictations made with sox and lame, opened the way an editor opens the player; positions checked in
// bytes of decoded sound, what is heard at 100 % against the decoded file, the time and pitch at other
// speeds, the files a download may bring, and the sound server killed while playing.

#include "AudioTestKit.h"
#include "CannotRun.h"
#include "DictationPlayerFactory.h"
#include "MessageBoxes.h"
#include "Mp3TempoSource.h"
#include "PlayerSteps.h"
#include "PulseAudioRecorder.h"
#include "PulseSoundLibrary.h"
#include "RecordedBoxes.h"
#include "TfPlayer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProgressBar>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <numeric>
#include <optional>
#include <utility>

using namespace tervio;
using namespace tervio::test;

namespace {

QString RunTool(const QString& program, const QStringList& arguments, int timeoutMs = 120000)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    if (!p.waitForFinished(timeoutMs))
        return program + QStringLiteral(" did not finish");
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 ? QString()
                                                                         : program + QStringLiteral(": ") + QString::fromLocal8Bit(p.readAll());
}

// Bytes of 16-bit samples of a decoded WAV (mpg123's own decoding, the reference).
qint64 DecodedBytes(const QString& wav)
{
    QFile f(wav);
    const std::optional<WavInfo> info = f.open(QIODevice::ReadOnly) ? ReadWavInfo(f) : std::nullopt;
    return info ? info->dataSize : -1;
}

// Bytes of sound the player's decoder gives from start to end at 100 %.
qint64 DecodedBySource(const QString& file)
{
    auto input = std::make_unique<QFile>(file);
    if (!input->open(QIODevice::ReadOnly))
        return -1;
    const std::unique_ptr<Mp3TempoSource> source = Mp3TempoSource::open(std::move(input), nullptr);
    if (!source || !source->seek(0))
        return -1;
    std::vector<char> buffer(65536);
    qint64 total = 0;
    while (!source->atEnd())
        total += source->read(buffer.data(), qint64(buffer.size()));
    return total;
}

// The frequency with the most power between `from` and `to` Hz, to a tenth of a hertz.
double PeakFrequency(const std::vector<double>& samples, double from, double to)
{
    double best = from;
    double bestPower = -1;
    for (double hz = from; hz <= to; hz += 0.1) {
        const double power = PowerAt(samples, hz);
        if (power > bestPower) {
            bestPower = power;
            best = hz;
        }
    }
    return best;
}

// A sweep heard in 40 ms windows: the frequency of each window that holds only the sweep, and how pure a sine it
// is. Frequencies, not waveforms, are compared: a sound server starved of time drops a few milliseconds here and
// there and bends what it plays around them, which breaks any sample-by-sample comparison of the whole.
struct SweepWindow
{
    size_t index = 0; // of the window in the recording
    double hz = 0;
    double purity = 0; // 1 for a clean sine
};

constexpr size_t kSweepWindow = kRate / 25;
constexpr double kSweepWindowSeconds = double(kSweepWindow) / kRate;

std::vector<SweepWindow> SweepWindows(const std::vector<double>& samples)
{
    std::vector<SweepWindow> windows;
    for (size_t at = 0; at + kSweepWindow <= samples.size(); at += kSweepWindow) {
        const auto begin = samples.begin() + std::ptrdiff_t(at);
        const auto end = begin + std::ptrdiff_t(kSweepWindow);
        // A run of near-zero samples is a drop-out or the silence around the sweep: no sine of it is that flat.
        size_t quiet = 0;
        bool dropout = false;
        for (auto it = begin; it != end && !dropout; ++it) {
            quiet = std::abs(*it) < 64 ? quiet + 1 : 0;
            dropout = quiet >= 8;
        }
        if (dropout)
            continue;
        // Upward zero crossings, each placed between its two samples.
        std::vector<double> crossings;
        for (size_t i = at + 1; i < at + kSweepWindow; ++i) {
            if (samples[i - 1] < 0 && samples[i] >= 0)
                crossings.push_back(double(i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]));
        }
        if (crossings.size() < 3)
            continue;
        const double hz = double(crossings.size() - 1) * kRate / (crossings.back() - crossings.front());
        // Purity over whole periods (no leakage) and about 10 ms (the sweep's own change stays small).
        const double periods = std::max(3.0, std::round(hz / 100));
        const auto length = std::min(std::lround(periods * kRate / hz), long(kSweepWindow));
        const std::vector<double> part(begin + (long(kSweepWindow) - length) / 2,
                                       begin + (long(kSweepWindow) + length) / 2);
        const double energy =
            std::accumulate(part.begin(), part.end(), 0.0, [](double sum, double v) { return sum + v * v; });
        const double purity = energy > 0 ? 2 * PowerAt(part, hz) / (double(part.size()) * energy) : 0;
        windows.push_back({at / kSweepWindow, hz, purity});
    }
    return windows;
}

// When the (rising) reference sweep passes `hz`, in seconds; -1 outside it.
double WhenSweepPasses(const std::vector<SweepWindow>& reference, double hz)
{
    for (size_t i = 1; i < reference.size(); ++i) {
        const SweepWindow& a = reference[i - 1];
        const SweepWindow& b = reference[i];
        if (a.hz <= hz && hz <= b.hz && b.hz > a.hz)
            return (double(a.index) + (hz - a.hz) / (b.hz - a.hz) * double(b.index - a.index)) * kSweepWindowSeconds;
    }
    return -1;
}

class DictationPlayerAudio : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!InTestEnvironment()) {
            TERVIO_CANNOT_RUN("needs the headless test environment: run it under scripts/with-testenv");
        }
        QString error;
        ASSERT_TRUE(SoundServerAnswers(&error)) << "is the audio server up? " << error.toStdString();
        ASSERT_TRUE(sound.init());
        ASSERT_FALSE(sound.tempoLibraryProblem().has_value());
    }

    QString path(const QString& name) const { return dir.path() + u'/' + name; }

    // An MP3 of what sox makes from `synth` (e.g. {"3", "sine", "440"}), at `rate` and `channels`.
    QString Mp3(const QString& name, const QStringList& synth, int rate = 11025, int channels = 1,
                const QStringList& lameOptions = {QStringLiteral("-b"), QStringLiteral("32")})
    {
        const QString wav = path(name + QStringLiteral(".src.wav"));
        const QString mp3 = path(name + QStringLiteral(".mp3"));
        const QString made =
            RunTool(QStringLiteral("sox"), QStringList{QStringLiteral("-n"), QStringLiteral("-r"), QString::number(rate),
                                                   QStringLiteral("-c"), QString::number(channels), QStringLiteral("-b"),
                                                   QStringLiteral("16"), wav, QStringLiteral("synth")} +
                                           synth + QStringList{QStringLiteral("vol"), QStringLiteral("0.5")});
        EXPECT_TRUE(made.isEmpty()) << made.toStdString();
        const QString encoded = RunTool(QStringLiteral("lame"), QStringList{QStringLiteral("--quiet")} + lameOptions +
                                                                QStringList{wav, mp3});
        EXPECT_TRUE(encoded.isEmpty()) << encoded.toStdString();
        return mp3;
    }
    // mpg123's decoding of an MP3 into a WAV.
    QString Reference(const QString& mp3)
    {
        const QString wav = mp3 + QStringLiteral(".ref.wav");
        const QString decoded = RunTool(QStringLiteral("mpg123"), {QStringLiteral("-q"), QStringLiteral("-w"), wav, mp3});
        EXPECT_TRUE(decoded.isEmpty()) << decoded.toStdString();
        return wav;
    }
    TfPlayer* OpenPlayer(const QString& mp3)
    {
        program.setUserName(QStringLiteral("prueba"));
        DictationPlayerFactory factory(sound, program, path(QStringLiteral("reproductor.ini")));
        return static_cast<TfPlayer*>(factory.OpenPlayer(nullptr, mp3, {}));
    }
    static void Press(TfPlayer& player, bool down)
    {
        player.btnPlay->setChecked(down);
        player.btnPlayClick();
    }

    QTemporaryDir dir;
    PulseSoundLibrary sound;
    ProgramState program;
};

TEST_F(DictationPlayerAudio, ControlsMoveByBytesAndTheEndReleasesTheButton)
{
    const QString mp3 = Mp3(QStringLiteral("d"), {QStringLiteral("6"), QStringLiteral("sine"), QStringLiteral("440")});
    const qint64 length = DecodedBytes(Reference(mp3));
    std::unique_ptr<TfPlayer> player(OpenPlayer(mp3));
    ASSERT_NE(player, nullptr);
    ISoundStream& stream = *player->Stream();
    EXPECT_EQ(stream.length(), length) << "lengths in bytes of the decoded sound, as mpg123 decodes it";
    EXPECT_EQ(player->Gauge1->maximum(), length);
    EXPECT_NEAR(double(length), 6 * 22050, 2 * 22050 / 100);

    Press(*player, true);
    EXPECT_TRUE(stream.isActive());
    ASSERT_TRUE(WaitFor([&] { return stream.position() > 30000; }, 5000));
    Press(*player, false);
    EXPECT_FALSE(stream.isActive());
    const qint64 paused = stream.position();
    WaitFor([] { return false; }, 200); // the point: the position stays for 200 ms
    EXPECT_EQ(stream.position(), paused) << "a paused stream stands still";
    player->SpeedButton4Click();
    EXPECT_EQ(stream.position(), paused + 44000);
    EXPECT_FALSE(stream.isActive()) << "a step while paused stays paused";
    player->SpeedButton1Click();
    EXPECT_EQ(stream.position(), paused);

    Press(*player, true);
    EXPECT_GE(stream.position(), paused - 10000);
    EXPECT_LT(stream.position(), paused - 10000 + 4410) << "resumed 10,000 bytes before the pause point";
    EXPECT_TRUE(stream.isActive());
    const qint64 before = stream.position();
    Press(*player, true); // play while playing
    EXPECT_TRUE(stream.isActive());
    EXPECT_GE(stream.position(), before);
    EXPECT_LT(stream.position(), before + 4410);

    player->SpeedButton1Click();
    player->SpeedButton1Click();
    EXPECT_LT(stream.position(), 4410) << "rewound to 0 within the first 44,000 bytes";
    EXPECT_TRUE(stream.isActive());

    for (int i = 0; i < 4; ++i)
        player->SpeedButton4Click();
    EXPECT_EQ(stream.position(), length) << "forward near the end goes to the end";
    ASSERT_TRUE(WaitFor([&] { return !player->btnPlay->isChecked(); }, 3000))
        << "the position timer releases the button once playback stopped";
    EXPECT_EQ(player->Gauge1->value(), length);
    EXPECT_EQ(player->Gauge1->text(), QStringLiteral("100%"));
    Press(*player, true);
    EXPECT_LT(stream.position(), 4410) << "play at the end starts from the beginning";
    EXPECT_TRUE(stream.isActive());
}

TEST_F(DictationPlayerAudio, AtNormalSpeedWhatIsHeardIsTheDecodedFile)
{
    const QString mp3 = Mp3(QStringLiteral("sweep"),
                            {QStringLiteral("3"), QStringLiteral("sine"), QStringLiteral("200-2500")});
    const std::vector<double> reference = Samples(WavPcm(Reference(mp3)));
    std::unique_ptr<TfPlayer> player(OpenPlayer(mp3));
    ASSERT_NE(player, nullptr);
    PulseAudioRecorder mic;
    QString error;
    ASSERT_TRUE(mic.start(path(QStringLiteral("heard.wav")), &error)) << error.toStdString();
    Press(*player, true);
    ASSERT_TRUE(WaitFor([&] { return !player->Stream()->isActive(); }, 8000));
    ASSERT_TRUE(RecordedFurther(mic, 300));
    mic.stop();
    const std::vector<double> heard = Samples(WavPcm(path(QStringLiteral("heard.wav"))));
    // What is heard is the decoded sweep in its order and at its pace: each clean window lies 40 ms of the sweep
    // after the one before it, nothing comes back. A wrong rate, speed or sample format, garbled, lost or
    // repeated sound all break that; a drop-out of the sound server spoils only the windows around it.
    const std::vector<SweepWindow> expected = SweepWindows(reference);
    const std::vector<SweepWindow> windows = SweepWindows(heard);
    ASSERT_GE(expected.size(), 60u);
    ASSERT_FALSE(windows.empty()) << "nothing heard";
    int impure = 0;
    int inStep = 0;
    int outOfStep = 0;
    int backwards = 0;
    std::optional<std::pair<size_t, double>> before; // the last clean window and when the sweep passed it
    std::optional<std::pair<size_t, double>> firstClean;
    for (const SweepWindow& w : windows) {
        const double when = WhenSweepPasses(expected, w.hz);
        if (w.purity < 0.8 || when < 0) {
            ++impure;
            continue;
        }
        if (before && when < before->second - 0.02)
            ++backwards;
        else if (before && before->first + 1 == w.index)
            ++(std::abs(when - before->second - kSweepWindowSeconds) <= 0.005 ? inStep : outOfStep);
        before = {w.index, when};
        firstClean = firstClean ? firstClean : before;
    }
    ASSERT_TRUE(before.has_value()) << "nothing of the sweep heard";
    EXPECT_GE(inStep, int(expected.size() / 2)) << "the sweep heard clean and at its pace";
    EXPECT_LE(impure, int(windows.size() / 10)) << "windows that are no sine of the sweep";
    EXPECT_LE(outOfStep, inStep / 10) << "windows heard off the sweep's pace";
    EXPECT_EQ(backwards, 0) << "sound heard twice";
    // From its first sound to its last: the sweep heard before the first clean window is as long as what the
    // recording holds before it (drop-outs and a late start may add silence to the latter, never take any).
    const auto firstSound = [](const std::vector<double>& samples) {
        return double(std::find_if(samples.begin(), samples.end(), [](double v) { return std::abs(v) >= 64; }) -
                      samples.begin()) /
               kRate;
    };
    const auto lastSound = [](const std::vector<double>& samples) {
        return double(
                   std::find_if(samples.rbegin(), samples.rend(), [](double v) { return std::abs(v) >= 64; }).base() -
                   samples.begin()) /
               kRate;
    };
    const auto windowStart = [](size_t index) { return double(index) * kSweepWindowSeconds; };
    EXPECT_LE(firstClean->second - firstSound(reference), windowStart(firstClean->first) - firstSound(heard) + 0.1)
        << "the start was heard";
    EXPECT_LE(lastSound(reference) - before->second, lastSound(heard) - windowStart(before->first) + 0.1)
        << "the end was heard";
}

TEST_F(DictationPlayerAudio, EverySpeedKeepsThePitch)
{
    const QString mp3 = Mp3(QStringLiteral("tone"), {QStringLiteral("8"), QStringLiteral("sine"), QStringLiteral("440")});
    std::unique_ptr<TfPlayer> player(OpenPlayer(mp3));
    ASSERT_NE(player, nullptr);
    for (int speed = PlayerSettings::MinSpeed; speed <= PlayerSettings::MaxSpeed; speed += PlayerSettings::SpeedStep) {
        SCOPED_TRACE(speed);
        player->SetSpeed(speed);
        player->Stream()->setPosition(0);
        PulseAudioRecorder mic;
        QString error;
        const QString heardFile = path(QStringLiteral("heard%1.wav").arg(speed));
        ASSERT_TRUE(mic.start(heardFile, &error)) << error.toStdString();
        Press(*player, true);
        ASSERT_TRUE(WaitFor([&] { return player->Stream()->position() > 3 * 22050; }, 8000));
        mic.stop();
        Press(*player, false);
        const QByteArray heard = WavPcm(heardFile);
        // The last second heard, well inside the tone.
        const std::vector<double> last = Samples(heard.right(22050));
        ASSERT_GT(Rms(last), 1000) << "sound was heard";
        EXPECT_NEAR(PeakFrequency(last, 400, 480), 440, 2);
    }
}

TEST_F(DictationPlayerAudio, AtSeventyFivePercentTheDictationIsHeardFourThirdsAsLongAndTheGaugeFollowsWhatWasHeard)
{
    // Measured on the sound the mic heard, not on the clock: a busy machine delays the test, not the sound.
    const QString mp3 = Mp3(QStringLiteral("tone"), {QStringLiteral("20"), QStringLiteral("sine"), QStringLiteral("300")});
    std::unique_ptr<TfPlayer> player(OpenPlayer(mp3));
    ASSERT_NE(player, nullptr);
    player->SetSpeed(75);
    ISoundStream& stream = *player->Stream();
    QString error;
    // The tone the mic heard until playback stood still.
    const auto heardUntilStill = [&](const QString& name, const std::function<bool()>& still) {
        return HeardToneOf(HeardWhile(path(name), still, &error), 300);
    };

    const HeardTone first = heardUntilStill(QStringLiteral("first.wav"), [&] {
        Press(*player, true);
        const bool reached = WaitFor([&] { return stream.position() >= 8 * 22050; }, 30000);
        Press(*player, false);
        return reached;
    });
    ASSERT_GT(first.soundingMs, 0) << error.toStdString();
    const qint64 pausedAt = stream.position();
    // The position is three quarters of the time the dictation was heard (within 1 % of its length).
    EXPECT_NEAR(double(pausedAt) / 22.05, 0.75 * first.soundingMs, 200 + 40 + 0.75 * first.gapMs);

    qint64 resumedAt = 0;
    const HeardTone rest = heardUntilStill(QStringLiteral("rest.wav"), [&] {
        Press(*player, true);
        resumedAt = stream.position(); // the replay before the pause point
        return WaitFor([&] { return !player->btnPlay->isChecked(); }, 60000);
    });
    ASSERT_GT(rest.soundingMs, 0) << error.toStdString();
    const double dictationMs = double(stream.length()) / 22.05;
    EXPECT_NEAR(first.soundingMs + rest.soundingMs, (dictationMs + double(pausedAt - resumedAt) / 22.05) / 0.75,
                dictationMs / 100 + 80 + first.gapMs + rest.gapMs)
        << "four thirds of the dictation and its replay; the sound server's drop-outs heard: "
        << first.gapMs + rest.gapMs << " ms";
    EXPECT_EQ(player->Gauge1->text(), QStringLiteral("100%"));
    EXPECT_EQ(player->Gauge1->toolTip(), QStringLiteral("00:20"));
}

TEST_F(DictationPlayerAudio, FilesADownloadMayBring)
{
    const QString tone = Mp3(QStringLiteral("tone"), {QStringLiteral("2"), QStringLiteral("sine"), QStringLiteral("440")});
    QFile full(tone);
    ASSERT_TRUE(full.open(QIODevice::ReadOnly));
    const QByteArray bytes = full.readAll();
    const auto write = [this](const QString& name, const QByteArray& content) {
        QFile f(path(name));
        f.open(QIODevice::WriteOnly);
        f.write(content);
        return path(name);
    };
    // An ID3v2 tag of 2 MB before the sound.
    QByteArray tag("ID3\x03\x00\x00", 6);
    const int tagSize = 2 * 1024 * 1024;
    for (int shift : {21, 14, 7, 0})
        tag.append(char((tagSize >> shift) & 0x7f));
    tag.append(QByteArray(tagSize, '\0'));

    const struct
    {
        QString file;
        int rate; // 0: cannot be played
        int channels;
    } cases[] = {
        {write(QStringLiteral("empty.mp3"), {}), 0, 0},
        {write(QStringLiteral("text.mp3"), "Esto no es un dictado.\n"), 0, 0},
        {write(QStringLiteral("wave.mp3"), WavImage(TonePcm(440, 1000))), 0, 0},
        {write(QStringLiteral("zeros.mp3"), QByteArray(100000, '\0')), 0, 0},
        {write(QStringLiteral("truncated.mp3"), bytes.left(bytes.size() / 2)), 11025, 1},
        {write(QStringLiteral("tagged.mp3"), tag + bytes), 11025, 1},
        {Mp3(QStringLiteral("vbr"), {QStringLiteral("3"), QStringLiteral("sine"), QStringLiteral("200-3000")}, 22050, 1,
             {QStringLiteral("-V"), QStringLiteral("2")}),
         22050, 1},
        {Mp3(QStringLiteral("low"), {QStringLiteral("2"), QStringLiteral("sine"), QStringLiteral("440")}, 8000, 1,
             {QStringLiteral("-b"), QStringLiteral("16")}),
         8000, 1},
        {Mp3(QStringLiteral("stereo"), {QStringLiteral("2"), QStringLiteral("sine"), QStringLiteral("440")}, 48000, 2,
             {QStringLiteral("-b"), QStringLiteral("128"), QStringLiteral("-m"), QStringLiteral("s")}),
         48000, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        ISoundLibrary::Opened opened = sound.openStream(c.file);
        EXPECT_TRUE(opened.refusal.isEmpty());
        ASSERT_EQ(opened.stream != nullptr, c.rate != 0);
        if (c.rate == 0)
            continue;
        ISoundStream& stream = *opened.stream;
        EXPECT_EQ(stream.sampleRate(), c.rate);
        EXPECT_EQ(stream.channels(), c.channels);
        EXPECT_EQ(stream.length(), DecodedBySource(c.file)) << "the length is what decoding gives";
        // A file cut short keeps its encoder's header, which mpg123 reads to trim the start: one encoder delay
        // (about 1,100 samples) less.
        EXPECT_NEAR(double(stream.length()), double(DecodedBytes(Reference(c.file))),
                    c.file.endsWith(QStringLiteral("truncated.mp3")) ? 2 * 1152 * 2 : 0);
        stream.setPosition(stream.length() / 2 + 1);
        EXPECT_EQ(stream.position() % (2 * stream.channels()), 0) << "positions fall on whole frames";
        stream.play();
        EXPECT_TRUE(WaitFor([&] { return stream.position() > stream.length() / 2 + 4 * stream.channels(); }, 3000));
        stream.stop();
    }
}

TEST_F(DictationPlayerAudio, HoursLongDictationsOpenWhileTheWindowLivesAndBeyondTwoGigabytesAreRefused)
{
    // A minute of frames without a header of their own (no gapless data), repeated: three hours of dictation.
    const QString minute = Mp3(QStringLiteral("minute8k"), {QStringLiteral("60"), QStringLiteral("sine"), QStringLiteral("440")},
                               8000, 1, {QStringLiteral("-t"), QStringLiteral("-b"), QStringLiteral("8")});
    const auto repeat = [this](const QString& source, const QString& name, int times) {
        QFile in(source);
        in.open(QIODevice::ReadOnly);
        const QByteArray chunk = in.readAll();
        QFile out(path(name));
        out.open(QIODevice::WriteOnly);
        for (int i = 0; i < times; ++i)
            out.write(chunk);
        return path(name);
    };
    ISoundLibrary::Opened one = sound.openStream(minute);
    ASSERT_NE(one.stream, nullptr);
    const QString hours = repeat(minute, QStringLiteral("hours.mp3"), 180);
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    QElapsedTimer clock;
    clock.start();
    ISoundLibrary::Opened opened = sound.openStream(hours);
    const qint64 took = clock.elapsed();
    ticker.stop();
    ASSERT_NE(opened.stream, nullptr);
    EXPECT_EQ(opened.stream->length(), 180 * one.stream->length());
    if (took > 100) {
        EXPECT_GT(ticks, 0) << "the event loop ran while the file was scanned (" << took << " ms)";
    }
    opened.stream->setPosition(opened.stream->length() - 8000);
    opened.stream->play();
    EXPECT_TRUE(WaitFor([&] { return !opened.stream->isActive(); }, 3000)) << "the last half second plays to the end";
    EXPECT_EQ(opened.stream->position(), opened.stream->length());

    // 48 kHz stereo past 2 GB of decoded sound: 3 h 15 min.
    const QString wide = Mp3(QStringLiteral("minute48k"), {QStringLiteral("60"), QStringLiteral("sine"), QStringLiteral("440")},
                             48000, 2,
                             {QStringLiteral("-t"), QStringLiteral("-b"), QStringLiteral("32"), QStringLiteral("-m"),
                              QStringLiteral("s"), QStringLiteral("--resample"), QStringLiteral("48")});
    ISoundLibrary::Opened wideMinute = sound.openStream(wide);
    ASSERT_NE(wideMinute.stream, nullptr);
    ASSERT_EQ(wideMinute.stream->sampleRate(), 48000);
    ASSERT_EQ(wideMinute.stream->channels(), 2);
    const QString huge = repeat(wide, QStringLiteral("huge.mp3"), 195);
    TfPlayer* refused = nullptr;
    RecordedBoxes presenter;
    refused = OpenPlayer(huge);
    EXPECT_EQ(refused, nullptr);
    ASSERT_EQ(presenter.shown.size(), 1);
    EXPECT_TRUE(presenter.shown.first().text.contains(QStringLiteral("2 GB")));
}

TEST_F(DictationPlayerAudio, AServerKilledWhilePlayingStopsThePlayerAndTheNextDictationPlaysOnceItIsBack)
{
    const QString mp3 = Mp3(QStringLiteral("d"), {QStringLiteral("10"), QStringLiteral("sine"), QStringLiteral("440")});
    std::unique_ptr<TfPlayer> player(OpenPlayer(mp3));
    ASSERT_NE(player, nullptr);
    Press(*player, true);
    ASSERT_TRUE(WaitFor([&] { return player->Stream()->position() > 22050; }, 5000));
    const QString killed = KillSoundServer();
    ASSERT_TRUE(killed.isEmpty()) << killed.toStdString();
    bool restarted = false;
    const auto restart = qScopeGuard([&] {
        if (!restarted)
            RestartSoundServer();
    });
    ASSERT_TRUE(WaitFor([&] { return !player->btnPlay->isChecked(); }, 5000)) << "the player stops cleanly";
    const qint64 stoppedAt = player->Stream()->position();
    EXPECT_GT(stoppedAt, 0) << "it stands about where the sound stopped";
    EXPECT_LT(stoppedAt, player->Stream()->length());
    // Play without a server: nothing plays, the button comes back up.
    Press(*player, true);
    ASSERT_TRUE(WaitFor([&] { return !player->btnPlay->isChecked(); }, 5000));

    const QString back = RestartSoundServer();
    restarted = true;
    ASSERT_TRUE(back.isEmpty()) << back.toStdString();
    std::unique_ptr<TfPlayer> next(OpenPlayer(mp3));
    ASSERT_NE(next, nullptr);
    Press(*next, true);
    EXPECT_TRUE(WaitFor([&] { return next->Stream()->position() > 22050; }, 5000));
    Press(*player, true);
    EXPECT_TRUE(WaitFor([&] { return player->Stream()->position() > stoppedAt + 22050; }, 5000))
        << "the first player plays again too";
}

} // namespace
