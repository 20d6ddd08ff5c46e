// The recorder loading a patient's studies over loopback: from the development server (real session
// properties, stored MP3 dictations decoded by the real decoder), and from a small scripted server for
// what the development server will not send (hostile identifiers, a failure half-way, broken bodies).
// Also OpenRecorder's re-use, replacement and refusal.

#include "CannotRun.h"
#include "DevServerTest.h"
#include "DownloadLimit.h"
#include "Mp3Decoder.h"
#include "RecorderFiles.h"
#include "RecorderOpener.h"
#include "RecorderTestKit.h"
#include "RecorderWindowAccess.h"
#include "ScriptedHttpServer.h"
#include "WaveDuration.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QMouseEvent>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

using namespace tervio;
using tervio::test::RecordedBoxes;
using tervio::test::ScriptedHttpServer;
using tervio::test::DevServerTest;
using tervio::test::RecorderBench;

namespace {

// A file that cannot be opened reads as empty, the same as an empty file.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A short spoken-length MP3 made by lame from a tone (rate and channels as asked).
QByteArray makeMp3(const QString& folder, int rate, int channels, double seconds)
{
    // The names are fixed, so a second call with the same folder overwrites the first tone. The
    // MP3 is returned as bytes and does not depend on the file afterwards.
    const QString wav = folder + QStringLiteral("/tone.wav");
    const QString mp3 = folder + QStringLiteral("/tone.mp3");
    QProcess::execute(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QString::number(rate),
                                              QStringLiteral("-c"), QString::number(channels), QStringLiteral("-b"),
                                              QStringLiteral("16"), wav, QStringLiteral("synth"),
                                              QString::number(seconds), QStringLiteral("sine"), QStringLiteral("440")});
    QProcess::execute(QStringLiteral("lame"), {QStringLiteral("--quiet"), wav, mp3});
    return readFile(mp3);
}

// mpg123's own decode of an MP3, as the reference length in milliseconds.
qint64 referenceMs(const QByteArray& mp3, const QString& folder)
{
    const QString in = folder + QStringLiteral("/ref.mp3");
    const QString out = folder + QStringLiteral("/ref.wav");
    QFile f(in);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(mp3);
    // Closing flushes the data; mpg123 is another process and would otherwise read a file that may
    // be incomplete.
    f.close();
    // -1 cannot pass for a length: the comparison allows a difference of 50 ms and the measured
    // dictation must be longer than 1000 ms.
    if (QProcess::execute(QStringLiteral("mpg123"), {QStringLiteral("-q"), QStringLiteral("-w"), out, in}) != 0)
        return -1;
    return WaveDurationMs(out);
}

// What the loading tests share: a recorder bench that decodes with the real decoder, a scratch folder.
class RecorderLoadKit
{
protected:
    // The decoder factory is set in the constructor, before a test can open a recorder.
    RecorderLoadKit() { bench.host.newMp3ToWav = [] { return std::make_unique<Mp3Decoder>(); }; }

    // The first program the tests need to make and check MP3s that is not installed; empty when all are.
    static QString missingProgram()
    {
        for (const char* program : {"lame", "sox", "mpg123"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                return QString::fromLatin1(program);
        }
        return {};
    }

    // A recorder loaded with `props` the way the main window opens it.
    TfRecorder* open(const QString& props) { return RecorderOpener::OpenRecorder(bench.host, props); }

    RecorderBench bench;
    // Holds the tones and reference files, apart from the bench's work folder, whose contents the
    // tests compare as exact lists.
    QTemporaryDir scratch;
};

class RecorderLoad : public ::testing::Test, protected RecorderLoadKit
{
protected:
    void SetUp() override
    {
        if (const QString missing = missingProgram(); !missing.isEmpty()) {
            TERVIO_CANNOT_RUN(qPrintable(missing) << " is not installed");
        }
    }
};

// ---- against the development server ---------------------------------------------------------------------------

// The bench's program folder is the one the recorder uses: it is made after the fixture's own.
class RecorderOnDevServer : public DevServerTest, protected RecorderLoadKit
{
protected:
    void SetUp() override
    {
        // Checked before the base class's SetUp, so a missing program is reported before the
        // server side is prepared.
        if (const QString missing = missingProgram(); !missing.isEmpty()) {
            TERVIO_CANNOT_RUN(qPrintable(missing) << " is not installed");
        }
        DevServerTest::SetUp();
    }

    // The agent's session properties for a recorder command on `exam`.
    QString props(const QString& exam, const QString& extra = QString())
    {
        // Fetches the properties as the server writes them and adds the table line. `extra` is
        // appended straight after the table's name, so further properties must begin with their
        // own line break.
        HttpClient client;
        const HttpResult r = client.get(s_dev->base() + QStringLiteral("tools/props.php?sid=sid-demo&id=") + exam +
                                        QStringLiteral("&sql=prop_recorder&r=0.5"));
        EXPECT_TRUE(r.ok) << r.errorText.toStdString();
        return QString::fromUtf8(r.body) + QStringLiteral("\r\ntabla=D_EXAMENES") + extra;
    }

    qint64 storedDictationMs(const QString& exam)
    {
        // Fetches the MP3 itself and measures it with mpg123, so the expected length does not come
        // from the decoder under test. This fetch is a download too and raises downloadsSoFar().
        HttpClient client;
        const HttpResult r = client.get(s_dev->base() + QStringLiteral("tools/dlfile.php?sid=sid-demo&tabla="
                                                                          "D_EXAMENES&tipo=SND&idx=") + exam);
        EXPECT_TRUE(r.ok);
        return referenceMs(r.body, scratch.path());
    }

    int downloadsSoFar()
    {
        // Counts over the server's whole request log, with each comparison adding 0 or 1. The log
        // may hold earlier downloads, so tests compare two readings and not the bare number.
        int n = 0;
        for (const QJsonValue& v : s_dev->json(QStringLiteral("__inspect/requests")).array())
            n += v.toObject().value(QStringLiteral("path")).toString() == QLatin1String("/tools/dlfile.php");
        return n;
    }

    // Builds the expected path with the program's own DictationFile(), from the bench's folder and
    // this server's address.
    QString dictation(const QString& id) const { return DictationFile(bench.tempDir, s_dev->base(), id); }

};

TEST_F(RecorderOnDevServer, PatientWithThreeStudiesTwoOfThemDictated)
{
    // Read before opening, so that the difference below is this load's alone: three studies, three
    // downloads, the one without a stored dictation included.
    const int before = downloadsSoFar();
    TfRecorder* r = open(props(QStringLiteral("1001")));
    ASSERT_NE(r, nullptr);
    const int creationTop = test::RecorderWindowAccess::savedTop(*r);
    EXPECT_EQ(downloadsSoFar() - before, 3);
    // The last download request as the recorder sends it.
    const QJsonObject last = s_dev->json(QStringLiteral("__inspect/requests")).array().last().toObject();
    // The last request is for 1003, the third row, so the studies are fetched in list order. The
    // comparison stops after "r=0." and leaves the remaining digits open.
    EXPECT_TRUE(last.value(QStringLiteral("query")).toString().startsWith(
        QStringLiteral("tabla=D_EXAMENES&tipo=SND&idx=1003&sid=sid-demo&r=0.")));
    EXPECT_EQ(last.value(QStringLiteral("user_agent")).toString(), QStringLiteral("Mozilla/3.0 (compatible; Indy Library)"));

    ASSERT_EQ(r->sListView1->topLevelItemCount(), 3);
    EXPECT_EQ(r->sListView1->topLevelItem(0)->text(0), QStringLiteral("RX TÓRAX PA Y LATERAL"));
    EXPECT_EQ(r->sListView1->topLevelItem(1)->text(0), QStringLiteral("ECOGRAFÍA ABDOMINAL"));
    EXPECT_EQ(r->sListView1->topLevelItem(2)->text(0), QStringLiteral("TC DE CRÁNEO SIN CONTRASTE"));
    EXPECT_TRUE(r->RowHasIcon(0));  // stored with an ID3 tag
    EXPECT_TRUE(r->RowHasIcon(1));  // stored starting with a frame (0xFF)
    EXPECT_FALSE(r->RowHasIcon(2)); // nothing stored

    // Each stored dictation became its WAV, as long as the MP3 itself; nothing else is left behind.
    for (const char* exam : {"1001", "1002"}) {
        const qint64 ms = WaveDurationMs(dictation(QString::fromLatin1(exam)));
        EXPECT_NEAR(static_cast<double>(ms), static_cast<double>(storedDictationMs(QString::fromLatin1(exam))), 50.0)
            << exam;
        // Two failed measurements could agree with each other within the tolerance; this asks for
        // real audio as well.
        EXPECT_GT(ms, 1000);
    }
    // The list is exact: two WAVs for three studies, with no downloaded MP3 left over and no empty
    // file for 1003.
    EXPECT_EQ(bench.workFiles(), QStringList({QFileInfo(dictation(QStringLiteral("1001"))).fileName(),
                                              QFileInfo(dictation(QStringLiteral("1002"))).fileName()}));

    // The window: 50 pixels taller and 51 higher; the patient line; the first study current with the
    // cursor at the end of its dictation.
    EXPECT_EQ(r->height(), 186);
    EXPECT_EQ(r->y(), creationTop - 51);
    EXPECT_EQ(r->sLabel1->text(), QStringLiteral("María José Muñoz Pérez F/45 @Emergencia"));
    EXPECT_EQ(r->windowTitle(), QStringLiteral("María José Muñoz Pérez"));
    EXPECT_EQ(r->session().currentStudyId(), QStringLiteral("1001"));
    EXPECT_EQ(r->session().currentDictationPath(), dictation(QStringLiteral("1001")));
    EXPECT_EQ(r->sListView1->currentItem(), r->sListView1->topLevelItem(0));
    EXPECT_EQ(r->sGauge1->maximum(), WaveDurationMs(dictation(QStringLiteral("1001"))));
    EXPECT_EQ(r->sGauge1->progress(), r->sGauge1->maximum());
    // The gauge runs in milliseconds and the counter in hundredths of a second: 2340 ms of
    // dictation put the counter at 234.
    EXPECT_EQ(r->counter(), r->sGauge1->progress() / 10);
    EXPECT_EQ(r->lblCounter->text(), FormatCounter(r->counter()));
    // One flag for each study, all false: loading a stored dictation does not count as a change
    // that needs sending.
    EXPECT_EQ(r->session().changedFlags(), QVector<bool>(3, false));
    EXPECT_EQ(r->sListView1->columnWidth(0), r->sListView1->width() - 8);
    for (QWidget* w : {static_cast<QWidget*>(r->sListView1), static_cast<QWidget*>(r->sBitBtn1),
                       static_cast<QWidget*>(r->sBitBtn6), static_cast<QWidget*>(r->sBitBtn7)})
        EXPECT_TRUE(w->isEnabled());
    EXPECT_TRUE(r->sBitBtn1->isVisibleTo(r));
    EXPECT_TRUE(r->sBitBtn6->isVisibleTo(r));
    EXPECT_EQ(bench.program.currentRecorder(), r);
    EXPECT_EQ(bench.foregroundCalls, 1);
    EXPECT_EQ(bench.popToTopCalls, 1);

    // Closing deletes the dictations and gives the focus back to the web page.
    r->sBitBtn7->click();
    // The WAVs exist just as long as the recorder is open. From the click on, the test asks the
    // bench and no longer touches the window.
    EXPECT_TRUE(bench.workFiles().isEmpty());
    EXPECT_EQ(bench.focusWebWindowCalls, 1);
    EXPECT_EQ(bench.program.currentRecorder(), nullptr);
}

TEST_F(RecorderOnDevServer, SameCommandOnlyBringsItForwardAndAnotherPatientReplacesIt)
{
    const QString ana = props(QStringLiteral("1005"));
    TfRecorder* first = open(ana);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->sListView1->topLevelItemCount(), 2);
    // Read after the first load, so an equal count later shows that the repeated command fetched
    // nothing.
    const int downloads = downloadsSoFar();

    // The same properties (line breaks and outer blanks aside): the same window, nothing fetched.
    EXPECT_EQ(open(QString(ana).replace(QStringLiteral("\r\n"), QStringLiteral("\n")) + QStringLiteral("\n  ")), first);
    EXPECT_EQ(downloadsSoFar(), downloads);
    EXPECT_EQ(TfRecorder::OpenRecorders().size(), 1);
    EXPECT_EQ(bench.program.currentRecorder(), first);

    // Another patient: the open one closes (its files go) and a new one lists the new studies.
    EXPECT_TRUE(QFile::exists(dictation(QStringLiteral("1005"))));
    // The 1005 file was seen to exist just before, so its absence afterwards is the work of this
    // replacement.
    TfRecorder* second = open(props(QStringLiteral("1004")));
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(TfRecorder::OpenRecorders(), QList<TfRecorder*>({second}));
    EXPECT_FALSE(QFile::exists(dictation(QStringLiteral("1005"))));
    EXPECT_EQ(second->sListView1->topLevelItemCount(), 1);
    EXPECT_EQ(second->sListView1->topLevelItem(0)->text(0), QStringLiteral("RM DE RODILLA DERECHA"));
    EXPECT_EQ(bench.program.currentRecorder(), second);

    // An open recorder with unsent dictations that refuses to close keeps its place.
    second->session().markChanged(0);
    // lastActions belongs to the recorder opened last, here `second`. With its close refused,
    // open() returns the old window instead of a new one or null, and the list stays as it was.
    bench.lastActions->allowClose = false;
    EXPECT_EQ(open(props(QStringLiteral("1001"))), second);
    EXPECT_EQ(TfRecorder::OpenRecorders(), QList<TfRecorder*>({second}));
    EXPECT_EQ(second->sListView1->topLevelItem(0)->text(0), QStringLiteral("RM DE RODILLA DERECHA"));

    // A command without server or id never finds it.
    EXPECT_EQ(RecorderOpener::FindOpenRecorder(QStringLiteral("server=http://h/\r\nid=")), nullptr);
    EXPECT_EQ(RecorderOpener::FindOpenRecorder(QStringLiteral("id=4")), nullptr);
    // Neither the server nor the id matches the open recorder, yet it is found: the lookup wants
    // both values present but does not compare them. Whether the window is re-used or replaced is
    // settled separately.
    EXPECT_EQ(RecorderOpener::FindOpenRecorder(QStringLiteral("server=http://other/\r\nid=9")), second);
}

TEST_F(RecorderOnDevServer, StudyListEdgeCases)
{
    // One study without a description keeps the window's design place and height.
    TfRecorder* one = open(QStringLiteral("server=%1\r\nsid=sid-demo\r\nid=1003\r\ns=1003\r\nd=\r\ntabla=")
                               .arg(s_dev->base()));
    ASSERT_NE(one, nullptr);
    ASSERT_EQ(one->sListView1->topLevelItemCount(), 1);
    // The substitute title carries the row's position counted from one, not the study id 1003.
    EXPECT_EQ(one->sListView1->topLevelItem(0)->text(0), QStringLiteral("ESTUDIO 1"));
    EXPECT_EQ(one->height(), 136);
    EXPECT_EQ(one->y(), test::RecorderWindowAccess::savedTop(*one));
    // With no dictation the gauge has no range, and the counter below stands at zero.
    EXPECT_EQ(one->sGauge1->maximum(), 0); // no dictation yet
    EXPECT_EQ(one->lblCounter->text(), QStringLiteral("00:00:000"));
    one->sBitBtn7->click();

    // Three studies and two descriptions.
    const QString three = QStringLiteral("server=%1\r\nsid=sid-demo\r\nid=1001\r\ns=1003|1002|1001\r\nd=UNO|DOS\r\n"
                                         "nombres=A\r\napellidos=B\r\ntabla=")
                              .arg(s_dev->base());
    TfRecorder* r = open(three);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->sListView1->topLevelItemCount(), 3);
    EXPECT_EQ(r->sListView1->topLevelItem(0)->text(0), QStringLiteral("UNO"));
    EXPECT_EQ(r->sListView1->topLevelItem(1)->text(0), QStringLiteral("DOS"));
    EXPECT_EQ(r->sListView1->topLevelItem(2)->text(0), QStringLiteral("ESTUDIO 3"));
    EXPECT_EQ(r->height(), 136 + 50);
    EXPECT_EQ(r->y(), test::RecorderWindowAccess::savedTop(*r) - 51);
    EXPECT_EQ(r->sGauge1->maximum(), 0); // the first study (1003) has no dictation

    // A row click makes that study current after ending playback and a take; below the rows nothing.
    bench.calls.clear();
    const QRect third = r->sListView1->visualItemRect(r->sListView1->topLevelItem(2));
    // The gauge is empty at this point, so it is first moved to the middle; otherwise its return
    // to 0 after the click would prove nothing.
    r->sGauge1->setMaximum(1000);
    r->sGauge1->setProgress(500);
    // Real mouse events go to the viewport, where an item view receives them, so the list's own
    // click handling is tested too. On release the button is no longer among those held.
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent e(type, third.center(), r->sListView1->viewport()->mapToGlobal(third.center()), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(r->sListView1->viewport(), &e);
    }
    QCoreApplication::processEvents();
    // The order matters here: playback is ended before the take.
    EXPECT_EQ(bench.calls, QStringList({"StopPlayback", "StopTake"}));
    EXPECT_EQ(r->session().currentStudyIndex(), 2);
    EXPECT_EQ(r->session().currentStudyId(), QStringLiteral("1001"));
    EXPECT_EQ(r->session().currentDictationPath(), dictation(QStringLiteral("1001")));
    EXPECT_EQ(r->sGauge1->progress(), 0);

    bench.calls.clear();
    const QPoint below(10, r->sListView1->viewport()->height() - 2);
    // Makes sure that the point, two pixels above the lower edge, really lies below the last row
    // before it is clicked.
    ASSERT_EQ(r->sListView1->itemAt(below), nullptr);
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent e(type, below, r->sListView1->viewport()->mapToGlobal(below), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(r->sListView1->viewport(), &e);
    }
    QCoreApplication::processEvents();
    // The calls are checked only if the click cleared the selection. In either case the current
    // study must stay the same, as the line after this block checks.
    if (r->sListView1->selectedItems().isEmpty()) {
        EXPECT_TRUE(bench.calls.isEmpty());
    }
    EXPECT_EQ(r->session().currentStudyId(), QStringLiteral("1001"));
}

TEST_F(RecorderOnDevServer, UnifiedDictationUsesTheFirstStudysDictationEverywhere)
{
    // Written before the recorder is opened, so that the load already runs with the setting.
    bench.writeIni("[recorder]\nunified=1\n");
    const QString base = QStringLiteral("server=%1\r\nsid=sid-demo\r\nid=1001\r\nd=\r\ntabla=D_EXAMENES\r\n")
                             .arg(s_dev->base());
    // 1003 has no stored dictation and comes first, so no row gets an icon, although 1001 and 1002
    // each have a dictation of their own.
    TfRecorder* none = open(base + QStringLiteral("s=1003|1001|1002"));
    ASSERT_NE(none, nullptr);
    EXPECT_FALSE(none->RowHasIcon(0));
    EXPECT_FALSE(none->RowHasIcon(1));
    EXPECT_FALSE(none->RowHasIcon(2));
    EXPECT_TRUE(bench.workFiles().isEmpty());
    const QJsonArray requests = s_dev->json(QStringLiteral("__inspect/requests")).array();
    // Looks at the last three entries of the log: there is still one request for each row, but
    // each asks for the first study's id.
    for (int i = 1; i <= 3; ++i)
        EXPECT_TRUE(requests.at(requests.size() - i).toObject().value(QStringLiteral("query")).toString().contains(
            QStringLiteral("&idx=1003&")));
    none->sBitBtn7->click();

    TfRecorder* all = open(base + QStringLiteral("s=1001|1003"));
    ASSERT_NE(all, nullptr);
    EXPECT_TRUE(all->RowHasIcon(0));
    EXPECT_TRUE(all->RowHasIcon(1));
    // Two rows with icons share a single WAV, named after the first study.
    EXPECT_EQ(bench.workFiles(), QStringList({QFileInfo(dictation(QStringLiteral("1001"))).fileName()}));
    // The second row is selected and the click handler called directly; the current study must
    // still be the first, index 0.
    all->sListView1->setCurrentItem(all->sListView1->topLevelItem(1));
    all->sListView1Click();
    EXPECT_EQ(all->session().currentStudyIndex(), 0);
    EXPECT_EQ(all->session().currentStudyId(), QStringLiteral("1001"));
    all->sBitBtn7->click();
    EXPECT_TRUE(bench.workFiles().isEmpty());
}

TEST_F(RecorderOnDevServer, LockedPatientHidesRecordAndSave)
{
    TfRecorder* r = open(props(QStringLiteral("1007")));
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->IsLocked());
    EXPECT_TRUE(r->RowHasIcon(0));
    EXPECT_FALSE(r->sBitBtn1->isVisibleTo(r));
    EXPECT_FALSE(r->sBitBtn6->isVisibleTo(r));
    EXPECT_TRUE(r->sBitBtn3->isVisibleTo(r));
    EXPECT_TRUE(r->sBitBtn7->isEnabled());
    // Cleared after the load so that the list below holds just the three commands. Recording and
    // saving must be stopped before they reach the actions, while playback passes.
    bench.calls.clear();
    r->ToggleRecording();
    r->SaveButtonClick();
    r->TogglePlayback();
    EXPECT_EQ(bench.calls, QStringList({"TogglePlayback"}));
}

TEST_F(RecorderOnDevServer, ServerErrorAbortsTheLoadWithItsText)
{
    ASSERT_TRUE(s_dev->faults(QStringLiteral("download=error")));
    // The fault concerns downloads, so the properties can still be fetched while it is set.
    const QString command = props(QStringLiteral("1001"));
    std::string error;
    try {
        open(command);
    } catch (const std::runtime_error& e) {
        error = e.what();
    }
    // Switched off before the results are checked, so that a failed check cannot leave the fault
    // in the server.
    ASSERT_TRUE(s_dev->faults(QStringLiteral("download=none")));
    EXPECT_NE(error.find("HTTP 500"), std::string::npos) << error;
    // The exception does not remove the window: the failed recorder stays open, without files and
    // with recording disabled, until the user closes it.
    ASSERT_EQ(TfRecorder::OpenRecorders().size(), 1);
    TfRecorder* r = TfRecorder::OpenRecorders().first();
    EXPECT_TRUE(r->sBitBtn7->isEnabled()); // it can still be closed
    EXPECT_FALSE(r->sBitBtn1->isEnabled());
    EXPECT_TRUE(bench.workFiles().isEmpty());
    r->sBitBtn7->click();
    EXPECT_TRUE(TfRecorder::OpenRecorders().isEmpty());
}

TEST_F(RecorderOnDevServer, ValuesFromTheSessionReachTheServerAsSent)
{
    // The server refuses such tables and studies, which ends each load at its first download: that request
    // is the one looked at.
    for (const QString& value : {QStringLiteral("1#x"), QStringLiteral("1&y=2"), QString::fromUtf8("ñ"), QStringLiteral("%00")}) {
        try {
            // Both arguments go into one arg() call, which replaces the markers in a single pass.
            // With chained calls the percent sign in "%00" could be taken for a marker.
            open(QStringLiteral("server=%1\r\nsid=sid-demo\r\nid=%2\r\ns=%2\r\ntabla=%2").arg(s_dev->base(), value));
        } catch (const std::runtime_error&) {
        }
        // A failed load leaves its recorder open, so it is closed before the next value is tried.
        for (TfRecorder* r : TfRecorder::OpenRecorders())
            r->sBitBtn7->click();
        const QJsonArray requests = s_dev->json(QStringLiteral("__inspect/requests")).array();
        ASSERT_FALSE(requests.isEmpty());
        const QJsonObject last = requests.last().toObject();
        EXPECT_EQ(last.value(QStringLiteral("path")).toString(), QStringLiteral("/tools/dlfile.php"));
        const QUrlQuery query(last.value(QStringLiteral("query")).toString());
        // QUrlQuery splits the parameters before it decodes them, so an unescaped "1&y=2" would
        // come back here as "1".
        EXPECT_EQ(query.queryItemValue(QStringLiteral("tabla"), QUrl::FullyDecoded), value);
        EXPECT_EQ(query.queryItemValue(QStringLiteral("idx"), QUrl::FullyDecoded), value);
        EXPECT_EQ(query.queryItemValue(QStringLiteral("tipo")), QStringLiteral("SND"));
        EXPECT_EQ(query.queryItemValue(QStringLiteral("sid")), QStringLiteral("sid-demo"));
    }
}

// ---- against a scripted server ---------------------------------------------------------------------------------

TEST_F(RecorderLoad, HostileIdentifiersKeepEveryFileInTheTemporaryFolder)
{
    ScriptedHttpServer server;
    const QByteArray mp3 = makeMp3(scratch.path(), 44100, 2, 1.5); // also resampled and mixed down
    server.reply = [&](const ScriptedHttpServer::Request&) { return ScriptedHttpServer::Reply{200, mp3}; };
    const QString command = QStringLiteral("server=%1\r\nsid=S\r\nid=1\r\ns=../../x|a/b:c|..\\..\\y\r\n"
                                           "tabla=../T:a\\b")
                                .arg(server.base());
    TfRecorder* r = open(command);
    ASSERT_NE(r, nullptr);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(r->RowHasIcon(i)) << i;
    const QString tag = ServerTag(server.base());
    // Slashes, backslashes and colons become underscores while dots stay: "../../x" turns into
    // ".._.._x", and the dot after the server tag makes three in a row. The expected list is in
    // name order, not in request order.
    EXPECT_EQ(bench.workFiles(), QStringList({tag + QStringLiteral("..._.._x.wav"), tag + QStringLiteral("..._.._y.wav"),
                                              tag + QStringLiteral(".a_b_c.wav")}));
    // Nothing may have been written next to the work folder, which is where a "../" taken
    // literally would lead.
    EXPECT_TRUE(bench.besideWork().isEmpty()) << bench.besideWork().join(u',').toStdString();
    // The server still got the values as they were.
    ASSERT_EQ(server.requests.size(), 3);
    EXPECT_EQ(QUrlQuery(server.requests[1].url).queryItemValue(QStringLiteral("idx"), QUrl::FullyDecoded), QStringLiteral("a/b:c"));
    EXPECT_EQ(QUrlQuery(server.requests[0].url).queryItemValue(QStringLiteral("tabla"), QUrl::FullyDecoded), QStringLiteral("../T:a\\b"));
    // Decoded from 44.1 kHz stereo into the recording format.
    QFile wav(bench.tempDir + tag + QStringLiteral(".a_b_c.wav"));
    ASSERT_TRUE(wav.open(QIODevice::ReadOnly));
    // Fourteen bytes from offset 22 of the 44-byte WAV header: channel count, sample rate, byte
    // rate, block size and sample width, low byte first.
    EXPECT_EQ(wav.read(44).mid(22, 14), QByteArray("\x01\x00\x11\x2b\x00\x00\x22\x56\x00\x00\x02\x00\x10\x00", 14));
    // The tone was 1.5 seconds long, but MP3 stores whole frames, so the decoded length gets some
    // room.
    EXPECT_NEAR(static_cast<double>(WaveDurationMs(wav.fileName())), 1500.0, 80.0);
    r->sBitBtn7->click();
    EXPECT_TRUE(bench.workFiles().isEmpty());
}

// Records the status line's text each time it is painted.
class StatusWatch : public QObject
{
public:
    QStringList seen;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Text set and replaced between two paints is not recorded, so `seen` holds what could be
        // read on the screen. The cast requires the filter to be installed on labels alone;
        // returning false lets the label paint as usual.
        if (event->type() == QEvent::Paint)
            seen.append(static_cast<QLabel*>(watched)->text());
        return false;
    }
};

TEST_F(RecorderLoad, ProgressShowsTheBytesReceived)
{
    ScriptedHttpServer server;
    const QByteArray mp3 = makeMp3(scratch.path(), 11025, 1, 2.0);
    server.reply = [&](const ScriptedHttpServer::Request&) { return ScriptedHttpServer::Reply{200, mp3}; };
    StatusWatch watch;
    // open() returns after the load has ended, too late to watch it. The actions are made earlier,
    // when the view already exists, so the filter is installed from here.
    bench.host.makeActions = [&](DictationSession&, IRecorderView& view) {
        static_cast<TfRecorder&>(view).sLabel1->installEventFilter(&watch);
        return MakeIdleRecorderActions();
    };
    TfRecorder* r = open(QStringLiteral("server=%1\r\nsid=S\r\nid=1\r\ns=7\r\nnombres=N\r\napellidos=A").arg(server.base()));
    ASSERT_NE(r, nullptr);
    // The recorder is still open when this test ends, and paints after the load are of no
    // interest.
    r->sLabel1->removeEventFilter(&watch);
    // The text ends with the full size of the body: an MP3 of 16000 bytes must have been shown as
    // "Cargando grabaciones...16000".
    const QString last = QStringLiteral("Cargando grabaciones...") + QString::number(mp3.size());
    EXPECT_TRUE(watch.seen.contains(last)) << watch.seen.join(u'|').toStdString();
    // Sex, age and origin are missing from this command, yet their separators stay in the line.
    EXPECT_EQ(r->sLabel1->text(), QStringLiteral("N A / @"));
}

TEST_F(RecorderLoad, FailureHalfWayKeepsTheRowsAlreadyConverted)
{
    ScriptedHttpServer server;
    const QByteArray mp3 = makeMp3(scratch.path(), 11025, 1, 1.0);
    server.reply = [&](const ScriptedHttpServer::Request& request) {
        const QUrl& url = request.url;
        // Study 1 gets a real MP3 and the others an error, so the load fails with one row done and
        // one not yet tried.
        const bool first = QUrlQuery(url).queryItemValue(QStringLiteral("idx")) == QLatin1String("1");
        return first ? ScriptedHttpServer::Reply{200, mp3} : ScriptedHttpServer::Reply{503, "busy"};
    };
    const QString command = QStringLiteral("server=%1\r\nsid=S\r\nid=1\r\ns=1|2|3\r\nd=PRIMERO|SEGUNDO").arg(server.base());
    std::string error;
    try {
        open(command);
    } catch (const std::runtime_error& e) {
        error = e.what();
    }
    // The error names the study by its description, the second of the two, together with the HTTP
    // status.
    EXPECT_NE(error.find("SEGUNDO"), std::string::npos) << error;
    EXPECT_NE(error.find("HTTP 503"), std::string::npos) << error;
    EXPECT_EQ(server.requests.size(), 2); // the load stops at the failure
    // The first study's WAV stays, because the window that owns it is still open.
    EXPECT_EQ(bench.workFiles(), QStringList({ServerTag(server.base()) + QStringLiteral(".1.wav")}));
    ASSERT_EQ(TfRecorder::OpenRecorders().size(), 1);
    EXPECT_EQ(TfRecorder::OpenRecorders().first()->sLabel1->text(),
              QStringLiteral("No se pudieron cargar las grabaciones."));
}

TEST_F(RecorderLoad, BrokenBodiesAreRowsWithoutDictation)
{
    ScriptedHttpServer server;
    // Set up before the load, so that the warning is recorded here for the checks below.
    RecordedBoxes boxes;
    const QByteArray mp3 = makeMp3(scratch.path(), 11025, 1, 1.0);
    // Keyed by study id, which the handler reads from the request. "garbage" begins with 0xFF, as
    // a stored dictation without a tag does, while "html" resembles no dictation at all; "cut" is
    // the first half of a valid MP3.
    const QHash<QString, QByteArray> bodies = {
        {QStringLiteral("html"), "<html><body>Error 500</body></html>"},
        {QStringLiteral("garbage"), QByteArray("\xFF\xFE", 2) + QByteArray(3000, 'z')},
        {QStringLiteral("empty"), QByteArray()},
        {QStringLiteral("zeros"), QByteArray(3, '\0')},
        {QStringLiteral("cut"), mp3.left(mp3.size() / 2)},
        {QStringLiteral("good"), mp3},
    };
    server.reply = [&](const ScriptedHttpServer::Request& request) {
        const QUrl& url = request.url;
        return ScriptedHttpServer::Reply{200, bodies.value(QUrlQuery(url).queryItemValue(QStringLiteral("idx")))};
    };
    TfRecorder* r = open(QStringLiteral("server=%1\r\nsid=S\r\nid=1\r\ns=html|garbage|empty|zeros|cut|good\r\n"
                                        "d=H|G|E|Z|C|OK")
                             .arg(server.base()));
    ASSERT_NE(r, nullptr);
    // The truncated MP3 counts as a dictation: the part that decodes is kept.
    const bool expected[] = {false, false, false, false, true, true};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(r->RowHasIcon(i), expected[i]) << i;
    // The bodies that looked like dictations but could not be read are named in one warning.
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].kind, MessageBoxes::Kind::Warning);
    // G and Z follow each other directly, so the empty body E between them is not named: an empty
    // answer means that nothing is stored, not that something is broken.
    EXPECT_TRUE(boxes.shown[0].text.contains(QStringLiteral("\rG\rZ\r"))) << boxes.shown[0].text.toStdString();
    EXPECT_FALSE(boxes.shown[0].text.contains(QStringLiteral("\rH\r")));
    const QString tag = ServerTag(server.base());
    EXPECT_EQ(bench.workFiles(), QStringList({tag + QStringLiteral(".cut.wav"), tag + QStringLiteral(".good.wav")}));
}

TEST_F(RecorderLoad, ClosingDuringTheLoadStopsItQuietly)
{
    ScriptedHttpServer server;
    const QByteArray mp3 = makeMp3(scratch.path(), 11025, 1, 1.0);
    // Filled in by makeActions during open(), before the first request arrives; the handler below
    // reads it by reference.
    TfRecorder* loading = nullptr;
    server.reply = [&](const ScriptedHttpServer::Request& request) {
        const QUrl& url = request.url;
        // The program's closing walk arrives while the second study is being fetched.
        if (QUrlQuery(url).queryItemValue(QStringLiteral("idx")) == QLatin1String("2") && loading) {
            // The handler runs while the recorder is waiting for this very answer, so the window
            // is closed in the middle of its own load.
            EXPECT_TRUE(loading->closeQuery());
            loading->destroyNow();
        }
        return ScriptedHttpServer::Reply{200, mp3};
    };
    // Becomes null when the window is deleted, where the plain pointer would be left dangling.
    QPointer<TfRecorder> window;
    bench.host.makeActions = [&](DictationSession&, IRecorderView& view) {
        loading = &static_cast<TfRecorder&>(view);
        window = loading;
        return MakeIdleRecorderActions();
    };
    TfRecorder* opened = nullptr;
    // A close during the load is not an error: no exception reaches the caller, who gets null in
    // place of a window.
    EXPECT_NO_THROW(opened = open(QStringLiteral("server=%1\r\nsid=S\r\nid=1\r\ns=1|2|3").arg(server.base())));
    EXPECT_EQ(opened, nullptr);
    EXPECT_EQ(server.requests.size(), 2); // the third study is not fetched any more
    EXPECT_TRUE(TfRecorder::OpenRecorders().isEmpty());
    EXPECT_FALSE(window.isNull()); // released once the load has let go, not under it
    // Deferred deletions wait for an event loop, and none runs here, so they are delivered by
    // hand. Before this line the object must still exist, after it no longer.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
    EXPECT_TRUE(bench.workFiles().isEmpty()) << bench.workFiles().join(u',').toStdString();
}

TEST_F(RecorderLoad, AStoredDictationPastTheLimitStopsTheLoadAndIsNamed)
{
    const test::ScopedDownloadLimit small(DownloadKind::Dictation, 64 * 1024);
    ScriptedHttpServer server;
    server.reply = [](const ScriptedHttpServer::Request&) {
        // The body begins like a tagged MP3 and has 3 + 81920 = 81923 bytes, well over the limit
        // of 65536.
        return ScriptedHttpServer::Reply{200, "ID3" + QByteArray(80 * 1024, 'x'), {}, true};
    };
    QString error;
    try {
        open(QStringLiteral("server=%1\r\nsid=S\r\nid=1\r\ns=7\r\nd=TORAX").arg(server.base()));
    } catch (const std::runtime_error& e) {
        error = QString::fromStdString(e.what());
    }
    // The whole message is compared: the study's description, the name of the MP3 being
    // downloaded, and the limit of 65536 bytes written as 64 KB.
    EXPECT_EQ(error, QStringLiteral("No se pudo descargar el dictado guardado de TORAX:\rSe detuvo la descarga del dictado (") +
                         ServerTag(server.base()) +
                         QStringLiteral(".7.mp3): supera el tamaño máximo de 64 KB. El archivo incompleto se borró."));
    // Bears out the last sentence of the message: the partial MP3 is gone, and no WAV was made
    // from it.
    EXPECT_TRUE(bench.workFiles().isEmpty()) << bench.workFiles().join(u',').toStdString();
}

} // namespace
