// The office behind the report editor, timed against plain LibreOffice in the same run:
//   start to ready:  our office (private seeded profile) started and connected, against a plain headless
//                    start of the same office program with a new profile until it has initialised
//                    (--terminate_after_init);
//   open to drawn:   "open this file" in a new editor until the page shows inside the window, against
//                    the same office opening the same file in a window of its own until its page shows
//                    on the screen (the same load and drawing, without our window around it).
// Medians of a few runs; prints ratios. Needs an X display (make bench runs it in the test environment).

#include "BenchKit.h"
#include "EditorWindowAccess.h"
#include "LibreOfficeWordProcessor.h"
#include "OfficeService.h"
#include "OfficeWatchdog.h"
#include "PageDrawn.h"
#include "TfrmEditor.h"
#include "UnoConnection.h"
#include "UnoStrings.h"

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
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/util/XCloseable.hpp>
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

// White samples (every 8th pixel each way) on the whole screen.
int screenWhite()
{
    const QImage shot = QApplication::primaryScreen()->grabWindow(0).toImage();
    int white = 0;
    for (int y = 0; y < shot.height(); y += 8)
        for (int x = 0; x < shot.width(); x += 8)
            white += shot.pixel(x, y) == qRgb(255, 255, 255);
    return white;
}

// The same office opening `file` in a frame of its own until its page shows on the screen (as much white
// as PageDrawn asks of our window), then closing it. -1 when it did not open or draw.
double ownWindowMs(office::OfficeService& service, const QString& file)
{
    using namespace css;
    const std::shared_ptr<office::UnoConnection> connection = service.connection();
    if (!connection)
        return -1;
    const uno::Reference<frame::XComponentLoader> loader(connection->desktop, uno::UNO_QUERY_THROW);
    const rtl::OUString url = office::fileUrl(file);
    const int before = screenWhite();
    QElapsedTimer timer;
    timer.start();
    const uno::Reference<lang::XComponent> component =
        service.watchdog().runWaiting(QStringLiteral("bench open"), std::chrono::seconds(60),
                                      [loader, url] { return loader->loadComponentFromURL(url, "_blank", 0, {}); });
    const bool drawn = component.is() && WaitFor([before] { return screenWhite() > before + 200; }, 30000);
    const double ms = ElapsedMs(timer);
    const uno::Reference<util::XCloseable> closeable(component, uno::UNO_QUERY);
    if (closeable.is())
        service.watchdog().runWaiting(QStringLiteral("bench close"), std::chrono::seconds(30),
                                      [closeable] { closeable->close(true); });
    WaitFor([before] { return screenWhite() <= before + 200; }, 10000);
    return drawn ? ms : -1;
}

void report(const char* name, double ours, double reference, const char* referenceName)
{
    std::printf("%-16s %8.0f ms   %s %8.0f ms   ratio %.2f\n", name, ours, referenceName, reference,
                Ratio(ours, reference));
    CheckReference(referenceName, reference);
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

    // Open to drawn, in a new editor each time (as for each exam), against the office's own window.
    office::LibreOfficeWordProcessor word;
    word.start();
    if (!word.service().waitReady(std::chrono::seconds(60)))
        return 1;
    WaitFor([&] { return !word.service().warmingUp(); }, 60000);
    ProgramState program;
    EditorContext context(program);
    context.word = &word;
    std::vector<double> open, own;
    // Both ways once before the timed runs: the office's first load of a kind of file reads its filters.
    ownWindowMs(word.service(), document);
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
        if (!WaitFor([editor] { return PageDrawn(EditorWindowAccess::OleContainer1(*editor)); }, 30000))
            std::printf("bench_office: the page was not drawn within 30 s\n");
        open.push_back(double(timer.elapsed()));
        delete editor;

        own.push_back(ownWindowMs(word.service(), copy));
    }
    word.stop();
    report("open to drawn", Median(open), Median(own), "office's own window");
    return BenchExit();
}
