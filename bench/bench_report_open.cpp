// Opening a report from the worklist, timed against the office in the same run:
//   "Informe" to the filled template drawn: an exam without a report from the development server, through
//   the editor's own operations in the order the opening runs them (properties request; report and dictation
//   downloads; template download; load; replacement; page drawn), against a new editor loading the same
//   filled file directly until its page is drawn;
//   the first of those runs (the office just started and done with its hidden first load, as at login)
//   against the later ones;
//   30 properties into a three-page template (ReplaceFields) against one replace-all pass on the same file.
// Medians of a few runs; prints milliseconds and ratios. Needs an X display and LibreOffice (make bench runs it
// in the test environment).

#include "BenchKit.h"
#include "DevServerProcess.h"
#include "EditorWindowAccess.h"
#include "LibreOfficeWordProcessor.h"
#include "OfficeService.h"
#include "PageDrawn.h"
#include "TfrmEditor.h"

#include <QApplication>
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
#include <map>
#include <vector>

using namespace tervio;
using namespace tervio::test;

namespace {

constexpr int kRuns = 5;

TfrmEditor* shownEditor(const EditorContext& context)
{
    auto* editor = new TfrmEditor(context);
    editor->setGeometry(0, 0, 1000, 740);
    editor->show();
    WaitFor([editor] { return editor->isVisible(); }, 5000);
    return editor;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || office::OfficeService::officeBinary().isEmpty()) {
        std::printf("bench_report_open: skipped (needs DISPLAY and LibreOffice)\n");
        return 0;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    const QString source = qEnvironmentVariable("TERVIO_SOURCE_DIR", QStringLiteral(TERVIO_SOURCE_DIR_DEFAULT));
    qputenv("TERVIO_SOURCE_DIR", source.toLocal8Bit());
    QApplication app(argc, argv);
    QTemporaryDir dir;
    qputenv("TERVIO_HOME", dir.path().toLocal8Bit());
    QProcess::execute(QStringLiteral("python3"),
                      {source + QStringLiteral("/tests/fixtures/office/make_word_fixtures.py"), dir.path()});

    test::DevServerProcess server;
    if (!server.ready()) {
        std::printf("bench_report_open: the development server did not start\n%s", qPrintable(server.log()));
        return 1;
    }
    office::LibreOfficeWordProcessor word;
    word.start();
    if (!word.service().waitReady(std::chrono::seconds(60)))
        return 1;
    // As at login, the office has made its hidden first load before the user asks for a report.
    {
        QElapsedTimer warm;
        warm.start();
        WaitFor([&] { return !word.service().warmingUp(); }, 60000);
        std::printf("the office's hidden first load after it started: %.0f ms\n", ElapsedMs(warm));
    }
    HttpClient mainClient;
    const QString tempDir = dir.path() + QStringLiteral("/");
    ProgramState program;
    program.setWorkFolders(tempDir, QString());
    EditorContext context(program);
    context.word = &word;
    context.mainClient = &mainClient;

    // "Informe" on exam 1003 (no stored report, no dictation) to the filled template drawn.
    std::map<std::string, std::vector<double>> phases;
    std::vector<double> total, direct;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer clock;
        clock.start();
        double last = 0;
        const auto lap = [&](const char* phase) {
            const double now = double(clock.nsecsElapsed()) / 1e6;
            phases[phase].push_back(now - last);
            last = now;
        };
        const HttpResult props = mainClient.get(server.base() + QStringLiteral("tools/props.php?sid=sid-demo&id=1003"
                                                                               "&sql=prop_editor&r=0.%1")
                                                                    .arg(i));
        lap("properties");
        TfrmEditor* editor = shownEditor(context);
        const QStringList fields =
            (QString::fromUtf8(props.body) + QStringLiteral("\r\ntabla=D_EXAMENES")).split(QStringLiteral("\r\n"));
        {
            const EditorSession::Busy opening(editor->Session(), EditorSession::State::Opening);
            editor->OpenExam(fields);
            const QString file = editor->DownloadTemplate();
            lap("downloads");
            editor->HostDocument(file);
            editor->Session().setTemplateFile(file);
            lap("load");
            editor->ShowCurtain();
            editor->ReplaceFields();
            editor->HideCurtain();
            lap("replacement");
        }
        WaitFor([editor] { return PageDrawn(EditorWindowAccess::OleContainer1(*editor)); }, 30000);
        lap("drawing");
        total.push_back(last);
        const QString filled = dir.filePath(QStringLiteral("filled-%1.docx").arg(i));
        editor->Document()->SaveAs(filled);
        delete editor;

        TfrmEditor* reference = shownEditor(context);
        QElapsedTimer timer;
        timer.start();
        reference->HostDocument(filled);
        WaitFor([reference] { return PageDrawn(EditorWindowAccess::OleContainer1(*reference)); }, 30000);
        direct.push_back(double(timer.nsecsElapsed()) / 1e6);
        delete reference;
    }
    std::printf("Informe to the filled template drawn: %.0f ms; the same filled file loaded directly: %.0f ms; "
                "ratio %.2f\n",
                Median(total), Median(direct), Ratio(Median(total), Median(direct)));
    for (const char* phase : {"properties", "downloads", "load", "replacement", "drawing"})
        std::printf("  %-12s %7.1f ms   (%.2f of the direct load)\n", phase, Median(phases[phase]),
                    Median(phases[phase]) / Median(direct));
    CheckReference("the same filled file loaded directly", Median(direct));
    // The office was started just before, as the agent starts it at login: the first report against the
    // later ones tells what a first "Informe" still pays after the office's hidden first load.
    const std::vector<double> later(total.begin() + 1, total.end());
    std::printf("first Informe after the office started: %.0f ms; the later ones: %.0f ms; ratio %.2f\n", total.front(),
                Median(later), Ratio(total.front(), Median(later)));
    for (const char* phase : {"properties", "downloads", "load", "replacement", "drawing"})
        std::printf("  %-12s first %7.1f ms   later %7.1f ms\n", phase, phases[phase].front(),
                    Median(std::vector<double>(phases[phase].begin() + 1, phases[phase].end())));

    // 30 properties into a three-page template against one replace-all pass.
    std::vector<double> fields, single;
    QStringList props;
    for (int n = 1; n <= 30; ++n)
        props << QStringLiteral("CAMPO%1=Valor número %1").arg(n, 2, 10, QLatin1Char('0'));
    TfrmEditor* editor = shownEditor(context);
    for (int i = 0; i < kRuns; ++i) {
        const QString a = dir.filePath(QStringLiteral("three-a-%1.docx").arg(i));
        QFile::copy(dir.filePath(QStringLiteral("three-pages.docx")), a);
        editor->HostDocument(a);
        editor->Session().setFields(props);
        QElapsedTimer timer;
        timer.start();
        editor->ReplaceFields();
        fields.push_back(double(timer.nsecsElapsed()) / 1e6);

        const QString b = dir.filePath(QStringLiteral("three-b-%1.docx").arg(i));
        QFile::copy(dir.filePath(QStringLiteral("three-pages.docx")), b);
        editor->HostDocument(b);
        timer.restart();
        editor->Document()->ReplaceAll(QStringLiteral("[CAMPO01]"), QStringLiteral("Valor número 01"));
        single.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    delete editor;
    word.stop();
    std::printf("30 properties into a three-page template: %.1f ms; one replace-all pass: %.1f ms; ratio %.1f\n",
                Median(fields), Median(single), Ratio(Median(fields), Median(single)));
    CheckReference("one replace-all pass", Median(single));
    return BenchExit();
}
