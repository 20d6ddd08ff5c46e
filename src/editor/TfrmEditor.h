#pragma once

#include "IClosableWindow.h"
#include "IWordProcessor.h"

#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

class QAction;
class QMenu;

namespace tervio {

// What an editor needs from the rest of the program.
struct EditorContext
{
    IWordProcessor* word = nullptr;
    // The program's list of windows asked before it ends; the editor adds and removes itself.
    OpenWindowList* openWindows = nullptr;
    // Brings the web application's browser window back (when the editor closes).
    std::function<void()> focusWebWindow;
    // Puts a window above the others without activating it.
    std::function<void(QWidget*)> popToTop;
};

// The report editor: one exam's report, a Word document drawn inside the window, with the
// "Archivo" menu. Opening, saving and signing reports build on the operations here.
class TfrmEditor : public QMainWindow, public IClosableWindow
{
    Q_OBJECT

public:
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
    // Whether the window may close. Before a document has been loaded and shown it always may.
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

    // The document protection password: [Documento] ClaveProteccion of editor.ini beside the program.
    static QString ProtectionPassword();

    // IClosableWindow
    bool closeQuery() override { return FormCloseQuery(); }
    void destroyNow() override;

    // Editor state.
    QStringList Props;
    QString Server;
    QString ExamId;
    QString Sid;
    QString Tabla;
    bool ProtectDocument = false;
    QString ReportFile;
    QString AudioFile;
    QString TemplateFile;
    QString Firma = QStringLiteral("0");
    QPointer<QWidget> Player;

    // Controls.
    QWidget* Panel1 = nullptr;
    QWidget* OleContainer1 = nullptr;
    QTimer Timer1;
    QMenu* Archivo = nullptr;
    QAction* mniCargarpatron1 = nullptr;
    QAction* A1 = nullptr;
    QAction* mniNuevo1 = nullptr;
    QAction* mniGuardar1 = nullptr;
    QAction* mniGuardaryCerrar1 = nullptr;
    QAction* mniImprimir1 = nullptr;
    QAction* mniPropiedades1 = nullptr;
    QAction* mniAgregarfirma1 = nullptr;
    QAction* mniCerrar1 = nullptr;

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
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildMenu();
    void layoutClient();
    void FormClose();
    void FormShow();
    void FormHide();
    void FormActivate();
    void enablePlayerTopTimer();
    void onDocumentShortcut(const QString& key);
    void onRecovered(const QString& message);
    // Runs a command; an error ends only the command and is shown in the standard error box.
    void runCommand(const std::function<void()>& command);

    EditorContext m_context;
    std::unique_ptr<IDocumentHost> m_host;
    QWidget* m_client = nullptr;
    bool m_containerAligned = false;
    bool m_closing = false;
    bool m_hosting = false; // a document is being loaded (the event loop runs meanwhile)
    bool m_wasMinimized = false;
};

} // namespace tervio
