#pragma once

#include "EditorContext.h"
#include "EditorSession.h"
#include "IClosableWindow.h"
#include "IEditorView.h"
#include "IWordProcessor.h"
#include "ScreenPlacement.h"

#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>

class QAction;
class QMenu;

namespace tervio {

class TfrmSigns;
namespace test {
struct EditorWindowAccess;
}

// The report editor: one exam's report, a Word document drawn inside the window, with the
// "Archivo" menu. The report's state lives in its EditorSession, which every command asks first; saving,
// printing, inserting and signing are ReportUpload's and ReportCommands' functions over the session and
// this window as their view.
class TfrmEditor : public QMainWindow, public IClosableWindow, public PlacedWindow, public IEditorView
{
    Q_OBJECT

public:
    // How opening an exam ended.
    enum class OpenOutcome
    {
        ReportLoaded, // the stored report was opened (or its opening fell back to the template)
        NoReport,     // the exam has no usable stored report
        Cancelled,    // a download was cancelled or failed: the editor has closed itself
    };

    // Window system commands of the minimise/restore handling.
    static constexpr int SC_MINIMIZE = 0xF020;
    static constexpr int SC_RESTORE = 0xF120;

    explicit TfrmEditor(const EditorContext& context, QWidget* parent = nullptr);
    ~TfrmEditor() override; // FormDestroy

    // Restores a maximised window to a normal one filling the first monitor's work area, then nudges
    // the width so the hosted document lays itself out again.
    void FitWindow();
    // Enables or disables the document commands together.
    void EnableDocumentMenus(bool value);
    // The one-shot activation: the editor to the front, the document focused, the insertion point at
    // the end of the document.
    void Timer1Timer();
    // True when the command was handled completely (the default handling must not run).
    bool WMSysCommand(int command);
    // True when the key is swallowed: Alt+P never reaches the document.
    bool FormKeyDown(int key, Qt::KeyboardModifiers modifiers);
    // Whether the window may close. Before a document has been loaded and shown it always may; an unsaved
    // report is offered for saving first (Yes uploads it, and the window closes only when that worked).
    bool FormCloseQuery();

    // The container: replaces the hosted document by the one in `fileName` (.docx or .doc), shown
    // and editable, and aligns it to the whole window. The grey curtain covers the window meanwhile.
    void HostDocument(const QString& fileName);
    // The hosted document; null while only the placeholder is hosted.
    IWordDocument* Document() const;
    IDocumentHost& Host() const { return *m_host; }
    // Protect(comments only, protection password) on the hosted document.
    void ProtectHostedDocument();
    // The file-open dialog of "Usar patrón personalizado..." and "Insertar contenido de otro
    // archivo..."; empty when cancelled.
    QString dlgOpen1Execute();

    // The opened report: the exam's values, the report's files, the signature, what the window is busy with.
    EditorSession& Session() { return m_session; }
    const EditorSession& Session() const { return m_session; }

    // IEditorView
    IWordDocument* document() const override { return Document(); }
    QString workFolder() const override { return tempDir(); }
    QString chooseDocumentFile() override { return dlgOpen1Execute(); }
    WaitSplash waitSplash() const override { return {m_context.showWaiting, m_context.closeWaiting}; }

    // Opening an exam (from the agent): takes the exam's values (name=value lines in the server's order),
    // sets the caption, downloads and opens the stored report, downloads the dictation and opens its player.
    OpenOutcome OpenExam(const QStringList& fields);
    // One download of the exam's report (kind "RTF") or dictation ("SND") into the temporary folder: the
    // local file, empty when nothing came, or "EXIT" when the download was cancelled or failed (the
    // editor has then been closed).
    QString DownloadExamFile(const QString& server, const QString& table, const QString& extension, const QString& kind,
                             const QString& identifier);

    // Documents and templates. OpenDocument: true when the file was loaded; when the office could not
    // open it, the template is shown instead, the document commands are disabled and the answer is false.
    bool OpenDocument(const QString& fileName, bool replaceFields);
    void LoadDocument(const QString& fileName, bool replaceFields);
    // The server's template, or the blank document when there is none; `ask` asks before a report or
    // unsaved text is replaced.
    void LoadTemplate(bool ask);
    // The server's template in the work folder; empty when the request failed or the reply is no document.
    QString DownloadTemplate();
    void LoadCustomTemplate();

    // Fills every placeholder "[NAME]" with the value of the property NAME, then marks the document changed
    // and lists in MissingFields the placeholders no property filled.
    void ReplaceFields();
    void ReplaceField(const QString& searchText, const QString& value);

    // The grey curtain over the document while it is loaded or filled.
    void ShowCurtain();
    void HideCurtain();

    // The server does not hold the report as it stands: closing would ask whether to save it.
    bool NeedsSaving();
    // False once the window has been closed (it is on its way out).
    bool IsOpen() const { return !m_session.closing() && !m_session.destroyRequested(); }
    // The editors of the program that are open, in the order they were created.
    static QList<TfrmEditor*> OpenEditors();

    // The document protection password: [Documento] ClaveProteccion of editor.ini beside the program.
    static QString ProtectionPassword();

    // IClosableWindow
    bool closeQuery() override { return FormCloseQuery(); }
    void destroyNow() override;

    // At the top left of the primary monitor's work area, filling it (also after the monitors changed).
    void PlaceOnPrimaryScreen() override;

    // The exam's dictation player beside the window (hidden and shown with it, deleted with it).
    QWidget* Player() const { return m_player.data(); }
    void SetPlayer(QWidget* player) { m_player = player; }
    // The keyboard back to the document (the player's controls end with it).
    void GiveKeyboardToDocument();
    // The window back to the front: the activation runs again shortly.
    void Reactivate() { m_timer1.start(); }

    // Controls.
    QTimer& Timer1() { return m_timer1; }
    QMenu* Archivo() const { return m_Archivo; }
    QAction* mniCargarpatron1() const { return m_mniCargarpatron1; }
    QAction* A1() const { return m_A1; }
    QAction* mniNuevo1() const { return m_mniNuevo1; }
    QAction* mniGuardar1() const { return m_mniGuardar1; }
    QAction* mniGuardaryCerrar1() const { return m_mniGuardaryCerrar1; }
    QAction* mniImprimir1() const { return m_mniImprimir1; }
    QAction* mniPropiedades1() const { return m_mniPropiedades1; }
    QAction* mniAgregarfirma1() const { return m_mniAgregarfirma1; }
    QAction* mniCerrar1() const { return m_mniCerrar1; }

public slots:
    void mniCargarpatron1Click();
    void A1Click();
    void mniNuevo1Click();
    void mniGuardar1Click();
    void mniGuardaryCerrar1Click();
    void mniImprimir1Click();
    void mniPropiedades1Click();
    void mniAgregarfirma1Click();
    void mniCerrar1Click();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The tests look at the curtain and the document's container.
    friend struct test::EditorWindowAccess;

    // Closes the window now (close query, then FormClose), also in the middle of an opening.
    void closeNow();
    // The document's saved flag; true when there is no document (nothing to lose).
    bool documentSaved();
    QString tempDir() const;
    void buildMenu();
    void layoutClient();
    void FormClose();
    void FormShow();
    void FormHide();
    void FormActivate();
    void enablePlayerTopTimer();
    void onDocumentShortcut(const QString& key);
    void onRecovered(const QString& message);
    bool uploadReport();
    // Runs a command; an error ends only the command and is shown in the standard error box.
    void runCommand(const std::function<void()>& command);
    // The program's signatures window (or the editor's own when the program has none).
    TfrmSigns& Signs();
    // The session accepts the user's command.
    bool accepts(EditorSession::Request request);

    EditorContext m_context;
    EditorSession m_session;
    QPointer<QWidget> m_player;
    QWidget* m_Panel1 = nullptr;        // the curtain over the client area while the document loads
    QWidget* m_OleContainer1 = nullptr; // where the office draws the document
    QTimer m_timer1;
    QMenu* m_Archivo = nullptr;
    QAction* m_mniCargarpatron1 = nullptr;
    QAction* m_A1 = nullptr;
    QAction* m_mniNuevo1 = nullptr;
    QAction* m_mniGuardar1 = nullptr;
    QAction* m_mniGuardaryCerrar1 = nullptr;
    QAction* m_mniImprimir1 = nullptr;
    QAction* m_mniPropiedades1 = nullptr;
    QAction* m_mniAgregarfirma1 = nullptr;
    QAction* m_mniCerrar1 = nullptr;
    std::unique_ptr<IDocumentHost> m_host;
    QWidget* m_client = nullptr;
    bool m_containerAligned = false;
    bool m_fitFrameOnceKnown = false; // placed before the window manager framed the window
    bool m_wasMinimized = false;
    bool m_askingToClose = false;
    std::unique_ptr<HttpClient> m_ownClient; // the template request's client when the program has none
    std::unique_ptr<TfrmSigns> m_ownSigns;   // the signatures window when the program has none
};

} // namespace tervio
