// The recorder window's studies: loading their saved dictations from the server and the rows of the list.
#include "TfRecorder.h"

#include "DictationDownload.h"
#include "IAudioConverter.h"
#include "MessageBoxes.h"
#include "RecorderFiles.h"
#include "StudyList.h"
#include "SystemRoutines.h"
#include "TLog.h"
#include "WaveDuration.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>

#include <stdexcept>

namespace tervio {

namespace {

[[noreturn]] void fail(const QString& text)
{
    throw std::runtime_error(text.toLocal8Bit().toStdString());
}

QByteArray firstBytes(const QString& file, int count)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    return in.read(count);
}

} // namespace

int TfRecorder::StudyCount() const
{
    return StudyList::Count(m_props);
}

QString TfRecorder::StudyIdOfRow(int row) const
{
    return StudyList::StudyId(m_props, row, IsUnified());
}

QString TfRecorder::DictationFileOf(const QString& studyId) const
{
    return DictationFile(TempDir(), server, studyId);
}

void TfRecorder::SetRowIcon(int row, bool on)
{
    if (QTreeWidgetItem* item = sListView1->topLevelItem(row)) {
        // A row without the icon keeps its room, so the captions stay in line.
        item->setIcon(0, on ? DictationIcon : m_noIcon);
        item->setData(0, Qt::UserRole, on);
    }
}

bool TfRecorder::RowHasIcon(int row) const
{
    const QTreeWidgetItem* item = sListView1->topLevelItem(row);
    return item && item->data(0, Qt::UserRole).toBool();
}

void TfRecorder::setLoadControlsEnabled(bool enabled)
{
    for (QWidget* control : {static_cast<QWidget*>(sListView1), static_cast<QWidget*>(sBitBtn1),
                             static_cast<QWidget*>(sBitBtn3), static_cast<QWidget*>(sBitBtn4),
                             static_cast<QWidget*>(sBitBtn5), static_cast<QWidget*>(sBitBtn6),
                             static_cast<QWidget*>(sBitBtn7)})
        control->setEnabled(enabled);
}

void TfRecorder::IdHTTP1WorkBegin(qint64 expected)
{
    sGauge1->setProgress(0);
    sGauge1->setMaximum(expected);
}

void TfRecorder::IdHTTP1Work(qint64 received)
{
    sLabel1->setText(QStringLiteral("Cargando grabaciones...") + QString::number(received));
    sLabel1->repaint();
    sGauge1->setProgress(received);
}

QString TfRecorder::ConvertDownloadedDictation(const QString& mp3, const QString& wav)
{
    if (!m_host.mp3ToWav)
        return QStringLiteral("no hay conversor de audio disponible");
    bool ownFlag = false;
    bool& done = m_host.conversionDone ? *m_host.conversionDone : ownFlag;
    bool failed = false;
    QString error;
    done = false;
    m_converting = true;
    m_host.mp3ToWav->start(mp3, wav,
                           {nullptr, [&done] { done = true; },
                            [&failed, &error](const QString& text) {
                                failed = true;
                                error = text;
                            }});
    // Wait as the rest of the program does: the window and the hotkeys stay alive meanwhile.
    while (!done && !failed && !Closing) {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        if (loop.exec() < 0) { // the program is ending
            m_host.mp3ToWav->cancel();
            failed = true;
            error = QStringLiteral("el programa se está cerrando");
        }
    }
    m_converting = false;
    if (Closing && !done)
        error = QStringLiteral("la grabadora se cerró");
    done = false;
    return error;
}

void TfRecorder::LoadStudies()
{
    BusyScope busy(*this);
    m_locked = !m_props.value(QStringLiteral("bloqueado")).isEmpty();

    setLoadControlsEnabled(false);
    sGauge1->setProgress(0);
    QCoreApplication::processEvents();
    if (Closing)
        return;

    const QString tempDir = TempDir();
    QDir().mkpath(tempDir);

    if (m_props.value(QStringLiteral("s")).isEmpty()) {
        close(); // nothing to dictate
        return;
    }

    sListView1->clear();
    const int n = StudyCount();
    sGauge1->setProgress(0);
    sGauge1->setMaximum(n);
    const QString table = StudyList::Table(m_props);
    QStringList validity;
    QStringList unreadable;

    for (int i = 0; i < n; ++i) {
        const QString id = StudyIdOfRow(i);
        const QString url = StudyList::DownloadUrl(server, table, id, sid, AntiCacheValue());
        const QString mp3 = DownloadedDictationFile(tempDir, server, id);
        const QString error =
            DownloadToFile(IdHTTP1, url, mp3,
                           {[this](qint64 expected) { IdHTTP1WorkBegin(expected); },
                            [this](qint64 received) { IdHTTP1Work(received); }});
        if (Closing) {
            QFile::remove(mp3);
            return;
        }
        if (!error.isEmpty()) {
            // The rows already fetched stay on disk; the window can still be closed.
            AppLog().Write(QStringLiteral("Grabadora: no se pudo descargar el dictado %1: %2").arg(id, error));
            sLabel1->setText(QStringLiteral("No se pudieron cargar las grabaciones."));
            sBitBtn7->setEnabled(true);
            fail(QStringLiteral("No se pudo descargar el dictado guardado de %1:\r%2")
                      .arg(StudyList::Caption(m_props, i), error));
        }

        bool dictation = StudyList::IsStoredDictation(firstBytes(mp3, 3));
        if (dictation) {
            const QString wav = DictationFileOf(id);
            const QString failure = ConvertDownloadedDictation(mp3, wav);
            if (Closing) {
                QFile::remove(mp3);
                return;
            }
            if (!failure.isEmpty()) {
                // Listed as without dictation; the copy on the server is untouched.
                dictation = false;
                unreadable.append(StudyList::Caption(m_props, i));
                AppLog().Write(QStringLiteral("Grabadora: el dictado %1 no se pudo convertir: %2").arg(id, failure));
            }
        }
        validity.append(dictation ? QStringLiteral("1") : QStringLiteral("0"));
        QFile::remove(mp3);
    }

    for (int i = 0; i < n; ++i) {
        new QTreeWidgetItem(sListView1, {StudyList::Caption(m_props, i)});
        SetRowIcon(i, validity.value(i) == QLatin1String("1"));
        sGauge1->setProgress(i + 1);
        QCoreApplication::processEvents();
        if (Closing)
            return;
    }

    ChangedFlags = QVector<bool>(n, false);
    if (QTreeWidgetItem* first = sListView1->topLevelItem(0))
        sListView1->setCurrentItem(first);
    CurrentStudyId = StudyList::StudyId(m_props, 0);
    CurrentDictationPath = DictationFileOf(CurrentStudyId);

    sGauge1->setProgress(0);
    sGauge1->setMaximum(0);
    if (QFile::exists(CurrentDictationPath)) {
        try {
            sGauge1->setMaximum(WaveDurationMs(CurrentDictationPath));
        } catch (const std::exception& error) {
            AppLog().Write(QStringLiteral("Grabadora: ") + QString::fromLocal8Bit(error.what()));
        }
        sGauge1->setProgress(sGauge1->maximum()); // the cursor stands at the end
        Counter = sGauge1->progress() / 10;
        lblCounter->setText(FormatCounter(Counter));
    }

    setLoadControlsEnabled(true);
    sLabel1->setText(StudyList::PatientLine(m_props));

    if (const auto placement = StudyList::GrownPlacement(SavedTop, BaseHeight, sListView1->topLevelItemCount())) {
        setFixedSize(DesignWidth, placement->height);
        move(x(), placement->top);
        QCoreApplication::processEvents();
    }
    sListView1->setColumnWidth(0, sListView1->width() - 8);

    sBitBtn1->setVisible(!m_locked);
    sBitBtn6->setVisible(sBitBtn1->isVisibleTo(sPanel2));

    // Counts and flags only: no patient data in the log.
    AppLog().Write(QStringLiteral("Grabadora: %1 estudios cargados, dictados guardados %2")
                       .arg(n)
                       .arg(validity.join(u'|')));
    if (!unreadable.isEmpty()) {
        MessageBoxes::ask(QStringLiteral("No se pudo leer el dictado guardado de:\r") + unreadable.join(u'\r') +
                              QStringLiteral("\r\rEstos estudios se muestran sin dictado; el dictado sigue "
                                             "guardado en el servidor."),
                          MessageBoxes::Ok, MessageBoxes::Ok, QStringLiteral("Atención"),
                          MessageBoxes::Kind::Warning);
    }
    emit studiesLoaded();
}

void TfRecorder::sListView1Click()
{
    if (Closing)
        return;
    const QList<QTreeWidgetItem*> selected = sListView1->selectedItems();
    if (selected.isEmpty())
        return;
    const int row = sListView1->indexOfTopLevelItem(selected.first());
    StopPlayback();
    StopTake();
    CurrentStudyIndex = IsUnified() ? 0 : row;
    CurrentStudyId = StudyIdOfRow(row);
    CurrentDictationPath = DictationFileOf(CurrentStudyId);
    sGauge1->setProgress(0);
}

} // namespace tervio
