// Saving and sending dictations from a recorder window: MP3s made by the real encoder, uploaded to the
// development server (fields and their order as received, decoded lengths) and to a scripted server for
// exact replies; questions and messages with their texts and buttons; what stays after a failure.

#include "CannotRun.h"
#include "DevServerTest.h"
#include "FakeAudioInput.h"
#include "FakeAudioOutput.h"
#include "IAudioConverter.h"
#include "DictationSender.h"
#include "Mp3Decoder.h"
#include "Mp3Encoder.h"
#include "RecorderFiles.h"
#include "RecorderOpener.h"
#include "RecorderTakeActions.h"
#include "RecorderTestKit.h"
#include "ScopedEnv.h"
#include "ScriptedHttpServer.h"
#include "StudyList.h"
#include "WaitWithEvents.h"
#include "WaveDuration.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <gtest/gtest.h>
#include <optional>

using namespace tervio;
using tervio::test::ScriptedHttpServer;
using tervio::test::DevServerTest;
using tervio::test::RecorderBench;

namespace {

// Builds the name an upload made today must carry. DateText supplies the dots on both sides of the
// date, so study 1002 on 17 May 2024 gives "D_EXAMENES.1002.2024.05.17.0.SND.mp3".
QString todays(const QString& id)
{
    return QStringLiteral("D_EXAMENES.") + id + DictationSending::DateText(QDate::currentDate()) +
           QStringLiteral("0.SND.mp3");
}

// The base of these tests joins a recorder window on a bench to the development server. A test
// opens the window from property text, overwrites a study's WAV with sox noise, marks its row as
// changed and saves. It then compares the server's list of uploads with the message boxes shown,
// the row flags and the files left on disk.
class DictationSend : public DevServerTest
{
protected:
    void SetUp() override
    {
        for (const char* program : {"lame", "sox", "mpg123"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty()) {
                TERVIO_CANNOT_RUN(program << " is not installed");
            }
        }
        DevServerTest::SetUp();
        // A fatal failure in the base set-up only leaves that function, so it has to be looked for
        // here. Without the check the code below would go on to ask a server that may not have
        // started.
        if (HasFatalFailure())
            return;
        bench.host.newMp3ToWav = [] { return std::make_unique<Mp3Decoder>(); };
        bench.host.newWavToMp3 = [] { return std::make_unique<Mp3Encoder>(); };
        // The sending is the real one, wrapped around actions that note their calls in
        // bench.calls. That is how a test can see that StopTake and StopPlayback were asked for
        // without any audio device.
        bench.host.makeActions = [this](DictationSession& session, IRecorderView& view) {
            return WithDictationSending(session, view,
                                        std::make_unique<tervio::test::RecordingActions>(bench.calls));
        };
        // The server's upload list can already hold entries when a test starts. With 4 entries at
        // this point, newUploads() returns those from index 4 on.
        m_uploadsBefore = s_dev->json(QStringLiteral("__inspect/uploads")).array().size();
    }

    // The devserver's recorder properties for exam 1001's patient, with the study list `s`/`d` replaced and
    // lines dropped or added.
    QString props(const QString& studies, const QString& captions, const QStringList& drop = {},
                  const QString& extra = QString())
    {
        // The text is split into lines and each name is taken as what stands before the first "=".
        // Kept lines are passed on whole, so a value with "=" in it survives. The names s and d
        // are looked at before `drop`, which therefore cannot remove them. `extra` is appended as
        // it is, so it has to bring its own line break.
        HttpClient client;
        const HttpResult r = client.get(s_dev->base() +
                                        QStringLiteral("tools/props.php?sid=sid-demo&id=1001&sql=prop_recorder&r=0.5"));
        EXPECT_TRUE(r.ok) << r.errorText.toStdString();
        QStringList lines;
        for (const QString& line : QString::fromUtf8(r.body).split(QStringLiteral("\r\n"))) {
            const QString name = line.section(QLatin1Char('='), 0, 0);
            if (name == QLatin1String("s"))
                lines << QStringLiteral("s=") + studies;
            else if (name == QLatin1String("d"))
                lines << QStringLiteral("d=") + captions;
            else if (!drop.contains(name))
                lines << line;
        }
        return lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\ntabla=D_EXAMENES") + extra;
    }

    // The path depends on the server as well as the study, so a test with a scripted server must
    // pass that server's base address to find its files.
    QString dictation(const QString& server, const QString& id) const
    {
        return DictationFile(bench.tempDir, server, id);
    }

    // A take's worth of speech-like sound in the recording format replaces a study's dictation.
    void record(const QString& wav, double seconds)
    {
        // With -n sox reads no input and synthesises the sound: mono, 16 bits, 11025 samples a
        // second, so 2.0 seconds are 22050 samples. An existing file is overwritten. A failed
        // assertion leaves only this helper, and the calling test runs on.
        ASSERT_EQ(QProcess::execute(QStringLiteral("sox"),
                                    {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("11025"),
                                     QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-b"),
                                     QStringLiteral("16"), wav, QStringLiteral("synth"), QString::number(seconds),
                                     QStringLiteral("pinknoise"), QStringLiteral("vol"), QStringLiteral("0.3")}),
                  0);
    }

    // Asks the server anew at each call, so a test can call it before and after a save. The
    // entries keep the server's order, which tests use to match uploads to rows.
    QJsonArray newUploads()
    {
        QJsonArray all = s_dev->json(QStringLiteral("__inspect/uploads")).array();
        QJsonArray out;
        for (int i = m_uploadsBefore; i < all.size(); ++i)
            out.append(all.at(i));
        return out;
    }

    // The server reports the fields as an array of name and value pairs, not as an object, because
    // an object would lose the order in which they arrived. Each pair becomes "name=value", ready
    // to compare with an ordered list.
    static QStringList fieldsOf(const QJsonObject& upload)
    {
        QStringList out;
        for (const QJsonValue& pair : upload.value(QStringLiteral("fields")).toArray())
            out << pair.toArray().at(0).toString() + QLatin1Char('=') + pair.toArray().at(1).toString();
        return out;
    }

    // mpg123's decode of what the server now holds for a study, in milliseconds.
    qint64 uploadedMs(const QJsonObject& upload)
    {
        // The download goes by study number, so this measures what the server would hand to the
        // next recorder, not just what the upload request contained.
        HttpClient client;
        const HttpResult r = client.get(s_dev->base() +
                                        QStringLiteral("tools/dlfile.php?sid=sid-demo&tabla=D_EXAMENES&tipo=SND&idx=") +
                                        upload.value(QStringLiteral("idx")).toString());
        EXPECT_TRUE(r.ok) << r.errorText.toStdString();
        const QString in = scratch.filePath(QStringLiteral("u.mp3"));
        const QString out = scratch.filePath(QStringLiteral("u.wav"));
        QFile f(in);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(r.body);
        // The bytes must be out of Qt's buffer and in the file before mpg123, a separate process,
        // reads it.
        f.close();
        // The names u.mp3 and u.wav are used again at each call. Removing the old WAV makes sure
        // that the length measured below comes from this decode.
        QFile::remove(out);
        // A failed decode gives -1, which lies outside the ranges the callers accept, so it shows
        // up as a failed length check.
        if (QProcess::execute(QStringLiteral("mpg123"), {QStringLiteral("-q"), QStringLiteral("-w"), out, in}) != 0)
            return -1;
        return WaveDurationMs(out);
    }

    RecorderBench bench;
    // A folder apart from the bench's own, so that the decoded uploads do not appear in
    // bench.workFiles(), which tests expect to be empty after a successful save.
    QTemporaryDir scratch;
    int m_uploadsBefore = 0;
};

TEST_F(DictationSend, OnlyTheChangedStudyIsSentThenEveryLocalFileGoesAndTheWindowCloses)
{
    TfRecorder* r = RecorderOpener::OpenRecorder(bench.host, props(QStringLiteral("1001|1002"), QStringLiteral("A|B")));
    // The window deletes itself after closing. The guarded pointer turns null at that moment,
    // while the plain `r` would dangle.
    QPointer<TfRecorder> alive(r);
    ASSERT_TRUE(alive);
    // Opening has already fetched the stored dictation of 1001. Its file therefore exists when
    // saving starts, and what keeps it from being sent is that its row was not marked as changed.
    ASSERT_TRUE(QFile::exists(dictation(s_dev->base(), QStringLiteral("1001"))));
    record(dictation(s_dev->base(), QStringLiteral("1002")), 2.3);
    r->session().markChanged(1);

    r->SaveButtonClick();
    EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.shown.value(0).text.toStdString();
    const QJsonArray uploads = newUploads();
    ASSERT_EQ(uploads.size(), 1);
    const QJsonObject up = uploads.at(0).toObject();
    // The order counts here as well as the values. ID_M_USUARIO is filled from the property
    // USUARIO; a later test drops that property and the field disappears.
    EXPECT_EQ(fieldsOf(up), QStringList({"tabla=D_EXAMENES", "tipo=SND", "ID_M_USUARIO=7", "sid=sid-demo", "idx=1002",
                                         "FILENAME=" + todays(QStringLiteral("1002")), "onsave=camb_dictado"}));
    EXPECT_EQ(up.value(QStringLiteral("filename")).toString(), todays(QStringLiteral("1002")));
    // MP3 stores whole frames and the encoder pads the ends, so the decoded length is close to the
    // 2300 ms recorded but not equal to it.
    EXPECT_NEAR(static_cast<double>(uploadedMs(up)), 2300.0, 100.0);
    // The take and playback were ended first; nothing is left behind; the window closed.
    EXPECT_TRUE(bench.calls.contains(QStringLiteral("StopTake")));
    EXPECT_TRUE(bench.calls.contains(QStringLiteral("StopPlayback")));
    EXPECT_TRUE(bench.workFiles().isEmpty()) << bench.workFiles().join(' ').toStdString();
    // The window is released with a deferred delete, which Qt carries out only when such events
    // are delivered. No event loop runs between these lines, so they are delivered by hand before
    // the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(alive);
}

TEST_F(DictationSend, MissingDictationQuestionNoSendsNothingYesSendsTheOthers)
{
    // Studies 1003 and 1004 have no dictation stored on the server, so only 1002 will have a file.
    // The third caption is empty on purpose, to see what the question calls a study without one.
    TfRecorder* r =
        RecorderOpener::OpenRecorder(bench.host, props(QStringLiteral("1003|1002|1004"), QStringLiteral("TC|ECO|")));
    QPointer<TfRecorder> alive(r);
    ASSERT_TRUE(alive);
    record(dictation(s_dev->base(), QStringLiteral("1002")), 1.0);
    r->session().markChanged(1);

    // Answers are scripted before the call that asks, since the question is answered inside
    // SaveAndSend and the test gets no turn in between.
    boxes.answers = {MessageBoxes::No};
    EXPECT_FALSE(r->SaveAndSend(false));
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].kind, MessageBoxes::Kind::Question);
    EXPECT_EQ(boxes.shown[0].title, QStringLiteral("Atención"));
    EXPECT_EQ(boxes.shown[0].buttons, MessageBoxes::Yes | MessageBoxes::No);
    // The list names the studies without dictation, not the changed ones. "TC" is the caption of
    // row 0; row 2 has none, so it is named by its position counted from one, "ESTUDIO 3". Lines
    // are separated by a lone carriage return.
    EXPECT_EQ(boxes.shown[0].text,
              QStringLiteral("Los siguientes estudios no tienen dictado:\r\rTC\rESTUDIO 3\r\r¿DESEA GUARDAR SIN DICTAR "
                             "ESTOS ESTUDIOS?"));
    EXPECT_TRUE(newUploads().isEmpty());
    EXPECT_TRUE(QFile::exists(dictation(s_dev->base(), QStringLiteral("1002"))));
    // Answering No must leave the row as unsent, or the second save below would find nothing to
    // send.
    EXPECT_EQ(r->session().changedFlags()[1], true);
    EXPECT_EQ(r->sLabel1->text(), StudyList::PatientLine(r->Props())); // status line put back

    boxes.answers = {MessageBoxes::Yes};
    EXPECT_TRUE(r->SaveAndSend(true)); // keepOpen: the window stays
    ASSERT_EQ(newUploads().size(), 1);
    // Position 4 is the study number: tabla, tipo, ID_M_USUARIO and sid come before it at 0 to 3.
    EXPECT_EQ(fieldsOf(newUploads().at(0).toObject()).at(4), QStringLiteral("idx=1002"));
    EXPECT_TRUE(alive);
    EXPECT_TRUE(r->isVisible());
    EXPECT_FALSE(r->session().anyChanged());
    // The local files go after a successful save even though the window stays open.
    EXPECT_TRUE(bench.workFiles().isEmpty());
}

TEST_F(DictationSend, UnifiedDictationSendsTheSharedFileUnderEachStudyAndEmptyUserIsLeftOut)
{
    // Dropping USUARIO leaves the upload with no user, and the field must then be missing
    // altogether instead of being sent empty. The lists compared below have six entries in place
    // of seven.
    TfRecorder* r = RecorderOpener::OpenRecorder(
        bench.host, props(QStringLiteral("1003|1004|1005"), QStringLiteral("A|B|C"), {QStringLiteral("USUARIO")}));
    QPointer<TfRecorder> alive(r);
    ASSERT_TRUE(alive);
    // With this box ticked the studies share one dictation, the file of the first study. The test
    // records and marks row 0 alone, yet three uploads are expected.
    r->sCheckBox2->setChecked(true);
    record(dictation(s_dev->base(), QStringLiteral("1003")), 1.5);
    r->session().markChanged(0);

    EXPECT_TRUE(r->SaveAndSend(false));
    EXPECT_TRUE(boxes.shown.isEmpty());
    const QJsonArray uploads = newUploads();
    ASSERT_EQ(uploads.size(), 3);
    // The same sound goes out once for each study, under that study's own number and file name: i
    // = 2 stands for 1005. All three must decode to about 1500 ms.
    for (int i = 0; i < 3; ++i) {
        const QString id = QString::number(1003 + i);
        const QJsonObject up = uploads.at(i).toObject();
        EXPECT_EQ(fieldsOf(up), QStringList({"tabla=D_EXAMENES", "tipo=SND", "sid=sid-demo", "idx=" + id,
                                             "FILENAME=" + todays(id), "onsave=camb_dictado"}));
        EXPECT_NEAR(static_cast<double>(uploadedMs(up)), 1500.0, 100.0);
    }
    EXPECT_TRUE(bench.workFiles().isEmpty());
}

TEST_F(DictationSend, RejectedUploadAndAutosaveKeepTheWindowAndItsDictations)
{
    TfRecorder* r = RecorderOpener::OpenRecorder(bench.host, props(QStringLiteral("1001|1002"), QStringLiteral("A|B")));
    QPointer<TfRecorder> alive(r);
    ASSERT_TRUE(alive);
    record(dictation(s_dev->base(), QStringLiteral("1001")), 1.0);
    r->session().markChanged(0);
    r->sCheckBox3->setChecked(true); // Autoguardar
    // The server keeps refusing uploads until the fault is reset further down, so the first close
    // fails and the second can succeed.
    s_dev->json(QStringLiteral("__faults?upload=notok"));

    // With autosave on, closing sends without asking. The single box expected below is therefore
    // the error message, not the close question, and the refused upload has to stop the close.
    EXPECT_FALSE(r->close());
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].kind, MessageBoxes::Kind::Plain);
    EXPECT_TRUE(boxes.shown[0].text.startsWith(QStringLiteral("Falló el envío al servidor ") + s_dev->base() +
                                               QStringLiteral("\r\rERROR")))
        << boxes.shown[0].text.toStdString();
    EXPECT_TRUE(alive);
    // The closing state must be taken back after the failure. The window stays in use and has to
    // accept a second close.
    EXPECT_FALSE(r->session().closing());
    EXPECT_EQ(r->session().changedFlags(), QVector<bool>({true, false}));
    EXPECT_TRUE(QFile::exists(dictation(s_dev->base(), QStringLiteral("1001"))));
    EXPECT_TRUE(QFile::exists(dictation(s_dev->base(), QStringLiteral("1002"))));

    // The server is back: the same close sends and closes.
    s_dev->json(QStringLiteral("__faults?upload=none"));
    EXPECT_TRUE(r->close());
    // The count is 1 after two attempts because the refused upload is not in the server's list.
    EXPECT_EQ(newUploads().size(), 1);
    EXPECT_TRUE(bench.workFiles().isEmpty());
}

TEST_F(DictationSend, CloseQuestionAnswers)
{
    TfRecorder* r = RecorderOpener::OpenRecorder(bench.host, props(QStringLiteral("1001"), QStringLiteral("A")));
    QPointer<TfRecorder> alive(r);
    ASSERT_TRUE(alive);
    // Nothing is recorded here: marking the row is enough to make the dictation fetched at opening
    // count as unsaved and bring up the question.
    r->session().markChanged(0);
    boxes.answers = {MessageBoxes::Cancel};
    // Cancel stops the close and leaves the file where it was. The same window is then closed
    // again with another answer.
    EXPECT_FALSE(r->close());
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].kind, MessageBoxes::Kind::Warning);
    EXPECT_EQ(boxes.shown[0].title, QStringLiteral("Atención"));
    EXPECT_EQ(boxes.shown[0].buttons, MessageBoxes::Yes | MessageBoxes::No | MessageBoxes::Cancel);
    EXPECT_EQ(boxes.shown[0].text,
              QStringLiteral("ATENCION: Hay dictados aun SIN GUARDAR!!!\rEsto puede causar la pérdida de los dictados."
                             "\r\r¿Desea enviar los dictados al servidor antes de cerrar?"));
    EXPECT_TRUE(QFile::exists(dictation(s_dev->base(), QStringLiteral("1001"))));

    // No: closed without sending, the dictation deleted by the close sequence.
    boxes.answers = {MessageBoxes::No};
    EXPECT_TRUE(r->close());
    EXPECT_TRUE(newUploads().isEmpty());
    EXPECT_TRUE(bench.workFiles().isEmpty());
}

TEST_F(DictationSend, EncoderFailureEndsTheWaitWithAMessageAndKeepsEverything)
{
    TfRecorder* r = RecorderOpener::OpenRecorder(bench.host, props(QStringLiteral("1001"), QStringLiteral("A")));
    QPointer<TfRecorder> alive(r);
    ASSERT_TRUE(alive);
    const QString wav = dictation(s_dev->base(), QStringLiteral("1001"));
    {
        // 3000 letters have no WAV header, so the real encoder fails on them. The inner block
        // closes the file before the save starts, so the encoder finds all the bytes on disk.
        QFile f(wav);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray(3000, 'x'));
    }
    r->session().markChanged(0);
    // The save waits for the encoder, so a failure must end that wait too. If only success ended
    // it, this call would not return.
    EXPECT_FALSE(r->SaveAndSend(false));
    ASSERT_EQ(boxes.shown.size(), 1);
    // Only the fixed beginning is compared, because what follows it is the reason for this
    // particular failure.
    EXPECT_TRUE(boxes.shown[0].text.startsWith(QStringLiteral("No se pudo convertir el dictado a MP3: ")));
    EXPECT_TRUE(newUploads().isEmpty());
    EXPECT_TRUE(QFile::exists(wav));
    EXPECT_TRUE(r->session().changedFlags()[0]);
}

// A dictation recorded but not sent survives a program that closes without asking (or dies): its copy
// stays under a name that says so, and the patient's recorder takes it back and offers to send it.
TEST_F(DictationSend, UnsentDictationComesBackWithTheRecorderAndIsOffered)
{
    const QString text = props(QStringLiteral("1001|1002"), QStringLiteral("A|B"));
    TfRecorder* r = RecorderOpener::OpenRecorder(bench.host, text);
    QPointer<TfRecorder> alive(r);
    ASSERT_TRUE(alive);
    // The copy's name is derived from the state folder, the server and the study, which lets a
    // later recorder for the same study find it without any other record.
    const QString copy = DictationSending::UnsentCopyFile(bench.stateDir, s_dev->base(), QStringLiteral("1002"));
    record(dictation(s_dev->base(), QStringLiteral("1002")), 1.2);
    r->session().markChanged(1);
    // The inner actions merely note this call. The copy is made by the sending layer around them,
    // once the take has ended and for the row marked as changed; study 1001 gets none.
    r->actions().StopTake(); // a take ends
    EXPECT_TRUE(QFile::exists(copy));
    EXPECT_FALSE(
        QFile::exists(DictationSending::UnsentCopyFile(bench.stateDir, s_dev->base(), QStringLiteral("1001"))));
    // Destroying the window directly skips the close question and the clean-up that goes with a
    // close, so the copy is left as it would be when the program ends abruptly.
    r->destroyNow(); // the program's end without a question
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(alive);
    EXPECT_EQ(DictationSending::UnsentCopies(bench.stateDir), QStringList({copy}));

    // First "No": the dictation is back in the window as unsent, and the copy stays.
    boxes.answers = {MessageBoxes::No};
    r = RecorderOpener::OpenRecorder(bench.host, text);
    // The guarded pointer became null with the first window and has to be pointed at the new one.
    alive = r;
    ASSERT_TRUE(alive);
    QCoreApplication::processEvents();
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].text, DictationSending::RecoveredQuestion({QStringLiteral("B")}));
    EXPECT_EQ(r->session().changedFlags(), QVector<bool>({false, true}));
    EXPECT_TRUE(r->RowHasIcon(1));
    // This WAV came back from the copy without passing through MP3, so 10 ms of tolerance is
    // enough. The upload checked further down has been encoded and needs 100 ms.
    EXPECT_NEAR(static_cast<double>(WaveDurationMs(dictation(s_dev->base(), QStringLiteral("1002")))), 1200.0, 10.0);
    EXPECT_TRUE(QFile::exists(copy));
    EXPECT_TRUE(newUploads().isEmpty());

    // Saved: sent with its recorded length; the copy goes with the other files.
    r->SaveButtonClick();
    const QJsonArray uploads = newUploads();
    ASSERT_EQ(uploads.size(), 1);
    EXPECT_EQ(uploads.at(0).toObject().value(QStringLiteral("idx")).toString(), QStringLiteral("1002"));
    EXPECT_NEAR(static_cast<double>(uploadedMs(uploads.at(0).toObject())), 1200.0, 100.0);
    EXPECT_TRUE(bench.workFiles().isEmpty()) << bench.workFiles().join(' ').toStdString();
}

TEST_F(DictationSend, UnsentCopyGoesWhenTheUserClosesWithoutSending)
{
    const QString text = props(QStringLiteral("1001"), QStringLiteral("A"));
    TfRecorder* r = RecorderOpener::OpenRecorder(bench.host, text);
    QPointer<TfRecorder> alive(r);
    ASSERT_TRUE(alive);
    r->session().markChanged(0);
    r->actions().StopTake();
    EXPECT_EQ(DictationSending::UnsentCopies(bench.stateDir).size(), 1);
    // Answering No gives up the dictation for good. The copy has to go as well, or the next
    // recorder for this patient would offer a dictation the user had already declined to send.
    boxes.answers = {MessageBoxes::No};
    EXPECT_TRUE(r->close());
    EXPECT_TRUE(bench.workFiles().isEmpty());
}

// Exact replies: "OK" for the first row, "OK " for the second. The first stays sent, the second keeps its
// flag and file, and a second save sends only the second.
TEST_F(DictationSend, ReplyMustBeExactlyOkAndRowsSentBeforeAFailureStaySent)
{
    ScriptedHttpServer server;
    // The replies are used up in the order of the uploads: "OK" for study 11, "OK " for study 12,
    // then "OK" for study 12 again on the second save.
    QList<QByteArray> uploadReplies{"OK", "OK ", "OK"};
    server.reply = [&](const ScriptedHttpServer::Request& request) -> ScriptedHttpServer::Reply {
        if (request.method == "POST")
            return {200, uploadReplies.isEmpty() ? QByteArray("OK") : uploadReplies.takeFirst()};
        return {200, "no"}; // no stored dictation
    };
    const QString text = QStringLiteral("id=11\r\nserver=") + server.base() +
                         QStringLiteral("\r\nsid=S1\r\ns=11|12\r\nd=A|B\r\nUSUARIO=3\r\ntabla=D_PRUEBA");
    TfRecorder* r = RecorderOpener::OpenRecorder(bench.host, text);
    QPointer<TfRecorder> alive(r);
    ASSERT_TRUE(alive);
    record(dictation(server.base(), QStringLiteral("11")), 0.5);
    record(dictation(server.base(), QStringLiteral("12")), 0.5);
    r->session().markChanged(0);
    r->session().markChanged(1);

    EXPECT_FALSE(r->SaveAndSend(false));
    ASSERT_EQ(boxes.shown.size(), 1);
    // The server's reply is shown as it came, including the trailing blank that made it a failure.
    EXPECT_EQ(boxes.shown[0].text,
              QStringLiteral("Falló el envío al servidor ") + server.base() + QStringLiteral("\r\rOK "));
    // Success is recorded row by row, so a failure at the second row does not undo the first. Row
    // 0 is no longer due and will not be sent twice.
    EXPECT_EQ(r->session().changedFlags(), QVector<bool>({false, true}));
    // The file of study 11 is still there although it has been sent: local files are removed once
    // the whole save has succeeded, not after each row.
    EXPECT_TRUE(QFile::exists(dictation(server.base(), QStringLiteral("11"))));
    EXPECT_TRUE(QFile::exists(dictation(server.base(), QStringLiteral("12"))));
    ASSERT_EQ(server.bodiesOf("POST").size(), 2);
    EXPECT_TRUE(
        server.bodiesOf("POST")[0].contains("D_PRUEBA.11" + DictationSending::DateText(QDate::currentDate()).toLatin1()));

    EXPECT_TRUE(r->SaveAndSend(false));
    // Two uploads from the first save plus one from the second make 3. A total of 4 would mean
    // that the row already sent had gone out again.
    EXPECT_EQ(server.bodiesOf("POST").size(), 3);
    EXPECT_TRUE(server.bodiesOf("POST")[2].contains("name=\"idx\""));
    EXPECT_TRUE(bench.workFiles().isEmpty());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(alive);
}

// An encoder that says 100 % while its file is still half-written, as one may while it flushes and moves the
// file into place; it ends a while later.
class EarlyHundredEncoder : public IAudioConverter
{
public:
    // 3 + 6000 = 6003 bytes, public so that the test can look for exactly these bytes in the
    // upload. The first 100 of them stand for the half-written file.
    static inline const QByteArray Whole = "ID3" + QByteArray(6000, 'm');

    void start(const QString&, const QString& target, Events events) override
    {
        // Set before any event goes out, so a listener that asks during progress(100) is told that
        // the encoder is still running.
        m_running = true;
        writeTo(target, Whole.left(100));
        events.progress(100);
        // For these 300 ms the target holds 100 of its 6003 bytes while progress already stands at
        // 100. An upload begun on the progress report would read the short file.
        QTimer::singleShot(300, &m_context, [this, target, events] {
            // Cancelling does not stop the timer; it only clears the flag. This check keeps a
            // cancelled run from writing the file or reporting that it is done.
            if (!m_running)
                return; // cancelled
            writeTo(target, Whole);
            // Cleared before done() is reported, so that a listener which asks or starts again
            // from inside it finds the encoder idle.
            m_running = false;
            events.done();
        });
    }
    void cancel() override { m_running = false; }
    bool isRunning() const override { return m_running; }

private:
    static void writeTo(const QString& target, const QByteArray& bytes)
    {
        QFile file(target);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(bytes);
    }
    QObject m_context; // its timer goes with the encoder
    bool m_running = false;
};

TEST_F(DictationSend, TheUploadWaitsForTheEncodersEndNotForItsHundredPercent)
{
    ScriptedHttpServer server;
    server.reply = [](const ScriptedHttpServer::Request& request) {
        return ScriptedHttpServer::Reply{200, request.method == "POST" ? QByteArray("OK") : QByteArray("no")};
    };
    // Replaces the factory set up by the fixture. It must happen before the recorder opens, so
    // that the window uses this encoder.
    bench.host.newWavToMp3 = [] { return std::make_unique<EarlyHundredEncoder>(); };
    TfRecorder* r = RecorderOpener::OpenRecorder(
        bench.host, QStringLiteral("id=11\r\nserver=") + server.base() + QStringLiteral("\r\nsid=S1\r\ns=11\r\nd=A"));
    ASSERT_NE(r, nullptr);
    record(dictation(server.base(), QStringLiteral("11")), 0.5);
    r->session().markChanged(0);

    EXPECT_TRUE(r->SaveAndSend(true));
    EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.shown.value(0).text.toStdString();
    ASSERT_EQ(server.bodiesOf("POST").size(), 1);
    // The blank line ends the headers of the file part and "\r\n--" begins the next boundary.
    // Having the bytes between the two proves that the part holds the complete file, neither
    // shortened nor extended.
    EXPECT_TRUE(server.bodiesOf("POST")[0].contains("\r\n\r\n" + EarlyHundredEncoder::Whole + "\r\n--"));
}

// The takes of the real recorder (stand-in devices that write what the test says), spliced for real but held
// by the program's test hook until the test lets each splice go, so requests can arrive mid-splice.
class SpliceThenSend : public DictationSend
{
protected:
    void SetUp() override
    {
        DictationSend::SetUp();
        // The base set-up can end early by skipping or by failing, and either way this function
        // would otherwise carry on. Both have to be checked.
        if (IsSkipped() || HasFatalFailure())
            return;
        // Each splice starts by making the started file and waits while the release file is missing.
        m_hold.emplace("TERVIO_TEST_SPLICE_HOLD", scratch.path().toLocal8Bit());
        m_started = scratch.filePath(QStringLiteral("splice-started"));
        m_release = scratch.filePath(QStringLiteral("splice-release"));
        bench.host.makeActions = [this](DictationSession& session, IRecorderView& view) {
            // The recorder's actions take ownership of the fake device. The plain pointer kept in
            // `input` lets the test feed it sound and is good only while that recorder lives;
            // opening another recorder replaces it.
            auto in = std::make_unique<FakeAudioInput>();
            input = in.get();
            return WithDictationSending(session, view,
                                        std::make_unique<RecorderTakeActions>(session, view, std::move(in),
                                                                              std::make_unique<FakeAudioOutput>()));
        };
    }

    // Ends a take of `ms` with the record button; `midSplice` runs while the splice is held, then it goes on.
    void takeEndedDuring(qint64 ms, const std::function<void()>& midSplice)
    {
        r->ToggleRecording();
        ASSERT_TRUE(input->isActive());
        input->record(ms, 900);
        // Both marker files may be left from an earlier take. An old release file would let the
        // splice through at once, and an old started file would fire the check too soon.
        QFile::remove(m_started);
        QFile::remove(m_release);
        bool ran = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (ran || !QFile::exists(m_started))
                return;
            // Set before midSplice runs, because a question or a save in there may process events
            // and let this timer fire again.
            ran = true;
            EXPECT_EQ(r->session().state(), DictationSession::State::Splicing);
            // What cannot act is disabled; closing waits for the splice.
            EXPECT_FALSE(r->sBitBtn6->isEnabled());
            EXPECT_FALSE(r->sBitBtn1->isEnabled());
            EXPECT_TRUE(r->sBitBtn7->isEnabled());
            midSplice();
            // Creating the file lets the splice go on. It comes after midSplice, so the request is
            // certain to have arrived while the splice was held.
            QFile release(m_release);
            release.open(QIODevice::WriteOnly);
        });
        poll.start(10);
        // This second toggle ends the take and processes events until the splice is over, which is
        // when the timer above gets its turn. That is why `ran` can be checked on the next line.
        r->ToggleRecording();
        EXPECT_TRUE(ran);
    }

    // Measures the stored dictation straight after loading, before any take changes the file, so
    // tests can work out the length to expect after the splice.
    TfRecorder* open1001()
    {
        r = RecorderOpener::OpenRecorder(bench.host, props(QStringLiteral("1001|1002"), QStringLiteral("A|B")));
        alive = r;
        storedMs = r ? WaveDurationMs(dictation(s_dev->base(), QStringLiteral("1001"))) : 0;
        return r;
    }

    // A window that has been deleted counts as closed, and so does one still waiting for its
    // deferred delete. The wait gives up after 30 seconds and returns false.
    bool closed()
    {
        const auto gone = [this] {
            const TfRecorder* window = alive.data();
            return window == nullptr || window->session().closing();
        };
        return WaitWithEvents(gone, 30'000) == WaitResult::Done;
    }

    FakeAudioInput* input = nullptr;
    TfRecorder* r = nullptr;
    QPointer<TfRecorder> alive;
    qint64 storedMs = 0;
    std::optional<tervio::test::ScopedEnv> m_hold;
    QString m_started;
    QString m_release;
};

// Save (the GrabSave hotkey: the button is disabled), the close button answered "Sí", and "Autoguardar",
// each asked while the last take is spliced: the upload holds the stored dictation and the take.
TEST_F(SpliceThenSend, SaveOrCloseDuringASpliceWaitsForItAndSendsTheTake)
{
    enum class Ask { Save, CloseYes, Autosave };
    for (const Ask ask : {Ask::Save, Ask::CloseYes, Ask::Autosave}) {
        SCOPED_TRACE(static_cast<int>(ask));
        boxes.shown.clear();
        // The three rounds share one fixture, so the starting count is taken anew or uploads of
        // earlier rounds would be counted again.
        m_uploadsBefore = s_dev->json(QStringLiteral("__inspect/uploads")).array().size();
        ASSERT_NE(open1001(), nullptr);
        ASSERT_GT(storedMs, 0);
        r->sCheckBox3->setChecked(ask == Ask::Autosave);
        boxes.answers = {MessageBoxes::Yes};
        takeEndedDuring(1500, [&] {
            if (ask == Ask::Save)
                r->SaveButtonClick();
            else
                r->sBitBtn7->click();
        });
        ASSERT_TRUE(closed());
        // Only closing without autosave asks a question. In the other two rounds the scripted Yes
        // is not used, and any box would be an error.
        EXPECT_EQ(boxes.shown.size(), ask == Ask::CloseYes ? 1 : 0);
        const QJsonArray uploads = newUploads();
        ASSERT_EQ(uploads.size(), 1);
        // The take is added to the stored dictation. The rounds build on each other: if 2000 ms
        // were stored at first, they would send about 3500, 5000 and 6500 ms, which is why
        // storedMs is measured again at each opening.
        EXPECT_NEAR(static_cast<double>(uploadedMs(uploads.at(0).toObject())), storedMs + 1500.0, 150.0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(alive);
        EXPECT_TRUE(bench.workFiles().isEmpty()) << bench.workFiles().join(' ').toStdString();
    }
}

// An unsent copy of an earlier run survives a load that fails and is closed, and a program that quits
// during the load; the next recorder for the patient offers it and sends it.
TEST_F(SpliceThenSend, UnsentCopyOfAnEarlierRunSurvivesALoadThatDoesNotEnd)
{
    const QString text = props(QStringLiteral("1001|1002"), QStringLiteral("A|B"));
    const QString copy = DictationSending::UnsentCopyFile(bench.stateDir, s_dev->base(), QStringLiteral("1002"));
    // Writing the sound straight to the copy's path stands for an earlier run that ended without
    // sending.
    record(copy, 2.0);

    // The download fails; the user closes the window.
    s_dev->json(QStringLiteral("__faults?download=error"));
    // Opening throws when the download fails, but the window stays and is still in the list of
    // open recorders, so it has to be closed through its own button.
    EXPECT_THROW(RecorderOpener::OpenRecorder(bench.host, text), std::runtime_error);
    ASSERT_EQ(TfRecorder::OpenRecorders().size(), 1);
    TfRecorder::OpenRecorders().first()->sBitBtn7->click();
    EXPECT_TRUE(TfRecorder::OpenRecorders().isEmpty());
    EXPECT_TRUE(QFile::exists(copy));

    // The program quits (its closing walk) while the studies are still loading.
    s_dev->json(QStringLiteral("__faults?download=slow&rate=4096"));
    bool walked = false;
    QTimer quit;
    // OpenRecorder does not return until loading has ended, so the quit has to come from a timer
    // that fires inside its wait. The slow download leaves time to catch the Loading state.
    QObject::connect(&quit, &QTimer::timeout, [&] {
        const QList<TfRecorder*> open = TfRecorder::OpenRecorders();
        if (walked || open.isEmpty() || open.first()->session().state() != DictationSession::State::Loading)
            return;
        walked = true;
        // What the program's closing walk does with each window.
        for (IClosableWindow* window : bench.openWindows.windows()) {
            EXPECT_TRUE(window->closeQuery());
            window->destroyNow();
        }
    });
    quit.start(10);
    // The window was destroyed while it was loading. The opener must notice this and return null
    // instead of a pointer to a deleted window.
    EXPECT_EQ(RecorderOpener::OpenRecorder(bench.host, text), nullptr);
    quit.stop();
    EXPECT_TRUE(walked);
    EXPECT_TRUE(QFile::exists(copy));

    // Next time it is offered and sent.
    s_dev->json(QStringLiteral("__faults?download=none"));
    boxes.answers = {MessageBoxes::Yes};
    boxes.shown.clear();
    // The Yes is given to the question about the recovered dictation, so sending takes place
    // within this call and the upload can be checked right after it.
    ASSERT_NE(RecorderOpener::OpenRecorder(bench.host, text), nullptr);
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].text, DictationSending::RecoveredQuestion({QStringLiteral("B")}));
    const QJsonArray uploads = newUploads();
    ASSERT_EQ(uploads.size(), 1);
    EXPECT_EQ(uploads.at(0).toObject().value(QStringLiteral("idx")).toString(), QStringLiteral("1002"));
    EXPECT_NEAR(static_cast<double>(uploadedMs(uploads.at(0).toObject())), 2000.0, 100.0);
    // Once the server has accepted the dictation the copy has served its purpose; left behind, it
    // would be offered again at the next opening.
    EXPECT_FALSE(QFile::exists(copy));
}

TEST(DictationSending, NamesAndFieldsAndRules)
{
    const QDate may17(2024, 5, 17);
    EXPECT_EQ(DictationSending::UploadFileName(QStringLiteral("D_EXAMENES"), QStringLiteral("123"), may17),
              QStringLiteral("D_EXAMENES.123.2024.05.17.0.SND.mp3"));
    // Slashes in the table or study become underscores, so neither can lead out of the folder.
    // "A/B" gives "A_B" and "../x" gives ".._x"; with the dot that joins them this reads
    // "A_B..._x".
    EXPECT_EQ(
        DictationSending::UploadFilePath(QStringLiteral("/t/"), QStringLiteral("A/B"), QStringLiteral("../x"), may17),
        QStringLiteral("/t/A_B..._x.2024.05.17.0.SND.mp3"));
    // Fields in order; an empty one left out; a line break cannot start a field of its own.
    const NameValueList props = NameValueList::fromText(QStringLiteral("tabla=\r\nUSUARIO=\r\nx=1"));
    // An empty tabla falls back to D_EXAMENES, while an empty USUARIO drops its field. The line
    // break inside the session value is removed, so "s", break, "onsave=evil" becomes the single
    // value "sonsave=evil".
    EXPECT_EQ(DictationSending::UploadFields(props, QStringLiteral("s\r\nonsave=evil"), QStringLiteral("9"),
                                             QStringLiteral("F")),
              QStringLiteral(
                  "tabla=D_EXAMENES\r\ntipo=SND\r\nsid=sonsave=evil\r\nidx=9\r\nFILENAME=F\r\nonsave=camb_dictado"));
    for (const char* reply : {"OK ", "OK\n", "ok", " OK", ""})
        EXPECT_FALSE(DictationSending::IsSuccess(QString::fromLatin1(reply))) << reply;
    EXPECT_TRUE(DictationSending::IsSuccess(QStringLiteral("OK")));
    // With the first argument false a row is not due, even if both others are true. With it true,
    // either of the other two is enough, and with neither the row is left out.
    EXPECT_FALSE(DictationSending::RowDue(false, true, true));
    EXPECT_FALSE(DictationSending::RowDue(true, false, false));
    EXPECT_TRUE(DictationSending::RowDue(true, false, true));
    EXPECT_TRUE(DictationSending::RowDue(true, true, false));
}

} // namespace
