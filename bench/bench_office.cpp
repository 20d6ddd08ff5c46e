// The office behind the report editor, timed against plain LibreOffice in the same run:
//   start to ready:  our office (private seeded profile) started and connected, against a plain headless
//                    start of the same office program with a new profile until it has initialised
//                    (--terminate_after_init);
//   open to drawn:   "open this file" in a new editor until the page shows inside the window, against
//                    LibreOffice converting the same file to PDF headless (a process of its own with a
//                    profile used before, start included).
// Medians of a few runs; prints ratios. Needs an X display (make bench runs it in the test environment).

#include "BenchKit.h"
#include "LibreOfficeWordProcessor.h"
#include "OfficeService.h"
#include "PageDrawn.h"
#include "TfrmEditor.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace tervio;
using namespace tervio::test;

namespace {

constexpr int kRuns = 5;

double timeProcess(const QString& program, const QStringList& args)
{
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, args);
    process.waitForFinished(120000);
    return double(timer.elapsed());
}

void report(const char* name, double ours, double reference, const char* referenceName)
{
    std::printf("%-16s %8.0f ms   %s %8.0f ms   ratio %.2f\n", name, ours, referenceName, reference, ours / reference);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || office::OfficeService::officeBinary().isEmpty()) {
        std::printf("bench_office: skipped (needs DISPLAY and LibreOffice)\n");
        return 0;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString source = qEnvironmentVariable("TERVIO_SOURCE_DIR", QStringLiteral(TERVIO_SOURCE_DIR_DEFAULT));
    QProcess::execute(QStringLiteral("python3"),
                      {source + QStringLiteral("/tests/fixtures/office/make_word_fixtures.py"), dir.path()});
    const QString document = dir.filePath(QStringLiteral("two-pages.docx"));

    // Start to ready.
    std::vector<double> ours, plain;
    for (int i = 0; i < 3; ++i) {
        office::OfficeService service;
        QElapsedTimer timer;
        timer.start();
        service.start();
        if (!service.waitReady(std::chrono::seconds(60))) {
            std::printf("bench_office: the office did not start: %s\n", qPrintable(service.lastError()));
            return 1;
        }
        ours.push_back(double(timer.elapsed()));
        service.stop();
        QTemporaryDir profile;
        plain.push_back(timeProcess(office::OfficeService::officeBinary(),
                                    {QStringLiteral("-env:UserInstallation=file://") + profile.path(),
                                     QStringLiteral("--headless"), QStringLiteral("--terminate_after_init")}));
    }
    report("start to ready", Median(ours), Median(plain), "plain start");

    // Open to drawn, in a new editor each time (as for each exam), against a headless conversion.
    office::LibreOfficeWordProcessor word;
    word.start();
    if (!word.service().waitReady(std::chrono::seconds(60)))
        return 1;
    EditorContext context;
    context.word = &word;
    std::vector<double> open, convert;
    // The conversions share one profile, made before the first timed run.
    QTemporaryDir convertProfile;
    const QStringList convertArgs = {QStringLiteral("-env:UserInstallation=file://") + convertProfile.path(),
                                     QStringLiteral("--headless"),
                                     QStringLiteral("--convert-to"),
                                     QStringLiteral("pdf"),
                                     QStringLiteral("--outdir"),
                                     dir.path()};
    timeProcess(office::OfficeService::officeBinary(), convertArgs + QStringList{document});
    for (int i = 0; i < kRuns; ++i) {
        auto* editor = new TfrmEditor(context);
        editor->setGeometry(0, 0, 1000, 740);
        editor->show();
        WaitFor([editor] { return editor->isVisible(); }, 5000);
        const QString copy = dir.filePath(QStringLiteral("open-%1.docx").arg(i));
        QFile::copy(document, copy);
        QElapsedTimer timer;
        timer.start();
        editor->HostDocument(copy);
        if (!WaitFor([editor] { return PageDrawn(editor->OleContainer1()); }, 30000))
            std::printf("bench_office: the page was not drawn within 30 s\n");
        open.push_back(double(timer.elapsed()));
        delete editor;

        convert.push_back(timeProcess(office::OfficeService::officeBinary(), convertArgs + QStringList{copy}));
    }
    word.stop();
    report("open to drawn", Median(open), Median(convert), "headless convert");
    return 0;
}
