#include "TfRecorder.h"

#include "DictationDownload.h"
#include "DictationSender.h"
#include "EventSounds.h"
#include "IAudioConverter.h"
#include "MessageBoxes.h"
#include "RecorderFiles.h"
#include "RecorderPictures.h"
#include "StudyList.h"
#include "SystemRoutines.h"
#include "TLog.h"
#include "WaveDuration.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

#include <stdexcept>

namespace tervio {

namespace {

QList<TfRecorder*> g_recorders; // every live recorder, oldest first

// A dictation may run for hours; the body goes straight to disk, so the cap only stops a runaway reply.
constexpr qint64 MaxDictationBytes = 1024LL * 1024 * 1024;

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

TfRecorder::BusyScope::BusyScope(TfRecorder& recorder) : m_recorder(recorder)
{
    ++m_recorder.m_busy;
}

TfRecorder::BusyScope::~BusyScope()
{
    m_recorder.endBusy();
}

TfRecorder::TfRecorder(RecorderHost& host, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), m_host(host)
{
    g_recorders.append(this);
    setObjectName(QStringLiteral("fRecorder"));
    IdHTTP1.setMaxBodyBytes(MaxDictationBytes);

    buildControls();
    // After the controls: the actions connect to the gauge and the timers.
    m_actions = m_host.makeActions ? m_host.makeActions(*this) : nullptr;
    if (!m_actions)
        m_actions = MakeIdleRecorderActions();

    tmrBlink.setInterval(200);
    tmr2.setInterval(10);
    Timer1.setInterval(20);
    VrTimer1.setInterval(10);
    connect(&tmr2, &QTimer::timeout, this, &TfRecorder::tmr2Timer);
    connect(&Timer1, &QTimer::timeout, this, &TfRecorder::Timer1Timer);

    // FormCreate.
    Closing = false;
    Counter = 0;
    CurrentStudyIndex = -1;
    m_props = NameValueList();
    // The boxes start unchecked: a stored "on" counts as a click and is written back at once.
    sCheckBox1->setChecked(m_options.read(RecorderOptions::Option::Events));
    sCheckBox2->setChecked(m_options.read(RecorderOptions::Option::Unified));
    sCheckBox3->setChecked(m_options.read(RecorderOptions::Option::Autosave));
    BaseHeight = 152;
    PicturesSaved = false;
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect workArea = screen ? screen->availableGeometry() : QRect(0, 0, DesignWidth, DesignHeight);
    move(workArea.x() + workArea.width() - width(), workArea.y() + workArea.height() - height());
    SavedTop = y();
    SetCurrentRecorder(this);
    raise();

    if (m_host.openWindows)
        m_host.openWindows->add(this);
}

TfRecorder::~TfRecorder()
{
    // FormDestroy.
    IdHTTP1.abortAll();
    g_recorders.removeAll(this);
    if (m_host.openWindows)
        m_host.openWindows->remove(this);
    if (CurrentRecorder() == this)
        SetCurrentRecorder(nullptr);
    // Another recorder left open becomes the one the hotkeys and the pedal drive.
    const QList<TfRecorder*> others = OpenRecorders();
    if (!others.isEmpty()) {
        TfRecorder* next = others.first();
        SetCurrentRecorder(next);
        next->activateWindow();
    }
}

QList<TfRecorder*> TfRecorder::OpenRecorders()
{
    QList<TfRecorder*> open;
    for (TfRecorder* recorder : std::as_const(g_recorders)) {
        if (!recorder->Closing)
            open.append(recorder);
    }
    return open;
}

QList<TfRecorder*> TfRecorder::AllRecorders()
{
    return g_recorders;
}

// ---- controls --------------------------------------------------------------------------------------------------

void TfRecorder::buildControls()
{
    setFixedSize(DesignWidth, DesignHeight);
    setAutoFillBackground(true);
    QPalette grey = palette();
    grey.setColor(QPalette::Window, QColor(0x80, 0x80, 0x80)); // clGray
    grey.setColor(QPalette::WindowText, Qt::white);
    setPalette(grey);

    sListView1 = new QTreeWidget(this);
    sListView1->setObjectName(QStringLiteral("sListView1"));
    sListView1->setColumnCount(1);
    sListView1->setHeaderLabels({QStringLiteral("Estudios")});
    sListView1->setHeaderHidden(true);
    sListView1->header()->setStretchLastSection(false); // the column's width is set after the load
    sListView1->setRootIsDecorated(false);
    sListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    sListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    sListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sListView1->setUniformRowHeights(true);
    sListView1->setIconSize(QSize(16, 16));
    sListView1->setFrameShape(QFrame::NoFrame);
    QFont listFont(QStringLiteral("Tahoma"));
    listFont.setPixelSize(15);
    listFont.setBold(true);
    sListView1->setFont(listFont);
    sListView1->setStyleSheet(QStringLiteral("QTreeWidget { background-color: #141414; color: #a8a8a8; }"
                                             "QTreeWidget::item { height: 25px; }"));
    sListView1->viewport()->installEventFilter(this);

    sPanel4 = new QFrame(this);
    sPanel4->setObjectName(QStringLiteral("sPanel4"));
    sPanel4->installEventFilter(this);
    sBitBtn7 = new QToolButton(sPanel4);
    sBitBtn7->setObjectName(QStringLiteral("sBitBtn7"));
    sBitBtn7->setText(QStringLiteral("X"));
    sBitBtn7->setGeometry(4, 4, 24, 24);
    connect(sBitBtn7, &QToolButton::clicked, this, &TfRecorder::sBitBtn7Click);

    sLabel1 = new QLabel(QStringLiteral("Espere..."), this);
    sLabel1->setObjectName(QStringLiteral("sLabel1"));
    sLabel1->setWordWrap(true);
    sLabel1->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    sLabel1->installEventFilter(this);

    // The hidden buttons sit on the status line and are only ever clicked by the program.
    const auto hiddenButton = [this](const QString& name, int left) {
        auto* button = new QToolButton(sLabel1);
        button->setObjectName(name);
        button->setGeometry(left, 0, 17, 17);
        button->setCursor(Qt::PointingHandCursor);
        button->hide();
        return button;
    };
    SpeedButton1 = hiddenButton(QStringLiteral("SpeedButton1"), 0);
    SpeedButton2 = hiddenButton(QStringLiteral("SpeedButton2"), 18);
    SpeedButton3 = hiddenButton(QStringLiteral("SpeedButton3"), 36);
    SpeedButton4 = hiddenButton(QStringLiteral("SpeedButton4"), 54);
    SpeedButton5 = hiddenButton(QStringLiteral("SpeedButton5"), 72);
    connect(SpeedButton1, &QToolButton::clicked, this, &TfRecorder::StartRecording);
    connect(SpeedButton2, &QToolButton::clicked, this, &TfRecorder::SpeedButton2Click);
    connect(SpeedButton3, &QToolButton::clicked, this, &TfRecorder::StepBack);
    connect(SpeedButton4, &QToolButton::clicked, this, &TfRecorder::TogglePlayback);
    connect(SpeedButton5, &QToolButton::clicked, this, &TfRecorder::StepForward);

    sPanel2 = new QFrame(this);
    sPanel2->setObjectName(QStringLiteral("sPanel2"));
    sPanel2->installEventFilter(this);

    sGauge1 = new TGauge(sPanel2);
    sGauge1->setObjectName(QStringLiteral("sGauge1"));
    sGauge1->setGeometry(4, 2, 528, 14);

    const auto pictureButton = [this](const QString& name, const QIcon& icon, const QString& hint, int left) {
        auto* button = new QToolButton(sPanel2);
        button->setObjectName(name);
        button->setIcon(icon);
        button->setIconSize(QSize(20, 20));
        button->setToolTip(hint);
        button->setGeometry(left, 20, 30, 26);
        return button;
    };
    sBitBtn1 = pictureButton(QStringLiteral("sBitBtn1"), RecorderPictures::Record(), QStringLiteral("Iniciar grabación"), 4);
    sBitBtn3 = pictureButton(QStringLiteral("sBitBtn3"), RecorderPictures::Play(), QStringLiteral("Escuchar"), 36);
    sBitBtn4 = pictureButton(QStringLiteral("sBitBtn4"), RecorderPictures::StepBack(), QStringLiteral("Retroceder"), 68);
    sBitBtn5 = pictureButton(QStringLiteral("sBitBtn5"), RecorderPictures::StepForward(), QStringLiteral("Avanzar"), 100);
    sBitBtn2 = pictureButton(QStringLiteral("sBitBtn2"), RecorderPictures::Pause(), QStringLiteral("Pausa"), 100);
    sBitBtn2->hide();
    connect(sBitBtn1, &QToolButton::clicked, this, &TfRecorder::ToggleRecording);
    connect(sBitBtn3, &QToolButton::clicked, this, &TfRecorder::TogglePlayback);
    connect(sBitBtn4, &QToolButton::clicked, this, &TfRecorder::StepBack);
    connect(sBitBtn5, &QToolButton::clicked, this, &TfRecorder::StepForward);
    connect(sBitBtn2, &QToolButton::clicked, this, &TfRecorder::PausePlayback);

    lblCounter = new QLabel(QStringLiteral("00:00:000"), sPanel2);
    lblCounter->setObjectName(QStringLiteral("lblCounter"));
    lblCounter->setAlignment(Qt::AlignCenter);
    QFont counterFont(QStringLiteral("Tahoma"));
    counterFont.setPixelSize(15);
    lblCounter->setFont(counterFont);
    lblCounter->setStyleSheet(QStringLiteral("color: yellow;"));
    lblCounter->setGeometry(4, 48, 126, 18);

    const auto checkBox = [this](const QString& name, const QString& caption, int left, int top, int width) {
        auto* box = new QCheckBox(caption, sPanel2);
        box->setObjectName(name);
        box->setGeometry(left, top, width, 20);
        return box;
    };
    sCheckBox1 = checkBox(QStringLiteral("sCheckBox1"), QStringLiteral("Sonido de eventos"), 140, 22, 150);
    sCheckBox2 = checkBox(QStringLiteral("sCheckBox2"), QStringLiteral("Dictado unificado"), 140, 44, 150);
    sCheckBox3 = checkBox(QStringLiteral("sCheckBox3"), QStringLiteral("Autoguardar"), 296, 22, 120);
    // toggled also fires when the program sets a box: that is the write-back of a stored "on".
    connect(sCheckBox1, &QCheckBox::toggled, this,
            [this](bool on) { sCheckBoxClick(RecorderOptions::Option::Events, on); });
    connect(sCheckBox2, &QCheckBox::toggled, this,
            [this](bool on) { sCheckBoxClick(RecorderOptions::Option::Unified, on); });
    connect(sCheckBox3, &QCheckBox::toggled, this,
            [this](bool on) { sCheckBoxClick(RecorderOptions::Option::Autosave, on); });

    sBitBtn6 = new QPushButton(QStringLiteral("Guardar"), sPanel2);
    sBitBtn6->setObjectName(QStringLiteral("sBitBtn6"));
    sBitBtn6->setToolTip(QStringLiteral("Guardar y enviar"));
    sBitBtn6->setGeometry(440, 20, 92, 44);
    connect(sBitBtn6, &QPushButton::clicked, this, &TfRecorder::SaveButtonClick);

    DictationIcon = RecorderPictures::Dictation();
    QPixmap blank(16, 16);
    blank.fill(Qt::transparent);
    m_noIcon = QIcon(blank);
    layoutControls();
}

void TfRecorder::layoutControls()
{
    // The list takes whatever the window grows by; the status line and the bottom panel keep their size.
    const int h = height();
    sListView1->setGeometry(4, 4, 496, qMax(20, h - 108));
    sPanel4->setGeometry(504, 0, 32, 32);
    sLabel1->setGeometry(4, h - 102, 528, 32);
    sPanel2->setGeometry(0, h - 68, DesignWidth, 68);
}

void TfRecorder::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutControls();
}

bool TfRecorder::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress && (watched == sLabel1 || watched == sPanel2 || watched == sPanel4)) {
        // The window has no caption: it is dragged by its status line and panels.
        if (QWindow* window = windowHandle())
            window->startSystemMove();
        return true;
    }
    if (event->type() == QEvent::MouseButtonRelease && watched == sListView1->viewport()) {
        // After the view's own press handling, so the selection is the clicked row (or none).
        QMetaObject::invokeMethod(this, &TfRecorder::sListView1Click, Qt::QueuedConnection);
        return false;
    }
    return QWidget::eventFilter(watched, event);
}

// ---- life cycle ------------------------------------------------------------------------------------------------

void TfRecorder::setSessionProperties(const QString& text)
{
    m_props = NameValueList::fromText(text);
}

QString TfRecorder::TempDir() const
{
    if (m_host.tempDir && !m_host.tempDir->isEmpty())
        return *m_host.tempDir;
    if (m_ownTempDir.isEmpty())
        const_cast<TfRecorder*>(this)->m_ownTempDir = GetTempDirectory();
    return m_ownTempDir;
}

QWidget* TfRecorder::CurrentRecorder() const
{
    return m_host.currentRecorder ? m_host.currentRecorder->data() : m_ownCurrentRecorder.data();
}

void TfRecorder::SetCurrentRecorder(QWidget* recorder)
{
    if (m_host.currentRecorder)
        *m_host.currentRecorder = recorder;
    else
        m_ownCurrentRecorder = recorder;
}

void TfRecorder::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TfRecorder::FormShow()
{
    tmr2.start();
}

void TfRecorder::tmr2Timer()
{
    tmr2.stop();
    if (m_firstShowDone)
        return;
    m_firstShowDone = true;
    sLabel1->setText(QStringLiteral("Cargando grabaciones..."));
    QDir::setCurrent(ProgramFolder());
    RecordPicture = sBitBtn1->icon();
    PlayPicture = sBitBtn3->icon();
    PausePicture = sBitBtn2->icon();
    PicturesSaved = true;
}

void TfRecorder::Timer1Timer()
{
    Timer1.stop();
    raise(); // topmost again, without taking the focus
}

bool TfRecorder::event(QEvent* event)
{
    if (event->type() == QEvent::WindowActivate)
        FormActivate();
    return QWidget::event(event);
}

void TfRecorder::FormActivate()
{
    if (Closing)
        return;
    SetCurrentRecorder(this);
    raise();
}

void TfRecorder::sBitBtn7Click()
{
    close();
}

void TfRecorder::closeEvent(QCloseEvent* event)
{
    if (Closing) {
        event->accept();
        return;
    }
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
    requestRelease();
}

bool TfRecorder::FormCloseQuery()
{
    if (!ChangedFlags.contains(true))
        return true;
    return m_actions->CloseQueryWithUnsent();
}

void TfRecorder::FormClose()
{
    if (Closing)
        return;
    Closing = true;
    if (m_host.focusWebWindow)
        m_host.focusWebWindow();
    hide();
    tmrBlink.stop();
    // A load still running stops here: its transfer and conversion end without leaving files behind.
    IdHTTP1.abortAll();
    if (m_converting && m_host.mp3ToWav)
        m_host.mp3ToWav->cancel();
    try {
        m_actions->StopPlayback();
        m_actions->StopTake();
        m_actions->ReleaseDevices();
    } catch (const std::exception& error) {
        // The window closes whatever the devices say; the reason is kept.
        AppLog().Write(QStringLiteral("Grabadora: al cerrar: ") + QString::fromLocal8Bit(error.what()));
    }
    PicturesSaved = false;
    // Every study's file, also when "Dictado unificado" was switched on after some were made.
    for (int i = 0; i < StudyCount(); ++i)
        QFile::remove(DictationFileOf(StudyList::StudyId(m_props, i)));
    if (CurrentRecorder() == this || CurrentRecorder() == nullptr)
        SetCurrentRecorder(nullptr);
    if (m_host.openWindows)
        m_host.openWindows->remove(this);
}

bool TfRecorder::closeQuery()
{
    return Closing || FormCloseQuery();
}

void TfRecorder::destroyNow()
{
    FormClose();
    requestRelease();
}

void TfRecorder::requestRelease()
{
    if (m_busy > 0) {
        m_releasePending = true; // the code running on the window's behalf lets go first
        return;
    }
    deleteLater();
}

void TfRecorder::endBusy()
{
    if (--m_busy == 0 && m_releasePending) {
        m_releasePending = false;
        deleteLater();
    }
}

// ---- studies ---------------------------------------------------------------------------------------------------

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

// ---- options and sounds ----------------------------------------------------------------------------------------

void TfRecorder::sCheckBoxClick(RecorderOptions::Option option, bool on)
{
    m_options.write(option, on);
}

void TfRecorder::PlayEventSound(const QString& name)
{
    if (!sCheckBox1->isChecked())
        return;
    EventSounds::Play(m_host.eventSounds, name);
}

// ---- actions ---------------------------------------------------------------------------------------------------

void TfRecorder::ToggleRecording()
{
    if (!m_locked)
        m_actions->ToggleRecording();
}

void TfRecorder::StartRecording()
{
    if (!m_locked)
        m_actions->StartRecording();
}

void TfRecorder::StopTake()
{
    m_actions->StopTake();
}

void TfRecorder::TogglePlayback()
{
    m_actions->TogglePlayback();
}

void TfRecorder::PausePlayback()
{
    m_actions->PausePlayback();
}

void TfRecorder::StopPlayback()
{
    m_actions->StopPlayback();
}

void TfRecorder::StepBack()
{
    m_actions->StepBack();
}

void TfRecorder::StepForward()
{
    m_actions->StepForward();
}

void TfRecorder::SaveButtonClick()
{
    if (!m_locked)
        m_actions->SaveButtonClick();
}

bool TfRecorder::SaveAndSend(bool keepOpen)
{
    return SaveAndSendDictations(*this, keepOpen);
}

void TfRecorder::SpeedButton2Click()
{
    if (m_actions->TakeRunning())
        m_actions->StopTake();
    if (m_actions->PlayerActive())
        m_actions->SetPaused(true);
}

} // namespace tervio
