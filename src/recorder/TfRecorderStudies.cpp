// The recorder window's studies: loading their saved dictations from the server and the rows of the list.
#include "TfRecorder.h"

#include "DictationConversions.h"
#include "FileDownload.h"
#include "MessageBoxes.h"
#include "RecorderFiles.h"
#include "RecorderPictures.h"
#include "StudyList.h"
#include "SystemRoutines.h"
#include "TLog.h"
#include "WaitWithEvents.h"
#include "WaveDuration.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QThread>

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
    m_loadControlsEnabled = enabled;
    mirrorState(m_session.state());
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

void TfRecorder::LoadStudies()
{
    Hold hold(*this);
    const NameValueList& props = m_session.props();
    m_session.setLocked(!props.value(QStringLiteral("bloqueado")).isEmpty());
    m_session.setUnified(IsUnified());

    setLoadControlsEnabled(false);
    sGauge1->setProgress(0);
    QCoreApplication::processEvents();
    if (m_session.closing())
        return;

    const QString tempDir = m_session.WorkFolder();
    QDir().mkpath(tempDir);
    QDir().mkpath(m_session.StateFolder());

    if (props.value(QStringLiteral("s")).isEmpty()) {
        close(); // nothing to dictate
        return;
    }

    sListView1->clear();
    const int n = StudyCount();
    sGauge1->setProgress(0);
    sGauge1->setMaximum(n);
    const QString table = StudyList::Table(props);
    const QString server = m_session.server();
    QVector<bool> validity(n, false);
    DictationConversions conversions(m_host.newMp3ToWav, QThread::idealThreadCount());
    m_conversions = &conversions;
    const auto forget = qScopeGuard([this] { m_conversions = nullptr; });
    const auto closing = [this] { return m_session.closing(); };

    for (int i = 0; i < n; ++i) {
        m_session.setUnified(IsUnified());
        const QString id = m_session.studyIdOfRow(i);
        const QString url = StudyList::DownloadUrl(server, table, id, m_session.sid(), AntiCacheValue());
        const QString mp3 = DownloadedDictationFile(tempDir, server, id);
        const QString wav = m_session.dictationFileOf(id);
        if (!conversions.waitUntilFree(mp3, wav, closing))
            return;
        const QString error = DownloadToFile(IdHTTP1, url, mp3, DownloadKind::Dictation,
                                             {[this](qint64 expected) { IdHTTP1WorkBegin(expected); },
                                              [this](qint64 received) { IdHTTP1Work(received); }})
                                  .errorText;
        if (m_session.closing()) {
            QFile::remove(mp3);
            return;
        }
        if (!error.isEmpty()) {
            // The rows already fetched stay on disk, converted; the window can still be closed.
            conversions.finish(closing);
            AppLog().Write(QStringLiteral("Grabadora: no se pudo descargar el dictado %1: %2").arg(id, error));
            sLabel1->setText(QStringLiteral("No se pudieron cargar las grabaciones."));
            sBitBtn7->setEnabled(true);
            fail(QStringLiteral("No se pudo descargar el dictado guardado de %1:\r%2")
                     .arg(StudyList::Caption(props, i), error));
        }

        validity[i] = StudyList::IsStoredDictation(firstBytes(mp3, 3));
        if (!validity[i])
            QFile::remove(mp3);
        else if (!conversions.add(i, mp3, wav, closing)) {
            QFile::remove(mp3);
            return;
        }
    }
    if (!conversions.finish(closing))
        return;
    QStringList unreadable;
    for (const DictationConversions::Failure& failure : conversions.failures()) {
        // Listed as without dictation; the copy on the server is untouched.
        validity[failure.row] = false;
        unreadable.append(StudyList::Caption(props, failure.row));
        AppLog().Write(QStringLiteral("Grabadora: el dictado %1 no se pudo convertir: %2")
                           .arg(m_session.studyIdOfRow(failure.row), failure.reason));
    }

    for (int i = 0; i < n; ++i) {
        new QTreeWidgetItem(sListView1, {StudyList::Caption(props, i)});
        SetRowIcon(i, validity.value(i));
        sGauge1->setProgress(i + 1);
        QCoreApplication::processEvents();
        if (m_session.closing())
            return;
    }

    m_session.setLoadedRows(validity);
    if (QTreeWidgetItem* first = sListView1->topLevelItem(0))
        sListView1->setCurrentItem(first);
    const QString current = m_session.currentDictationPath();

    sGauge1->setProgress(0);
    sGauge1->setMaximum(0);
    if (QFile::exists(current)) {
        try {
            sGauge1->setMaximum(WaveDurationMs(current));
        } catch (const std::exception& error) {
            AppLog().Write(QStringLiteral("Grabadora: ") + QString::fromLocal8Bit(error.what()));
        }
        sGauge1->setProgress(sGauge1->maximum()); // the cursor stands at the end
        m_counter = sGauge1->progress() / 10;
        lblCounter->setText(FormatCounter(m_counter));
    }

    setLoadControlsEnabled(true);
    sLabel1->setText(StudyList::PatientLine(props));

    if (const auto placement = StudyList::GrownPlacement(m_savedTop, BaseHeight, sListView1->topLevelItemCount())) {
        setFixedSize(DesignWidth, placement->height);
        move(x(), placement->top);
        QCoreApplication::processEvents();
    }
    sListView1->setColumnWidth(0, sListView1->width() - 8);

    sBitBtn1->setVisible(!IsLocked());
    sBitBtn6->setVisible(sBitBtn1->isVisibleTo(sPanel2));

    if (!unreadable.isEmpty()) {
        MessageBoxes::ask(QStringLiteral("No se pudo leer el dictado guardado de:\r") + unreadable.join(u'\r') +
                              QStringLiteral("\r\rEstos estudios se muestran sin dictado; el dictado sigue "
                                             "guardado en el servidor."),
                          MessageBoxes::Ok, MessageBoxes::Ok, QStringLiteral("Atención"), MessageBoxes::Kind::Warning);
        if (m_session.closing())
            return;
    }
    // Ready: the recovery of unsent dictations runs first (the sending actions listen for it).
    m_session.loadFinished();
    // Counts and flags only: no patient data in the log.
    QStringList flags;
    for (const bool on : std::as_const(validity))
        flags << (on ? QStringLiteral("1") : QStringLiteral("0"));
    AppLog().Write(
        QStringLiteral("Grabadora: %1 estudios cargados, dictados guardados %2").arg(n).arg(flags.join(u'|')));
}

void TfRecorder::sListView1Click()
{
    if (m_session.closing())
        return;
    const QList<QTreeWidgetItem*> selected = sListView1->selectedItems();
    if (selected.isEmpty())
        return;
    if (m_session.request(DictationSession::Request::RowChange) != DictationSession::Verdict::Accepted)
        return;
    const int row = sListView1->indexOfTopLevelItem(selected.first());
    StopPlayback();
    StopTake();
    m_session.setUnified(IsUnified());
    m_session.selectRow(row);
    sGauge1->setProgress(0);
}

// ---- IRecorderView ---------------------------------------------------------------------------------------------

qint64 TfRecorder::cursorMs() const
{
    return sGauge1->progress();
}

void TfRecorder::setCursorMs(qint64 ms)
{
    sGauge1->setProgress(ms);
}

qint64 TfRecorder::lengthMs() const
{
    return sGauge1->maximum();
}

void TfRecorder::setLengthMs(qint64 ms)
{
    sGauge1->setMaximum(ms);
}

int TfRecorder::gaugeWidth() const
{
    return sGauge1->width();
}

void TfRecorder::repaintGauge(bool now)
{
    if (now)
        sGauge1->repaint();
    else
        sGauge1->update();
}

void TfRecorder::showCounter()
{
    lblCounter->setText(FormatCounter(m_counter));
}

void TfRecorder::showRecordPicture(bool shown)
{
    sBitBtn1->setIcon(shown ? (m_picturesSaved ? m_recordPicture : RecorderPictures::Record()) : QIcon());
}

void TfRecorder::showPausePicture(bool shown)
{
    m_pausePictureShown = shown;
    if (shown)
        sBitBtn3->setIcon(m_picturesSaved ? m_pausePicture : RecorderPictures::Pause());
    else
        sBitBtn3->setIcon(m_picturesSaved ? m_playPicture : RecorderPictures::Play());
}

int TfRecorder::selectedRow() const
{
    const QList<QTreeWidgetItem*> selected = sListView1->selectedItems();
    return selected.isEmpty() ? -1 : sListView1->indexOfTopLevelItem(selected.first());
}

QString TfRecorder::rowCaption(int row) const
{
    if (const QTreeWidgetItem* item = sListView1->topLevelItem(row))
        return item->text(0);
    return StudyList::Caption(m_session.props(), row);
}

QString TfRecorder::statusText() const
{
    return sLabel1->text();
}

void TfRecorder::setStatusText(const QString& text)
{
    sLabel1->setText(text);
    sLabel1->repaint();
}

bool TfRecorder::autosave() const
{
    return sCheckBox3->isChecked();
}

} // namespace tervio
