/*
 * Converts the recorder's dictation files to MP3, uploads them row by row and looks after the
 * unsent ones when the window closes or a later run starts. SaveAndSendDictations is the one route
 * to the server, reached from the save button, the close question and the recovery of an earlier
 * run. SendingActions wraps the recorder's own actions and syncs the unsent copies after those
 * that may end a take. The session carries the shared state: which rows changed, whether a sending
 * runs and whether the window is closing.
 */
#include "DictationSender.h"

#include "IAudioConverter.h"
#include "MessageBoxes.h"
#include "NameValueList.h"
#include "RecorderFiles.h"
#include "ServerUrl.h"
#include "StudyList.h"
#include "TLog.h"
#include "DictationSession.h"
#include "IRecorderView.h"
#include "RecorderHost.h"
#include "UploadFile.h"
#include "WaitWithEvents.h"
#include "WaveDuration.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <exception>
#include <optional>

namespace tervio {

namespace DictationSending {

// Brings its own dots on both sides, so callers add none: 7 March 2024 gives .2024.03.07. and, for
// table INF and study 15, the upload name INF.15.2024.03.07.0.SND.mp3.
QString DateText(const QDate& date)
{
    return date.toString(QStringLiteral(".yyyy.MM.dd."));
}

QString UploadFileName(const QString& table, const QString& studyId, const QDate& date)
{
    return table + QLatin1Char('.') + studyId + DateText(date) + QStringLiteral("0.SND.mp3");
}

// tempDir is joined as it is, so it has to end in a slash. Only this local path passes table and
// study through SafeNamePart; the name sent to the server keeps them unchanged.
QString UploadFilePath(const QString& tempDir, const QString& table, const QString& studyId, const QDate& date)
{
    return tempDir + UploadFileName(SafeNamePart(table), SafeNamePart(studyId), date);
}

QString UploadFields(const NameValueList& props, const QString& sid, const QString& studyId, const QString& fileName)
{
    // The fields are parted by line breaks, so a break inside a value would start another field.
    const auto oneLine = [](QString value) {
        value.remove(QLatin1Char('\r'));
        value.remove(QLatin1Char('\n'));
        return value;
    };
    const QList<std::pair<QString, QString>> fields = {
        {QStringLiteral("tabla"), StudyList::Table(props)},
        {QStringLiteral("tipo"), QStringLiteral("SND")},
        {QStringLiteral("ID_M_USUARIO"), props.value(QStringLiteral("USUARIO"))},
        {QStringLiteral("sid"), sid},
        {QStringLiteral("idx"), studyId},
        {QStringLiteral("FILENAME"), fileName},
        {QStringLiteral("onsave"), QString::fromLatin1(OnSave)},
    };
    QStringList lines;
    for (const auto& [name, value] : fields) {
        const QString clean = oneLine(value);
        if (!clean.isEmpty())
            lines << name + QLatin1Char('=') + clean;
    }
    return lines.join(QStringLiteral("\r\n"));
}

// A unified row is due even when unchanged, but without a file no row is due.
bool RowDue(bool sourceExists, bool changed, bool unified)
{
    return sourceExists && (changed || unified);
}

// The whole reply must match, case included: ok, or OK followed by other text, counts as a
// failure.
bool IsSuccess(const QString& reply)
{
    return reply == QLatin1String("OK");
}

QString MissingDictationQuestion(const QStringList& captions)
{
    QString list;
    for (const QString& caption : captions)
        list += QLatin1Char('\r') + caption;
    return QStringLiteral("Los siguientes estudios no tienen dictado:\r") + list +
           QStringLiteral("\r\r¿DESEA GUARDAR SIN DICTAR ESTOS ESTUDIOS?");
}

QString UnsentCloseQuestion()
{
    return QStringLiteral("ATENCION: Hay dictados aun SIN GUARDAR!!!\rEsto puede causar la pérdida de los dictados."
                          "\r\r¿Desea enviar los dictados al servidor antes de cerrar?");
}

QString SendFailure(const QString& server, const QString& reply)
{
    return QStringLiteral("Falló el envío al servidor ") + server + QStringLiteral("\r\r") + reply;
}

QString RecoveredQuestion(const QStringList& captions)
{
    QString list;
    for (const QString& caption : captions)
        list += QLatin1Char('\r') + caption;
    return QStringLiteral("Estos estudios tienen dictados grabados que no se enviaron al servidor:\r") + list +
           QStringLiteral("\r\r¿Desea enviarlos ahora?");
}

// The prefix and the ending must fit the pattern in UnsentCopies, or the copies are not found
// again.
QString UnsentCopyFile(const QString& stateDir, const QString& server, const QString& studyId)
{
    return stateDir + QStringLiteral("SIN_ENVIAR.") + ServerTag(server) + QLatin1Char('.') + SafeNamePart(studyId) +
           QStringLiteral(".wav");
}

QStringList UnsentCopies(const QString& stateDir)
{
    QStringList out;
    for (const QString& name : QDir(stateDir).entryList({QStringLiteral("SIN_ENVIAR.*.wav")}, QDir::Files, QDir::Name))
        out << stateDir + name;
    return out;
}

} // namespace DictationSending

namespace {

using namespace DictationSending;

// Ends a running take and stops playback; an error is shown and the step goes on.
void endTakeAndPlayback(IRecorderActions& takes)
{
    // Each step has a try of its own, so a StopTake that throws still lets StopPlayback run.
    for (auto step : {&IRecorderActions::StopTake, &IRecorderActions::StopPlayback}) {
        try {
            (takes.*step)();
        } catch (const std::exception& error) {
            MessageBoxes::showMessage(QString::fromLocal8Bit(error.what()));
        }
    }
}

// Runs the WAV-to-MP3 route and waits for it, keeping the window alive. The error text when it failed.
std::optional<QString> convert(DictationSession& session, IRecorderView& view, const QString& source,
                               const QString& target)
{
    const std::unique_ptr<IAudioConverter> encoder = view.host().newWavToMp3 ? view.host().newWavToMp3() : nullptr;
    if (!encoder)
        return QStringLiteral("No hay codificador MP3 disponible");
    // The encoder's events write to these locals by reference, and the encoder, declared before
    // them, is destroyed after them. So each return after start comes behind a cancel.
    bool conversionDone = false;
    bool failed = false;
    QString error;
    view.setStatusText(target + QStringLiteral(":0"));
    encoder->start(source, target,
                   {[&](int percent) { view.setStatusText(target + QLatin1Char(':') + QString::number(percent)); },
                    [&] { conversionDone = true; },
                    [&](const QString& text) {
                        conversionDone = false;
                        failed = true;
                        error = text;
                    }});
    const WaitResult waited = WaitWithEvents([&] { return conversionDone || failed || session.closing(); }, -1, 100);
    // A closing window does not throw away a job that has already finished or failed; the end of
    // the program does in any case.
    if (waited == WaitResult::Ending || (session.closing() && !conversionDone && !failed)) {
        encoder->cancel();
        return QStringLiteral("La grabadora se cerró durante la conversión");
    }
    encoder->cancel(); // nothing more of this job arrives; its file is complete
    // An empty error text is still a failure: the caller tests whether the optional holds a value,
    // not what the text says.
    if (failed)
        return error;
    return std::nullopt;
}

} // namespace

// Asks about rows without a dictation, then converts and uploads the due rows one at a time,
// stopping at the first failure. True means that each due row was accepted and the dictation files
// were removed; false covers a declined question, a failure, a closing window and a save already
// running.
bool SaveAndSendDictations(DictationSession& session, IRecorderView& view, bool keepOpen)
{
    // A second save (a click or hotkey while the first waits) is ignored.
    if (session.closing() || session.state() == DictationSession::State::Sending)
        return false;
    IRecorderView::Hold hold(view);
    // endSend takes the session out of sending on every return below, the declined question
    // included. It is declared after hold, so sending ends before the hold is released.
    session.sendStarted();
    struct EndSend
    {
        DictationSession& session;
        ~EndSend() { session.sendEnded(); }
    } endSend{session};

    const QString savedStatus = view.statusText();
    const QString url = ServerUrl::build(session.server(), QStringLiteral("tools/ulfile.php"));
    const NameValueList& props = session.props();
    const int n = session.studyCount();
    const QString table = StudyList::Table(props);

    QStringList missing;
    for (int i = 0; i < n; ++i) {
        if (!QFile::exists(session.dictationFileOfRow(i)))
            missing << view.rowCaption(i);
    }
    if (!missing.isEmpty() &&
        MessageBoxes::ask(MissingDictationQuestion(missing), MessageBoxes::Yes | MessageBoxes::No, MessageBoxes::No,
                          QString::fromUtf8(Caption), MessageBoxes::Kind::Question) != MessageBoxes::Yes)
        return false;

    view.setStatusText(QStringLiteral("Guardando... Espere..."));
    // The position gauge serves as a progress bar during the sending: its length becomes the
    // number of rows and its cursor counts the rows sent. The cursor goes to 0 before the length
    // shrinks, so a cursor at 5000 ms never stands beyond a length of 3. Restore sets the length
    // first for the same reason.
    const qint64 gaugeMax = view.lengthMs();
    const qint64 gaugeProgress = view.cursorMs();
    view.setCursorMs(0);
    view.setLengthMs(n);
    struct Restore
    {
        IRecorderView& view;
        QString status;
        qint64 max;
        qint64 progress;
        ~Restore()
        {
            view.setLengthMs(max);
            view.setCursorMs(progress);
            view.setStatusText(status);
        }
    };

    bool ok = true;
    {
        Restore restore{view, savedStatus, gaugeMax, gaugeProgress};
        for (int i = 0; i < n && !session.closing(); ++i) {
            const QString source = session.dictationFileOfRow(i);
            const QString studyId = session.ownStudyId(i);
            // One date serves both names of a row, so the local file and FILENAME agree even when
            // midnight passes between them.
            const QDate date = QDate::currentDate();
            if (!RowDue(QFile::exists(source), session.changedFlags().value(i), session.unified()))
                continue;
            const QString fileName = UploadFileName(table, studyId, date);
            const QString mp3 = UploadFilePath(session.WorkFolder(), table, studyId, date);
            // Made only for this upload: gone once it was tried, whatever happened.
            struct RemoveAfterwards
            {
                QString file;
                ~RemoveAfterwards() { QFile::remove(file); }
            } upload{mp3};
            // A closing window also ends the conversion with an error, which is then logged
            // without a message box.
            if (const std::optional<QString> error = convert(session, view, source, mp3)) {
                AppLog().Write(QStringLiteral("Grabadora: no se pudo convertir un dictado a MP3: ") + *error);
                if (!session.closing())
                    MessageBoxes::showMessage(QStringLiteral("No se pudo convertir el dictado a MP3: ") + *error);
                ok = false;
                break;
            }
            const QString reply =
                UploadFile(QStringLiteral("file"), mp3, url, UploadFields(props, session.sid(), studyId, fileName));
            if (!IsSuccess(reply)) {
                MessageBoxes::showMessage(SendFailure(session.server(), reply));
                ok = false;
                break;
            }
            view.setCursorMs(view.cursorMs() + 1);
            // Marked only after the server's OK: if the second of three due rows is refused, the
            // first is marked, the other two are not, and the files of all three stay.
            session.markSent(i);
        }
        // A close during the last upload ends the loop without an error, so it is caught here and
        // the files are kept.
        if (session.closing())
            ok = false;
    }
    // Needed after a failure too, since some rows may have been marked sent before the loop
    // stopped.
    session.syncUnsentCopies();
    if (!ok)
        return false; // nothing is deleted: the dictations wait for another try

    for (int i = 0; i < n; ++i)
        QFile::remove(session.dictationFileOfRow(i));
    // Sending ends here and not only in endSend, so that requestClose meets a session that is no
    // longer sending.
    session.sendEnded();
    // keepOpen comes from the close question, which already answers a close under way, and from
    // the recovery, after which the recorder stays in use.
    if (!keepOpen && !session.anyChanged())
        view.requestClose();
    return true;
}

void SaveButtonOf(DictationSession& session, IRecorderView& view, IRecorderActions& takes)
{
    if (session.locked() || session.request(DictationSession::Request::Save) != DictationSession::Verdict::Accepted)
        return;
    // The take ends before the sending starts, so no dictation file is converted while it is still
    // being recorded.
    endTakeAndPlayback(takes);
    SaveAndSendDictations(session, view, false);
}

// True lets the window close. With autosave no question is asked, and the close depends on whether
// the sending worked. After No the window closes unsent, with discarded set if the caller passed
// it; Cancel keeps the window open.
bool CloseQueryWithUnsentDictations(DictationSession& session, IRecorderView& view, IRecorderActions& takes,
                                    bool* discarded)
{
    if (!session.anyChanged())
        return true;
    if (view.autosave()) {
        endTakeAndPlayback(takes);
        return SaveAndSendDictations(session, view, true);
    }
    switch (MessageBoxes::ask(UnsentCloseQuestion(), MessageBoxes::Yes | MessageBoxes::No | MessageBoxes::Cancel,
                              MessageBoxes::Yes, QString::fromUtf8(Caption), MessageBoxes::Kind::Warning)) {
    case MessageBoxes::Yes:
        endTakeAndPlayback(takes);
        return SaveAndSendDictations(session, view, true);
    case MessageBoxes::No:
        if (discarded)
            *discarded = true;
        return true;
    default:
        return false;
    }
}

// The session restores the rows; this shows the length of the current dictation and offers to send
// them. Answering No sends nothing now and leaves the window open.
void RecoverUnsentDictations(DictationSession& session, IRecorderView& view)
{
    if (session.closing())
        return;
    QStringList captions;
    for (const int row : session.recoverUnsent())
        captions << view.rowCaption(row);
    if (captions.isEmpty())
        return;
    // The cursor stands at the end of the current dictation as it is now.
    const QString current = session.currentDictationPath();
    // For a dictation of 12340 ms, length and cursor are set to 12340 and the counter to 1234. If
    // reading the duration throws, that is only logged, and the question below still comes.
    if (QFile::exists(current)) {
        try {
            view.setLengthMs(WaveDurationMs(current));
            view.setCursorMs(view.lengthMs());
            view.setCounter(view.cursorMs() / 10);
            view.showCounter();
        } catch (const std::exception& error) {
            AppLog().Write(QStringLiteral("Grabadora: ") + QString::fromLocal8Bit(error.what()));
        }
    }
    AppLog().Write(QStringLiteral("Grabadora: %1 dictados sin enviar recuperados").arg(captions.size()));
    if (session.locked())
        return; // kept, but a locked session sends nothing
    if (MessageBoxes::ask(RecoveredQuestion(captions), MessageBoxes::Yes | MessageBoxes::No, MessageBoxes::Yes,
                          QString::fromUtf8(Caption), MessageBoxes::Kind::Question) == MessageBoxes::Yes)
        SaveAndSendDictations(session, view, true);
}

namespace {

// A decorator around the recorder's actions: recording and stepping go to the inner object and are
// followed by a sync, while saving and the close question are answered with the sending functions
// above.
class SendingActions final : public IRecorderActions
{
public:
    // The connection lasts as long as the session and its handler uses this object, so this object
    // must exist whenever the session changes state.
    SendingActions(DictationSession& session, IRecorderView& view, std::unique_ptr<IRecorderActions> inner)
        : m_session(session), m_view(view), m_inner(std::move(inner))
    {
        // Unsent dictations of an earlier run come back once the list is there, before anything else may
        // touch their copies: a copy made by this window's own takes must never be taken for one of an
        // earlier run.
        QObject::connect(&session, &DictationSession::stateChanged, &session, [this](DictationSession::State state) {
            // Should Ready come again, recoveryDone() keeps the recovery from running twice.
            if (state == DictationSession::State::Ready && !m_session.recoveryDone())
                RecoverUnsentDictations(m_session, m_view);
        });
    }

    // Each action that may end a take keeps the unsent copies in step with the dictations.
    void ToggleRecording() override { Synced(&IRecorderActions::ToggleRecording); }
    void StartRecording() override { Synced(&IRecorderActions::StartRecording); }
    void StopTake() override { Synced(&IRecorderActions::StopTake); }
    bool TakeRunning() const override { return m_inner->TakeRunning(); }
    void TogglePlayback() override { Synced(&IRecorderActions::TogglePlayback); }
    void PausePlayback() override { Synced(&IRecorderActions::PausePlayback); }
    void StopPlayback() override { m_inner->StopPlayback(); }
    void StepBack() override { Synced(&IRecorderActions::StepBack); }
    void StepForward() override { Synced(&IRecorderActions::StepForward); }
    bool PlayerActive() const override { return m_inner->PlayerActive(); }
    void SetPaused(bool paused) override { m_inner->SetPaused(paused); }
    void GaugePressed(int x) override { m_inner->GaugePressed(x); }
    void GaugeDragged(int x) override { m_inner->GaugeDragged(x); }
    void GaugeReleased() override { m_inner->GaugeReleased(); }
    // The inner actions are passed, so a take ended there gets no sync of its own;
    // SaveAndSendDictations syncs once its loop over the rows is through.
    void SaveButtonClick() override { SaveButtonOf(m_session, m_view, *m_inner); }
    bool CloseQueryWithUnsent() override
    {
        // The No answer is remembered in m_discarded, because the copies are removed only later,
        // in ReleaseDevices.
        return CloseQueryWithUnsentDictations(m_session, m_view, *m_inner, &m_discarded);
    }
    void ReleaseDevices() override
    {
        m_inner->ReleaseDevices();
        // The close sequence: copies go when nothing is unsent or the user chose not to send; a program
        // closed without asking (the end of the login session) keeps them for the next start.
        if (m_discarded || !m_session.anyChanged())
            m_session.discardUnsentCopies();
    }

private:
    // Runs the inner action first, so the copies are compared with the dictations as it left them.
    // If the action throws, the sync is left out.
    void Synced(void (IRecorderActions::*action)())
    {
        (m_inner.get()->*action)();
        if (m_session.state() != DictationSession::State::Splicing) // the splice is still at work below us
            m_session.syncUnsentCopies();
    }

    DictationSession& m_session;
    IRecorderView& m_view;
    std::unique_ptr<IRecorderActions> m_inner;
    bool m_discarded = false;
};

} // namespace

std::unique_ptr<IRecorderActions> WithDictationSending(DictationSession& session, IRecorderView& view,
                                                       std::unique_ptr<IRecorderActions> inner)
{
    // SendingActions calls inner without a null check, so idle actions take the place of a missing
    // one.
    if (!inner)
        inner = MakeIdleRecorderActions();
    return std::make_unique<SendingActions>(session, view, std::move(inner));
}

} // namespace tervio
