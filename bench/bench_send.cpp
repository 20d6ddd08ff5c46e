// Saving and sending dictations, timed against references measured in the same run:
//   encode: 10 minutes of dictation (11025 Hz mono) to the 32 kbit/s MP3 in-process, against the lame
//           program with the same settings on the same file;
//   save:   SaveAndSend of a recorder window with three changed 5-minute dictations against the
//           development server (encode, upload, clean-up), against the lame program plus a plain upload
//           of each of the same files.
// Medians of three runs. Needs sox, lame and php (the development server).

#include "BenchKit.h"
#include "DevServerProcess.h"
#include "DictationSender.h"
#include "HttpClient.h"
#include "MessageBoxes.h"
#include "Mp3Decoder.h"
#include "Mp3Encoder.h"
#include "RecorderFiles.h"
#include "RecorderHost.h"
#include "RecorderOpener.h"
#include "TfRecorder.h"
#include "UploadFile.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tervio;
using namespace tervio::test;

namespace {

constexpr int kRuns = 3;

// The noise comes from sox itself (-n means no input file), written as 16-bit mono at 11025 Hz, so
// 600 seconds make 600 x 22050 = 13,230,000 bytes of samples. The call waits for sox to end.
// QProcess::execute gives a negative number when a program cannot start or crashes, so a missing
// sox also returns false.
bool makeDictation(const QString& path, int seconds)
{
    return QProcess::execute(QStringLiteral("sox"),
                             {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("11025"), QStringLiteral("-c"),
                              QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"), path,
                              QStringLiteral("synth"), QString::number(seconds), QStringLiteral("pinknoise"),
                              QStringLiteral("tremolo"), QStringLiteral("3"), QStringLiteral("80"),
                              QStringLiteral("vol"), QStringLiteral("0.4")}) == 0;
}

// Waits for the program and returns false when it is missing or exits with an error. The constant
// 32 kbit/s and the mono mode have to stay equal to what the in-process encoder does, or the ratio
// compares different work.
bool lameCli(const QString& wav, const QString& mp3)
{
    return QProcess::execute(QStringLiteral("lame"),
                             {QStringLiteral("--quiet"), QStringLiteral("-b"), QStringLiteral("32"),
                              QStringLiteral("-m"), QStringLiteral("m"), QStringLiteral("--cbr"), wav, mp3}) == 0;
}

// A failure ends this part with a message and no ratio; main still goes on to the saving part.
void benchEncode(const QString& dir)
{
    const QString wav = dir + QStringLiteral("/ten.wav");
    if (!makeDictation(wav, 600)) {
        std::printf("encode: skipped (sox failed)\n");
        return;
    }
    std::vector<double> own;
    std::vector<double> cli;
    for (int run = 0; run < kRuns; ++run) {
        // Both encoders are timed in turn within a run, on the same WAV file, so a slow spell of
        // the machine tends to touch both lists. Each writes its own MP3.
        QElapsedTimer t;
        t.start();
        const Mp3EncodeResult r = EncodeWavFileToMp3(wav, dir + QStringLiteral("/own.mp3"));
        // The clock is read before the result is checked, so the check is not timed. Nanoseconds
        // over 1e6 give milliseconds: 1,500,000,000 ns is stored as 1500.
        own.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        if (!r.ok) {
            std::printf("encode failed: %s\n", qPrintable(r.error));
            return;
        }
        // This figure includes starting the lame process and waiting for its exit, which the
        // in-process figure has no part of.
        t.restart();
        if (!lameCli(wav, dir + QStringLiteral("/cli.mp3"))) {
            std::printf("encode: skipped (the lame program failed)\n");
            return;
        }
        cli.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    const double o = Median(own);
    const double c = Median(cli);
    CheckReference("lame program", c);
    std::printf("encode of 10 min of dictation to 32 kbit/s mono (medians of %d):\n", kRuns);
    std::printf("  in-process %9.1f ms\n  lame program %7.1f ms\n  ratio %14.2f (in-process / lame program)\n", o, c,
                o / c);
}

// Answers each box at once with its default button, so the run needs nobody to click. The text is
// printed because the time of a box shown during a save counts in that save's figure.
class DefaultAnswers final : public MessageBoxes::Presenter
{
public:
    MessageBoxes::Button present(const MessageBoxes::Shown& box, MessageBoxes::Button defaultButton) override
    {
        std::printf("  box: %s\n", qPrintable(box.text));
        return defaultButton;
    }
};

void benchSave(const QString& dir)
{
    test::DevServerProcess server;
    if (!server.ready()) {
        std::printf("save: skipped (the development server did not start)\n");
        return;
    }
    DefaultAnswers answers;
    MessageBoxes::setPresenter(&answers);
    const QString work = dir + QStringLiteral("/work/");
    QDir().mkpath(work);
    ProgramState program;
    program.setWorkFolders(work, QString());
    RecorderHost host(program);
    // Each call makes a new converter and hands its ownership to the caller.
    host.newMp3ToWav = [] { return std::make_unique<Mp3Decoder>(); };
    host.newWavToMp3 = [] { return std::make_unique<Mp3Encoder>(); };
    host.makeActions = [](DictationSession& session, IRecorderView& view) {
        return WithDictationSending(session, view, nullptr);
    };

    // The position in this list serves both as the file's id and as the study's index in the
    // window, so the order has to match the studies the recorder opens with.
    const QStringList ids = {QStringLiteral("1001"), QStringLiteral("1002"), QStringLiteral("1003")};
    QStringList sources;
    for (const QString& id : ids) {
        // The masters lie outside the work folder and are only copied from, so each run starts
        // from the same audio whatever the save does to its working file.
        sources << dir + QStringLiteral("/five-") + id + QStringLiteral(".wav");
        if (!makeDictation(sources.last(), 300)) {
            std::printf("save: skipped (sox failed)\n");
            return;
        }
    }
    HttpClient client;
    const HttpResult props =
        client.get(server.base() + QStringLiteral("tools/props.php?sid=sid-demo&id=1001&sql=prop_recorder&r=0.5"));
    TfRecorder* r =
        props.ok
            ? RecorderOpener::OpenRecorder(host, QString::fromUtf8(props.body) + QStringLiteral("\r\ntabla=D_EXAMENES"))
            : nullptr;
    // The null test has to come first. The count protects the fixed indexes 0 to 2 used below.
    if (!r || r->StudyCount() != 3) {
        std::printf("save: skipped (the recorder did not open with three studies)\n");
        return;
    }
    std::vector<double> save;
    std::vector<double> reference;
    for (int run = 0; run < kRuns; ++run) {
        for (int i = 0; i < 3; ++i) {
            const QString target = DictationFile(work, server.base(), ids[i]);
            // QFile::copy does not overwrite, so a file left from the run before would make it
            // fail.
            QFile::remove(target);
            QFile::copy(sources[i], target);
        }
        // Marked anew on each run and before the clock starts, so that each timed save has three
        // changed dictations.
        for (int i = 0; i < 3; ++i)
            r->session().markChanged(i);
        QElapsedTimer t;
        t.start();
        const bool sent = r->SaveAndSend(true);
        save.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        if (!sent) {
            std::printf("save failed\n");
            return;
        }
        t.restart();
        // One after the other, each dictation is encoded and then uploaded, with its fields joined
        // by CRLF. The first goes as D_EXAMENES.1001.ref.mp3.
        for (int i = 0; i < 3; ++i) {
            const QString mp3 = dir + QStringLiteral("/D_EXAMENES.") + ids[i] + QStringLiteral(".ref.mp3");
            lameCli(sources[i], mp3);
            UploadFile(QStringLiteral("file"), mp3, server.base() + QStringLiteral("tools/ulfile.php"),
                       QStringLiteral("tabla=D_EXAMENES\r\ntipo=SND\r\nsid=sid-demo\r\nidx=") + ids[i] +
                           QStringLiteral("\r\nFILENAME=D_EXAMENES.") + ids[i] + QStringLiteral(".ref.mp3"));
        }
        // One figure covers all three dictations, as the single SaveAndSend above does.
        reference.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    r->close();
    MessageBoxes::setPresenter(nullptr);
    // A ratio below 1 means SaveAndSend was faster: 900 ms against 1000 ms prints 0.90.
    const double s = Median(save);
    const double f = Median(reference);
    CheckReference("lame program + upload", f);
    std::printf("save of 3 studies with 5 min of dictation each to the development server (medians of %d):\n", kRuns);
    std::printf("  SaveAndSend %8.1f ms\n  lame program + upload %6.1f ms\n  ratio %14.2f (save / reference)\n", s, f,
                s / f);
}

} // namespace

int main(int argc, char** argv)
{
    // Qt picks its platform when the QApplication is constructed, so this has to be set before. A
    // value already in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("TERVIO_SOURCE_DIR"))
        qputenv("TERVIO_SOURCE_DIR", TERVIO_SOURCE_DIR_DEFAULT);
    // Declared before the application, so the folders are removed only after it is destroyed.
    QTemporaryDir dir;
    QTemporaryDir home; // Recorder.ini and the log of this run
    qputenv("TERVIO_HOME", home.path().toLocal8Bit());
    QApplication app(argc, argv);
    benchEncode(dir.path());
    benchSave(dir.path());
    return BenchExit();
}
