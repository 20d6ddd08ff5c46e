// Saving and signing a report in the editor with the real office and the development server, timed against
// references measured in the same run:
//   Guardar:   "Guardar" pressed until the server has answered "OK" (saved .docx, fields, upload, clean-up),
//              against the office storing the same document to a file plus a plain upload of those bytes with
//              the same fields; a second "Guardar" with nothing changed since, against the same reference;
//   signature: "Agregar firma" with one authorised signature (list and picture requests, picture placed),
//              against placing the same picture from a local file through the office layer alone.
// Medians of a few runs; prints ratios. Needs an X display (make bench runs it in the test environment).

#include "BenchKit.h"
#include "DevServerProcess.h"
#include "GifWriter.h"
#include "LibreOfficeWordProcessor.h"
#include "MessageBoxes.h"
#include "OfficeService.h"
#include "TfrmEditor.h"
#include "UploadFile.h"

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tervio;
using namespace tervio::test;

namespace {

constexpr int kRuns = 7;

// Lets the office finish what a step left it to do (drawing, its own after-save work) before the next is timed.
void settle()
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 300) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
}

void report(const char* name, double ours, double reference, const char* referenceName)
{
    std::printf("%-24s %8.1f ms   %-28s %8.1f ms   ratio %.2f\n", name, ours, referenceName, reference,
                Ratio(ours, reference));
    CheckReference(referenceName, reference);
}

// Any box would wait for a click: count them instead, a run with one is no measurement.
class CountingBoxes : public MessageBoxes::Presenter
{
public:
    MessageBoxes::Button present(const MessageBoxes::Shown& box, MessageBoxes::Button defaultButton) override
    {
        std::printf("bench_report_save: box shown: %s\n", qPrintable(box.text));
        ++count;
        return defaultButton;
    }
    int count = 0;
};

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || office::OfficeService::officeBinary().isEmpty()) {
        std::printf("bench_report_save: skipped (needs DISPLAY and LibreOffice)\n");
        return 0;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    const QString source = qEnvironmentVariable("TERVIO_SOURCE_DIR", QStringLiteral(TERVIO_SOURCE_DIR_DEFAULT));
    qputenv("TERVIO_SOURCE_DIR", source.toLocal8Bit());
    QApplication app(argc, argv);
    QTemporaryDir dir;
    QProcess::execute(QStringLiteral("python3"),
                      {source + QStringLiteral("/tests/fixtures/office/make_word_fixtures.py"), dir.path()});
    CountingBoxes boxes;
    MessageBoxes::setPresenter(&boxes);

    test::DevServerProcess server;
    if (!server.ready()) {
        std::printf("bench_report_save: the development server did not start\n%s\n", qPrintable(server.log()));
        return 1;
    }
    office::LibreOfficeWordProcessor word;
    word.start();
    if (!word.service().waitReady(std::chrono::seconds(60))) {
        std::printf("bench_report_save: the office did not start: %s\n", qPrintable(word.service().lastError()));
        return 1;
    }
    WaitFor([&] { return !word.service().warmingUp(); }, 60000);
    const QString tempDir = dir.path() + QStringLiteral("/");
    ProgramState program;
    program.setWorkFolders(tempDir, QString());
    EditorContext context(program);
    context.word = &word;
    auto* editor = new TfrmEditor(context);
    editor->setGeometry(0, 0, 1000, 740);
    editor->show();
    editor->HostDocument(dir.filePath(QStringLiteral("two-pages.docx")));
    IWordDocument* document = editor->Document();
    if (!document)
        return 1;
    editor->Session().setServer(server.base());
    editor->Session().setExamId(QStringLiteral("1009"));
    editor->Session().setSid(QStringLiteral("sid-ruiz"));
    editor->Session().setFields({QStringLiteral("id=1009"), QStringLiteral("server=") + server.base(), QStringLiteral("sid=sid-ruiz"),
                     QStringLiteral("USUARIO=12"), QStringLiteral("tabla=T_BENCH")});
    editor->EnableDocumentMenus(true);

    // The signature: the one of the user, then the same picture placed from a local file.
    std::vector<double> sign, place;
    const QString gifFile = dir.filePath(QStringLiteral("local-sign.gif"));
    {
        QFile gif(gifFile);
        if (!gif.open(QIODevice::WriteOnly) || gif.write(test::SignatureGif(300, 100)) <= 0)
            return 1;
    }
    for (int i = 0; i < kRuns; ++i) {
        settle();
        QElapsedTimer timer;
        timer.start();
        editor->mniAgregarfirma1()->trigger();
        sign.push_back(double(timer.nsecsElapsed()) / 1e6);

        settle();
        timer.restart();
        IWordSelection& selection = document->Application().Selection();
        selection.GoTo(wdGoToBookmark, kEndOfDocBookmark);
        const int top = static_cast<int>(selection.Information(wdVerticalPositionRelativeToPage)) + 16;
        selection.AddFloatingPicture({gifFile, QStringLiteral("firma-local|Local"), 160.0, double(top)});
        place.push_back(double(timer.nsecsElapsed()) / 1e6);
    }

    // The office's save and a plain upload of the same document, then Guardar.
    std::vector<double> save, again, reference;
    const QString url = server.base() + QStringLiteral("tools/ulfile.php");
    const QString plainFolder = dir.filePath(QStringLiteral("plain/"));
    QDir().mkpath(plainFolder);
    for (int i = 0; i < kRuns; ++i) {
        // The name the server reads the table, exam and kind from, in a folder of its own.
        const QString file = plainFolder + QDate::currentDate().toString(QStringLiteral("'T_BENCH.1009.'yyyy.MM.dd'.0.RTF.docx'"));
        document->setSaved(false);
        settle();
        QElapsedTimer timer;
        timer.start();
        document->SaveAs(file);
        const QString reply = UploadFile(QStringLiteral("file"), file, url, editor->Session().fields().join(QStringLiteral("\r\n")));
        reference.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (reply != QStringLiteral("OK"))
            std::printf("bench_report_save: the plain upload got %s\n", qPrintable(reply));
        QFile::remove(file);
        document->setSaved(false);
        settle();
        timer.restart();
        editor->mniGuardar1()->trigger();
        save.push_back(double(timer.nsecsElapsed()) / 1e6);

        // Saved again with nothing changed.
        settle();
        timer.restart();
        editor->mniGuardar1()->trigger();
        again.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    delete editor;
    word.stop();
    MessageBoxes::setPresenter(nullptr);
    if (boxes.count > 0) {
        std::printf("bench_report_save: %d box(es) shown: the figures are not valid\n", boxes.count);
        return 1;
    }
    report("Guardar", Median(save), Median(reference), "office save + plain upload");
    report("Guardar again, unchanged", Median(again), Median(reference), "office save + plain upload");
    report("signature", Median(sign), Median(place), "the picture placed alone");
    return BenchExit();
}
