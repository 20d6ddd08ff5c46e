#include "TfrmEditor.h"

#include "FileDialogs.h"
#include "HttpClient.h"
#include "IDictationPlayerFactory.h"
#include "IniFile.h"
#include "MessageBoxes.h"
#include "ReportCommands.h"
#include "ReportUpload.h"
#include "SystemRoutines.h"
#include "TLog.h"
#include "TfrmSigns.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QScopeGuard>

namespace tervio {

namespace {

const QString kDefaultProtectionPassword = QStringLiteral("Quilm");

// Menu shortcuts typed while the document has the keyboard: the office hands them to the window.
const QString kAltP = QStringLiteral("Alt+P");

QList<TfrmEditor*>& allEditors()
{
    static QList<TfrmEditor*> editors;
    return editors;
}

} // namespace

QList<TfrmEditor*> TfrmEditor::OpenEditors()
{
    QList<TfrmEditor*> open;
    for (TfrmEditor* editor : allEditors()) {
        if (editor->IsOpen())
            open.append(editor);
    }
    return open;
}

TfrmEditor::TfrmEditor(const EditorContext& context, QWidget* parent) : QMainWindow(parent), m_context(context)
{
    Q_ASSERT(m_context.word);
    // Always on top, with a taskbar entry of its own (a top-level window with no owner).
    setWindowFlags(Qt::Window | Qt::WindowStaysOnTopHint);
    setWindowTitle(QStringLiteral("Editor"));

    m_client = new QWidget(this);
    m_client->installEventFilter(this);
    setCentralWidget(m_client);

    // The grey curtain shown while a document loads (the application workspace colour).
    m_Panel1 = new QWidget(m_client);
    m_Panel1->setObjectName(QStringLiteral("Panel1"));
    m_Panel1->setAutoFillBackground(true);
    QPalette curtain = m_Panel1->palette();
    curtain.setColor(QPalette::Window, QColor(0xAB, 0xAB, 0xAB));
    m_Panel1->setPalette(curtain);

    m_host = m_context.word->createHost(m_client);
    m_OleContainer1 = m_host->widget();
    m_OleContainer1->setObjectName(QStringLiteral("OleContainer1"));
    m_OleContainer1->hide();
    m_host->setRecoveryNotice([this](const QString& message) { onRecovered(message); });

    m_timer1.setInterval(200);
    m_timer1.setSingleShot(true);
    connect(&m_timer1, &QTimer::timeout, this, [this] { runCommand([this] { Timer1Timer(); }); });

    buildMenu();
    EnableDocumentMenus(false);
    m_host->setWindowShortcuts({m_mniGuardar1->shortcut().toString(), m_mniGuardaryCerrar1->shortcut().toString(),
                                m_mniPropiedades1->shortcut().toString(), m_mniAgregarfirma1->shortcut().toString(),
                                kAltP},
                               [this](const QString& key) { onDocumentShortcut(key); });

    // Key preview: the window sees key presses before its controls.
    qApp->installEventFilter(this);
    layoutClient();
    m_context.program.openWindows().add(this);
    allEditors().append(this);
}

TfrmEditor::~TfrmEditor()
{
    allEditors().removeAll(this);
    qApp->removeEventFilter(this);
    m_context.program.openWindows().remove(this);
    // FormDestroy: the player, the properties and the downloaded copies go with the window.
    delete m_player.data();
    m_session.removeDownloadedCopy();
    const QString audioFile = m_session.audioFile();
    if (!audioFile.isEmpty() && QFile::exists(audioFile))
        QFile::remove(audioFile);
    m_host.reset();
}

void TfrmEditor::buildMenu()
{
    QMenuBar* mm1 = menuBar();
    mm1->setObjectName(QStringLiteral("mm1"));
    m_Archivo = mm1->addMenu(QStringLiteral("Archivo"));
    m_Archivo->setObjectName(QStringLiteral("Archivo"));

    const auto item = [this](QAction*& action, const char* name, const QString& caption, const QString& shortcut,
                             void (TfrmEditor::*handler)()) {
        action = m_Archivo->addAction(caption);
        action->setObjectName(QString::fromLatin1(name));
        if (!shortcut.isEmpty())
            action->setShortcut(QKeySequence(shortcut));
        connect(action, &QAction::triggered, this,
                [this, handler] { runCommand([this, handler] { (this->*handler)(); }); });
    };
    const auto separator = [this](const char* name) {
        m_Archivo->addSeparator()->setObjectName(QString::fromLatin1(name));
    };

    item(m_mniCargarpatron1, "mniCargarpatron1", QStringLiteral("Usar patrón personalizado..."), {},
         &TfrmEditor::mniCargarpatron1Click);
    item(m_A1, "A1", QStringLiteral("Insertar contenido de otro archivo..."), {}, &TfrmEditor::A1Click);
    separator("N1");
    item(m_mniNuevo1, "mniNuevo1", QStringLiteral("Poner informe en blanco"), {}, &TfrmEditor::mniNuevo1Click);
    separator("mniN3");
    item(m_mniGuardar1, "mniGuardar1", QStringLiteral("Guardar"), QStringLiteral("Ctrl+G"),
         &TfrmEditor::mniGuardar1Click);
    item(m_mniGuardaryCerrar1, "mniGuardaryCerrar1", QStringLiteral("Guardar y Cerrar"), QStringLiteral("Ctrl+Alt+S"),
         &TfrmEditor::mniGuardaryCerrar1Click);
    separator("N2");
    item(m_mniImprimir1, "mniImprimir1", QStringLiteral("Guardar e Imprimir"), {}, &TfrmEditor::mniImprimir1Click);
    separator("mniN4");
    item(m_mniPropiedades1, "mniPropiedades1", QStringLiteral("Propiedades..."), QStringLiteral("Ctrl+O"),
         &TfrmEditor::mniPropiedades1Click);
    separator("mniN1");
    item(m_mniAgregarfirma1, "mniAgregarfirma1", QStringLiteral("Agregar firma"), QStringLiteral("Ctrl+Alt+F"),
         &TfrmEditor::mniAgregarfirma1Click);
    separator("mniN2");
    item(m_mniCerrar1, "mniCerrar1", QStringLiteral("Cerrar"), {}, &TfrmEditor::mniCerrar1Click);
}

void TfrmEditor::runCommand(const std::function<void()>& command)
{
    try {
        command();
    } catch (const WordError& e) {
        MessageBoxes::showError(e.message());
    } catch (const std::exception& e) {
        MessageBoxes::showError(QString::fromLocal8Bit(e.what()));
    }
}

// ---- layout ----

void TfrmEditor::layoutClient()
{
    const QRect client = m_client->rect();
    m_Panel1->setGeometry(client);
    // Until a document is loaded the container sits hidden in the corner, 10 x 10.
    m_OleContainer1->setGeometry(m_containerAligned ? client : QRect(0, 0, 10, 10));
}

bool TfrmEditor::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_client && event->type() == QEvent::Resize) {
        layoutClient();
        return false;
    }
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget->window() == this) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (FormKeyDown(key->key(), key->modifiers())) {
                event->accept();
                return true;
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---- operations ----

void TfrmEditor::FitWindow()
{
    if (isMaximized()) {
        setWindowState(windowState() & ~Qt::WindowMaximized);
        setGeometry(ScreenPlacement::PrimaryWorkArea());
    }
    resize(width() + 1, height());
    resize(width() - 1, height());
}

void TfrmEditor::PlaceOnPrimaryScreen()
{
    setWindowState(windowState() & ~Qt::WindowMaximized);
    const QRect area =
        ScreenPlacement::FillWorkArea(ScreenPlacement::PrimaryWorkArea(), ScreenPlacement::PrimaryScreen());
    // The area holds the whole window, the frame the window manager draws included (its border would
    // otherwise reach into the next monitor); the frame is known once the window is shown and framed.
    const QSize frame = frameGeometry().size() - size();
    m_fitFrameOnceKnown = frame.isNull();
    move(area.topLeft());
    resize(area.size() - frame);
}

void TfrmEditor::EnableDocumentMenus(bool value)
{
    for (QAction* action : {m_mniGuardar1, m_mniGuardaryCerrar1, m_mniAgregarfirma1, m_mniPropiedades1, m_mniImprimir1,
                            m_mniCargarpatron1, m_mniNuevo1})
        action->setEnabled(value);
}

void TfrmEditor::Timer1Timer()
{
    m_timer1.stop();
    m_context.program.popToTop(this);
    raise();
    activateWindow();
    setFocus();
    IWordDocument* document = m_host->document();
    if (!document)
        throw WordError(QStringLiteral("No hay un documento abierto."));
    m_OleContainer1->setFocus();
    // Last, so the office keeps the keyboard.
    document->activate();
    document->Application().Selection().EndOf(wdStory, wdMove);
    // From here on typed keys land at the end of the document: a line to tell keys lost before it.
    AppLog().Write(QStringLiteral("Editor: el documento tiene el teclado"));
}

bool TfrmEditor::WMSysCommand(int command)
{
    switch (command) {
    case SC_MINIMIZE:
        m_wasMinimized = true;
        setWindowState(windowState() | Qt::WindowMinimized);
        if (m_player)
            m_player->hide();
        return true;
    case SC_RESTORE:
        if (m_player)
            m_player->show();
        return false;
    default:
        return false;
    }
}

bool TfrmEditor::FormKeyDown(int key, Qt::KeyboardModifiers modifiers)
{
    return key == Qt::Key_P && (modifiers & Qt::AltModifier);
}

void TfrmEditor::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        // Minimise and restore from the window manager take the same path as the system commands.
        const bool minimized = isMinimized();
        if (minimized && !m_wasMinimized)
            WMSysCommand(SC_MINIMIZE);
        else if (!minimized && m_wasMinimized) {
            m_wasMinimized = false;
            WMSysCommand(SC_RESTORE);
        }
    } else if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        FormActivate();
    }
}

void TfrmEditor::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    FormShow();
}

void TfrmEditor::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    if (m_fitFrameOnceKnown && isVisible() && frameGeometry().size() != size())
        PlaceOnPrimaryScreen();
}

void TfrmEditor::hideEvent(QHideEvent* event)
{
    QMainWindow::hideEvent(event);
    FormHide();
}

void TfrmEditor::FormShow()
{
    if (!m_player)
        return;
    m_player->show();
    enablePlayerTopTimer();
}

void TfrmEditor::FormHide()
{
    if (m_player)
        m_player->hide();
}

void TfrmEditor::FormActivate()
{
    if (m_player)
        enablePlayerTopTimer();
}

void TfrmEditor::enablePlayerTopTimer()
{
    // The player keeps itself above the editor with a timer of its own.
    if (auto* player = dynamic_cast<IDictationPlayer*>(m_player.data()))
        player->EnableTopTimer();
}

void TfrmEditor::GiveKeyboardToDocument()
{
    activateWindow();
    m_OleContainer1->setFocus();
    try {
        if (IWordDocument* document = Document())
            document->activate();
    } catch (const WordError& error) {
        AppLog().Write(QStringLiteral("Reproductor de dictado: el documento no tomó el teclado: ") + error.message());
    }
}

void TfrmEditor::ShowCurtain()
{
    m_Panel1->show();
    m_Panel1->raise();
    m_OleContainer1->hide();
    QCoreApplication::processEvents();
}

void TfrmEditor::HideCurtain()
{
    m_containerAligned = m_host->IsLoaded();
    layoutClient();
    if (m_containerAligned) {
        m_OleContainer1->show();
        m_Panel1->hide();
    }
}

void TfrmEditor::HostDocument(const QString& fileName)
{
    const EditorSession::Busy loading(m_session, EditorSession::State::Loading);
    m_session.setStoredReport({});
    ShowCurtain();
    try {
        m_host->LoadFromFile(fileName);
    } catch (...) {
        HideCurtain();
        throw;
    }
    HideCurtain();
    FitWindow();
}

IWordDocument* TfrmEditor::Document() const
{
    return m_host->document();
}

void TfrmEditor::ProtectHostedDocument()
{
    IWordDocument* document = m_host->document();
    if (!document)
        throw WordError(QStringLiteral("No hay un documento abierto."));
    // The protection changes the file but not the saved flag.
    m_session.setStoredReport({});
    document->Protect(wdAllowOnlyComments, ProtectionPassword());
}

QString TfrmEditor::ProtectionPassword()
{
    return IniFile(ProgramFolder() + QStringLiteral("editor.ini"))
        .readString(QStringLiteral("Documento"), QStringLiteral("ClaveProteccion"), kDefaultProtectionPassword);
}

QString TfrmEditor::dlgOpen1Execute()
{
    FileDialogs::OpenRequest request;
    request.nameFilters = {QStringLiteral("Archivo docx (*.docx)"), QStringLiteral("Archivo doc (*.doc)")};
    request.defaultSuffix = QStringLiteral("docx");
    return FileDialogs::getOpenFileName(this, request);
}

void TfrmEditor::onDocumentShortcut(const QString& key)
{
    if (key == kAltP)
        return;
    for (QAction* action : {m_mniGuardar1, m_mniGuardaryCerrar1, m_mniPropiedades1, m_mniAgregarfirma1}) {
        if (action->shortcut().toString() == key && action->isEnabled()) {
            action->trigger();
            return;
        }
    }
}

void TfrmEditor::onRecovered(const QString& message)
{
    m_containerAligned = m_host->IsLoaded();
    layoutClient();
    MessageBoxes::ask(message, MessageBoxes::Ok, MessageBoxes::Ok, QStringLiteral("Procesador de textos"),
                      MessageBoxes::Kind::Warning);
}

// ---- closing ----

bool TfrmEditor::NeedsSaving()
{
    IWordDocument* document = m_host->document();
    if (!document)
        return false;
    try {
        return m_session.needsSaving(document->Saved());
    } catch (const WordError&) {
        return false; // no document loaded and shown yet
    }
}

bool TfrmEditor::FormCloseQuery()
{
    // The upload under way decides what is saved, a signing under way finishes first (the session refuses the
    // program's close meanwhile; an opening or a load defers it); a question already on screen answers for
    // this close.
    if (m_session.verdict(EditorSession::Request::ProgramClose) == EditorSession::Verdict::Refused || m_askingToClose)
        return false;
    if (!NeedsSaving())
        return true;

    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
    m_askingToClose = true;
    const auto asked = qScopeGuard([this] { m_askingToClose = false; });
    const MessageBoxes::Button answer = MessageBoxes::ask(
        QStringLiteral("¿Desea guardar el documento \r\n") + windowTitle() + QStringLiteral("\r\n antes de cerrar?"),
        MessageBoxes::Yes | MessageBoxes::No | MessageBoxes::Cancel, MessageBoxes::Yes,
        QStringLiteral("Archivo no guardado"), MessageBoxes::Kind::Question);
    switch (answer) {
    case MessageBoxes::No:
        return true;
    case MessageBoxes::Yes: {
        bool uploaded = false;
        // A failed save keeps the window open; its error is shown like any command's.
        runCommand([this, &uploaded] { uploaded = uploadReport(); });
        return uploaded;
    }
    default:
        return false;
    }
}

void TfrmEditor::closeEvent(QCloseEvent* event)
{
    if (m_session.closing()) {
        event->accept();
        return;
    }
    // Closing while the office loads into this window, or while the exam is being opened, would pull the
    // window away under that work; the user can close once the document is shown.
    if (m_session.request(EditorSession::Request::Close) != EditorSession::Verdict::Accepted || !FormCloseQuery()) {
        event->ignore();
        return;
    }
    event->accept();
    FormClose();
}

void TfrmEditor::FormClose()
{
    m_session.beginClosing();
    // A pending activation must not reach the document closed below (messages are processed meanwhile).
    m_timer1.stop();
    m_context.program.focusWebWindow();
    hide();
    m_host->Close();
    QCoreApplication::processEvents();
    const QString templateFile = m_session.templateFile();
    if (!templateFile.isEmpty() && QFile::exists(templateFile))
        QFile::remove(templateFile);
    deleteLater();
}

void TfrmEditor::closeNow()
{
    if (m_session.closing() || !FormCloseQuery())
        return;
    FormClose();
}

void TfrmEditor::destroyNow()
{
    // A close under way runs the event loop while the office lets go of the document (the program's end may
    // come in then) and deletes the window itself once it is done.
    if (m_session.closing())
        return;
    if (m_session.request(EditorSession::Request::ProgramClose) == EditorSession::Verdict::Deferred) {
        hide();
        if (!m_session.busyWith(EditorSession::State::Opening))
            deleteLater(); // once the load in progress has returned; an opening destroys it when done
        return;
    }
    delete this;
}

void TfrmEditor::mniCerrar1Click()
{
    close();
}

// ---- saving ----

bool TfrmEditor::accepts(EditorSession::Request request)
{
    return m_session.request(request) == EditorSession::Verdict::Accepted;
}

bool TfrmEditor::uploadReport()
{
    return ReportUpload::UploadReport(m_session, *this);
}

void TfrmEditor::mniGuardar1Click()
{
    uploadReport();
}

void TfrmEditor::mniGuardaryCerrar1Click()
{
    if (!accepts(EditorSession::Request::SaveAndClose))
        return;
    const QPointer<TfrmEditor> alive(this);
    if (uploadReport() && alive)
        close();
}

void TfrmEditor::mniImprimir1Click()
{
    ReportCommands::SaveAndPrint(m_session, *this);
}

} // namespace tervio
