#include "DictationSender.h"

#include "IAudioConverter.h"
#include "MessageBoxes.h"
#include "NameValueList.h"
#include "RecorderFiles.h"
#include "ServerUrl.h"
#include "StudyList.h"
#include "TLog.h"
#include "TfRecorder.h"
#include "UploadFile.h"

#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QTimer>
#include <exception>
#include <optional>
#include <unistd.h>

namespace tervio {

namespace DictationSending {

QString DateText(const QDate& date)
{
    return date.toString(QStringLiteral(".yyyy.MM.dd."));
}

QString UploadFileName(const QString& table, const QString& studyId, const QDate& date)
{
    return table + QLatin1Char('.') + studyId + DateText(date) + QStringLiteral("0.SND.mp3");
}

QString UploadFilePath(const QString& tempDir, const QString& table, const QString& studyId, const QDate& date)
{
    return tempDir + UploadFileName(SafeNamePart(table), SafeNamePart(studyId), date);
}

QString UploadFields(const NameValueList& props, const QString& sid, const QString& studyId, const QString& fileName)
{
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

bool RowDue(bool sourceExists, bool changed, bool unified)
{
    return sourceExists && (changed || unified);
}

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

// Windows with a save under way: a second save (a click or hotkey while the first waits) is ignored.
QList<QPointer<TfRecorder>>& sendingWindows()
{
    static QList<QPointer<TfRecorder>> windows;
    return windows;
}

void sleepProcessingMessages(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

QString rowCaption(TfRecorder& w, int row)
{
    if (QTreeWidgetItem* item = w.sListView1->topLevelItem(row))
        return item->text(0);
    return StudyList::Caption(w.Props(), row);
}

// Ends a running take and stops playback; an error is shown and the step goes on.
void endTakeAndPlayback(TfRecorder& w)
{
    for (auto step : {&IRecorderActions::StopTake, &IRecorderActions::StopPlayback}) {
        try {
            (w.actions().*step)();
        } catch (const std::exception& error) {
            MessageBoxes::showMessage(QString::fromLocal8Bit(error.what()));
        }
    }
}

// Runs the WAV-to-MP3 route and waits for it, keeping the window alive. The error text when it failed.
std::optional<QString> convert(TfRecorder& w, const QString& source, const QString& target)
{
    IAudioConverter* encoder = w.host().wavToMp3;
    if (!encoder)
        return QStringLiteral("No hay codificador MP3 disponible");
    bool ownFlag = false;
    bool& conversionDone = w.host().conversionDone ? *w.host().conversionDone : ownFlag;
    conversionDone = false;
    int percent = 0;
    bool failed = false;
    QString error;
    encoder->start(source, target,
                   {[&](int p) {
                        percent = p;
                        if (p == 100)
                            conversionDone = true;
                    },
                    [&] { conversionDone = true; },
                    [&](const QString& text) {
                        // The thread's failure clears the flag; `failed` is what ends the wait.
                        conversionDone = false;
                        failed = true;
                        error = text;
                    }});
    while (!conversionDone && !failed && !w.Closing) {
        w.sLabel1->setText(target + QLatin1Char(':') + QString::number(percent));
        sleepProcessingMessages(100);
    }
    if (w.Closing && !conversionDone && !failed) {
        encoder->cancel();
        return QStringLiteral("La grabadora se cerró durante la conversión");
    }
    encoder->cancel(); // nothing more of this job arrives; its file is complete
    conversionDone = false;
    if (failed)
        return error;
    return std::nullopt;
}

} // namespace

bool SaveAndSendDictations(TfRecorder& w, bool keepOpen)
{
    if (w.Closing || sendingWindows().contains(QPointer<TfRecorder>(&w)))
        return false;
    TfRecorder::BusyScope busy(w);
    sendingWindows().append(QPointer<TfRecorder>(&w));
    struct Unmark
    {
        TfRecorder* window;
        ~Unmark() { sendingWindows().removeAll(QPointer<TfRecorder>(window)); }
    } unmark{&w};

    const QString savedStatus = w.sLabel1->text();
    const QString url = ServerUrl::build(w.server, QStringLiteral("tools/ulfile.php"));
    const NameValueList& props = w.Props();
    const int n = w.StudyCount();
    const QString table = StudyList::Table(props);

    QStringList missing;
    for (int i = 0; i < n; ++i) {
        if (!QFile::exists(w.DictationFileOf(w.StudyIdOfRow(i))))
            missing << rowCaption(w, i);
    }
    if (!missing.isEmpty() &&
        MessageBoxes::ask(MissingDictationQuestion(missing), MessageBoxes::Yes | MessageBoxes::No, MessageBoxes::No,
                          QString::fromUtf8(Caption), MessageBoxes::Kind::Question) != MessageBoxes::Yes)
        return false;

    w.sLabel1->setText(QStringLiteral("Guardando... Espere..."));
    w.sLabel1->repaint();
    const qint64 gaugeMin = w.sGauge1->minimum();
    const qint64 gaugeMax = w.sGauge1->maximum();
    const qint64 gaugeProgress = w.sGauge1->progress();
    w.sGauge1->setProgress(0);
    w.sGauge1->setMaximum(n);

    bool ok = true;
    QDate lastDate = QDate::currentDate();
    QStringList uploadFiles;
    try {
        for (int i = 0; i < n && !w.Closing; ++i) {
            const QString source = w.DictationFileOf(w.StudyIdOfRow(i));
            const QString studyId = StudyList::StudyId(props, i);
            lastDate = QDate::currentDate();
            const bool changed = i < w.ChangedFlags.size() && w.ChangedFlags.at(i);
            if (!RowDue(QFile::exists(source), changed, w.IsUnified()))
                continue;
            const QString fileName = UploadFileName(table, studyId, lastDate);
            const QString mp3 = UploadFilePath(w.TempDir(), table, studyId, lastDate);
            uploadFiles << mp3;
            if (const std::optional<QString> error = convert(w, source, mp3)) {
                AppLog().Write(QStringLiteral("Grabadora: no se pudo convertir ") + source + QStringLiteral(": ") +
                               *error);
                if (!w.Closing)
                    MessageBoxes::showMessage(QStringLiteral("No se pudo convertir el dictado a MP3: ") + *error);
                ok = false;
                break;
            }
            const QString reply =
                UploadFile(QStringLiteral("file"), mp3, url, UploadFields(props, w.sid, studyId, fileName));
            if (!IsSuccess(reply)) {
                MessageBoxes::showMessage(SendFailure(w.server, reply));
                ok = false;
                break;
            }
            w.sGauge1->setProgress(w.sGauge1->progress() + 1);
            if (i < w.ChangedFlags.size())
                w.ChangedFlags[i] = false;
        }
        if (w.Closing)
            ok = false;
    } catch (...) {
        w.sGauge1->setMinimum(gaugeMin);
        w.sGauge1->setMaximum(gaugeMax);
        w.sGauge1->setProgress(gaugeProgress);
        w.sLabel1->setText(savedStatus);
        throw;
    }
    w.sGauge1->setMinimum(gaugeMin);
    w.sGauge1->setMaximum(gaugeMax);
    w.sGauge1->setProgress(gaugeProgress);
    w.sLabel1->setText(savedStatus);
    SyncUnsentCopies(w);
    if (!ok)
        return false; // nothing is deleted: the dictations wait for another try

    for (int i = 0; i < n; ++i) {
        QFile::remove(w.DictationFileOf(w.StudyIdOfRow(i)));
        QFile::remove(UploadFilePath(w.TempDir(), table, StudyList::StudyId(props, i), lastDate));
    }
    for (const QString& file : uploadFiles)
        QFile::remove(file); // also those named on a day before midnight passed
    if (!keepOpen && !w.ChangedFlags.contains(true))
        w.close();
    return true;
}

void SaveButtonOf(TfRecorder& w)
{
    if (w.IsLocked())
        return;
    endTakeAndPlayback(w);
    SaveAndSendDictations(w, false);
}

bool CloseQueryWithUnsentDictations(TfRecorder& w, bool* discarded)
{
    if (!w.ChangedFlags.contains(true))
        return true;
    if (w.sCheckBox3->isChecked()) {
        endTakeAndPlayback(w);
        return SaveAndSendDictations(w, true);
    }
    switch (MessageBoxes::ask(UnsentCloseQuestion(), MessageBoxes::Yes | MessageBoxes::No | MessageBoxes::Cancel,
                              MessageBoxes::Yes, QString::fromUtf8(Caption), MessageBoxes::Kind::Warning)) {
    case MessageBoxes::Yes:
        endTakeAndPlayback(w);
        return SaveAndSendDictations(w, true);
    case MessageBoxes::No:
        if (discarded)
            *discarded = true;
        return true;
    default:
        return false;
    }
}

void SyncUnsentCopies(TfRecorder& w)
{
    const int n = w.StudyCount();
    QHash<QString, bool> due; // study whose file holds a dictation of a changed row
    for (int i = 0; i < n; ++i) {
        const QString id = w.StudyIdOfRow(i);
        due[id] = due.value(id) || (i < w.ChangedFlags.size() && w.ChangedFlags.at(i));
    }
    for (int i = 0; i < n; ++i) {
        const QString id = StudyList::StudyId(w.Props(), i);
        const QString copy = UnsentCopyFile(w.StateDir(), w.server, id);
        const QString dictation = w.DictationFileOf(id);
        if (!due.value(id) || !QFile::exists(dictation)) {
            QFile::remove(copy);
            continue;
        }
        // A splice replaces the dictation file, so the link is made again after each take.
        QFile::remove(copy);
        if (::link(QFile::encodeName(dictation).constData(), QFile::encodeName(copy).constData()) != 0 &&
            !QFile::copy(dictation, copy))
            AppLog().Write(QStringLiteral("Grabadora: no se pudo guardar la copia sin enviar ") + copy);
    }
}

void RecoverUnsentDictations(TfRecorder& w)
{
    if (w.Closing)
        return;
    QStringList captions;
    for (int i = 0; i < w.StudyCount(); ++i) {
        const QString id = w.StudyIdOfRow(i);
        const QString copy = UnsentCopyFile(w.StateDir(), w.server, id);
        if (!QFile::exists(copy))
            continue;
        const QString dictation = w.DictationFileOf(id);
        if (id == StudyList::StudyId(w.Props(), i)) { // the shared file is taken back once
            QFile::remove(dictation);
            if (!QFile::copy(copy, dictation)) {
                AppLog().Write(QStringLiteral("Grabadora: no se pudo recuperar ") + copy);
                continue;
            }
        }
        if (i < w.ChangedFlags.size())
            w.ChangedFlags[i] = true;
        w.SetRowIcon(i, true);
        captions << rowCaption(w, i);
    }
    if (captions.isEmpty())
        return;
    AppLog().Write(QStringLiteral("Grabadora: %1 dictados sin enviar recuperados").arg(captions.size()));
    if (w.IsLocked())
        return; // kept, but a locked session sends nothing
    if (MessageBoxes::ask(RecoveredQuestion(captions), MessageBoxes::Yes | MessageBoxes::No, MessageBoxes::Yes,
                          QString::fromUtf8(Caption), MessageBoxes::Kind::Question) == MessageBoxes::Yes)
        SaveAndSendDictations(w, true);
}

namespace {

class SendingActions final : public IRecorderActions
{
public:
    SendingActions(TfRecorder& window, std::unique_ptr<IRecorderActions> inner)
        : m_window(window), m_inner(std::move(inner))
    {
        // Unsent dictations of an earlier run come back once the list is there, at once: a copy made by this
        // window's own takes must never be taken for one of an earlier run.
        QObject::connect(&window, &TfRecorder::studiesLoaded, &window, [this] { RecoverUnsentDictations(m_window); });
    }

    void ToggleRecording() override
    {
        m_inner->ToggleRecording();
        SyncUnsentCopies(m_window);
    }
    void StartRecording() override
    {
        m_inner->StartRecording();
        SyncUnsentCopies(m_window);
    }
    void StopTake() override
    {
        m_inner->StopTake();
        SyncUnsentCopies(m_window);
    }
    bool TakeRunning() const override { return m_inner->TakeRunning(); }
    void TogglePlayback() override
    {
        m_inner->TogglePlayback(); // may end a take
        SyncUnsentCopies(m_window);
    }
    void PausePlayback() override
    {
        m_inner->PausePlayback(); // may end a take
        SyncUnsentCopies(m_window);
    }
    void StopPlayback() override { m_inner->StopPlayback(); }
    void StepBack() override
    {
        m_inner->StepBack(); // may end a take
        SyncUnsentCopies(m_window);
    }
    void StepForward() override
    {
        m_inner->StepForward(); // may end a take
        SyncUnsentCopies(m_window);
    }
    bool PlayerActive() const override { return m_inner->PlayerActive(); }
    void SetPaused(bool paused) override { m_inner->SetPaused(paused); }
    void SaveButtonClick() override { SaveButtonOf(m_window); }
    bool CloseQueryWithUnsent() override { return CloseQueryWithUnsentDictations(m_window, &m_discarded); }
    void ReleaseDevices() override
    {
        m_inner->ReleaseDevices();
        // The close sequence: copies go when nothing is unsent or the user chose not to send; a program
        // closed without asking keeps them for the next start.
        if (m_discarded || !m_window.ChangedFlags.contains(true)) {
            for (int i = 0; i < m_window.StudyCount(); ++i)
                QFile::remove(
                    UnsentCopyFile(m_window.StateDir(), m_window.server, StudyList::StudyId(m_window.Props(), i)));
        }
    }

private:
    TfRecorder& m_window;
    std::unique_ptr<IRecorderActions> m_inner;
    bool m_discarded = false;
};

} // namespace

std::unique_ptr<IRecorderActions> WithDictationSending(TfRecorder& window, std::unique_ptr<IRecorderActions> inner)
{
    if (!inner)
        inner = MakeIdleRecorderActions();
    return std::make_unique<SendingActions>(window, std::move(inner));
}

} // namespace tervio
