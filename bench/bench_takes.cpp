// Takes, timed against references measured in the same run:
//   splice:    a 5 s take spliced into dictations of 1, 10 and 60 minutes as the recorder does when a take
//              ends, cut in the middle and joined, and appended (the join written and synced to the disk, on a
//              worker thread at 60 minutes, its length checked, the dictation replaced), against a plain copy
//              of the same dictation with QFile::copy (which syncs its target to the disk too): the disk work
//              an append must do at least;
//   CPU:       the program's CPU time while a take records from the sound input and while a dictation
//              plays, against the same time with only the position display's 10 ms timer running.
// Medians of 15 runs (7 at 60 minutes, 3 for the CPU): a shared disk makes single runs vary a lot. The CPU
// part needs a sound server (make bench runs in the test environment).

#include "BenchKit.h"
#include "PulseAudioPlayer.h"
#include "PulseAudioRecorder.h"
#include "PulseConnection.h"
#include "TakeSplicer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace tervio;
using namespace tervio::test;
using tervio::test::CpuShareOverMs;
using tervio::test::ElapsedMs;
using tervio::test::Median;

namespace {

// The runs of a splice length: short ones are cheap, so more of them steady the median.
int SpliceRuns(qint64 minutes)
{
    return minutes < 60 ? 15 : 7;
}
constexpr int kCpuRuns = 3;
constexpr int kBytesPerSecond = 22050;

// A dictation-format WAV file of `seconds` of quiet noise.
void writeWav(const QString& path, qint64 seconds)
{
    const qint64 bytes = seconds * kBytesPerSecond;
    QByteArray header(44, '\0');
    char* h = header.data();
    std::memcpy(h, "RIFF", 4);
    qToLittleEndian<quint32>(quint32(36 + bytes), h + 4);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    qToLittleEndian<quint32>(16, h + 16);
    qToLittleEndian<quint16>(1, h + 20);
    qToLittleEndian<quint16>(1, h + 22);
    qToLittleEndian<quint32>(11025, h + 24);
    qToLittleEndian<quint32>(kBytesPerSecond, h + 28);
    qToLittleEndian<quint16>(2, h + 32);
    qToLittleEndian<quint16>(16, h + 34);
    std::memcpy(h + 36, "data", 4);
    qToLittleEndian<quint32>(quint32(bytes), h + 40);
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(header);
    QByteArray second(kBytesPerSecond, Qt::Uninitialized);
    for (int i = 0; i < second.size(); ++i)
        second[i] = char((i * 7919) % 13); // low noise: nothing compresses it away
    for (qint64 s = 0; s < seconds; ++s)
        f.write(second);
}

void benchSplice()
{
    QTemporaryDir dir;
    const QString temp = dir.path() + u'/';
    const QString master = temp + QStringLiteral("master.wav");
    const QString take = temp + QStringLiteral("take.wav");
    // As the recorder splices: the take stays, for the session's upkeep to remove once the unsent copy holds
    // the join too.
    const SpliceFiles files{temp + QStringLiteral("d.wav"), temp + QStringLiteral("tmp1.wav"),
                            temp + QStringLiteral("tmp_new1.wav"), true};
    writeWav(take, 5);
    std::printf("splice of a 5 s take (medians of %d runs, %d at 60 min):\n", SpliceRuns(1), SpliceRuns(60));
    std::printf("  %-10s %12s %12s %12s %14s %14s\n", "dictation", "cut+join ms", "append ms", "copy ms",
                "cut+join/copy", "append/copy");
    double cutAt1 = 0;
    for (const qint64 minutes : {1, 10, 60}) {
        writeWav(master, minutes * 60);
        const qint64 lengthMs = minutes * 60 * 1000;
        std::vector<double> cut;
        std::vector<double> append;
        std::vector<double> copy;
        for (int run = 0; run < SpliceRuns(minutes); ++run) {
            for (int kind = 0; kind < 3; ++kind) {
                QFile::remove(files.dictation);
                QFile::copy(master, files.dictation);
                QFile::remove(files.take);
                QFile::copy(take, files.take);
                QElapsedTimer t;
                t.start();
                if (kind == 2) {
                    QFile::remove(temp + QStringLiteral("copy.wav"));
                    QFile::copy(master, temp + QStringLiteral("copy.wav"));
                    copy.push_back(ElapsedMs(t));
                    continue;
                }
                const qint64 cursor = kind == 0 ? lengthMs / 2 : lengthMs;
                const SpliceOutcome outcome = SpliceTake(files, cursor, lengthMs);
                const double ms = ElapsedMs(t);
                if (!outcome.ok) {
                    std::printf("  splice failed: %s\n", qPrintable(outcome.error));
                    return;
                }
                (kind == 0 ? cut : append).push_back(ms);
            }
        }
        const double c = Median(cut);
        const double a = Median(append);
        const double k = Median(copy);
        if (minutes == 1)
            cutAt1 = c;
        CheckReference("plain copy", k);
        std::printf("  %7lld min %12.2f %12.2f %12.2f %14.2f %14.2f\n", static_cast<long long>(minutes), c, a, k, c / k,
                    a / k);
        if (minutes == 60)
            std::printf("  cut+join at 60 min / at 1 min: %.1f (the dictation grows 60 times); goal: every ratio to the "
                        "copy at most 1.3\n",
                        c / cutAt1);
    }
}

// CPU share of one core over `ms` of the event loop, with the 10 ms display timer running.
double cpuShareWhile(int ms)
{
    QTimer display;
    display.setInterval(10);
    int ticks = 0;
    QObject::connect(&display, &QTimer::timeout, [&] { ++ticks; });
    display.start();
    return CpuShareOverMs(ms);
}

void benchCpu()
{
    if (!PulseConnection::open(5000, nullptr)) {
        std::printf("CPU: skipped (no sound server; make bench runs in the test environment)\n");
        return;
    }
    QTemporaryDir dir;
    std::vector<double> idle;
    std::vector<double> recording;
    std::vector<double> playing;
    for (int run = 0; run < kCpuRuns; ++run) {
        idle.push_back(cpuShareWhile(3000));

        PulseAudioRecorder recorder;
        QString error;
        if (!recorder.start(dir.path() + QStringLiteral("/take.wav"), &error)) {
            std::printf("CPU: the recording did not start: %s\n", qPrintable(error));
            return;
        }
        recording.push_back(cpuShareWhile(3000));
        recorder.stop();

        const QString dictation = dir.path() + QStringLiteral("/d.wav");
        writeWav(dictation, 5);
        PulseAudioPlayer player;
        if (!player.play(dictation, &error)) {
            std::printf("CPU: playback did not start: %s\n", qPrintable(error));
            return;
        }
        playing.push_back(cpuShareWhile(3000));
        player.stop();
    }
    const double i = Median(idle);
    const double r = Median(recording);
    const double p = Median(playing);
    std::printf("CPU of one core over 3 s (medians of %d):\n", kCpuRuns);
    std::printf("  display timer only %6.2f %%\n", i);
    CheckReference("CPU of the display timer alone", i);
    std::printf("  recording          %6.2f %%  (%.1f x the timer alone)\n", r, r / std::max(i, 0.01));
    std::printf("  playing            %6.2f %%  (%.1f x the timer alone)\n", p, p / std::max(i, 0.01));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchSplice();
    benchCpu();
    return BenchExit();
}
