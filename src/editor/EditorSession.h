#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

namespace tervio {

// One opened report without its window: the exam's values as the server sent them, the report's files and
// whether the server holds it, the signature placed, and what the editor is busy with. Every user action
// asks request() first; it is accepted, deferred (carried out once the work under way is done) or refused.
class EditorSession : public QObject
{
    Q_OBJECT

public:
    enum class State
    {
        Opening,   // the exam's report and dictation are being fetched and shown
        Ready,     // nothing running
        Loading,   // a document is being loaded into the window (the event loop runs meanwhile)
        Uploading, // the report is on its way to the server
        Signing,   // a signature is being chosen and placed
        Closing,   // the window has closed: nothing more happens
    };
    Q_ENUM(State)

    enum class Request
    {
        Save,
        SaveAndClose,
        Print,
        Sign,
        Insert,
        BlankReport,
        CustomTemplate,
        Properties,
        Close,        // the user closes the window
        ProgramClose, // the program's closing walk asks the window to go
    };
    Q_ENUM(Request)

    enum class Verdict
    {
        Accepted,
        Deferred, // done once the work under way ends (destroyRequested)
        Refused,
    };
    Q_ENUM(Verdict)

    explicit EditorSession(QObject* parent = nullptr);

    // ---- the exam's values ----
    // name=value lines in the server's order. Nothing reorders them: uploads send them in this order.
    void setFields(const QStringList& lines) { m_fields = lines; }
    const QStringList& fields() const { return m_fields; }
    QString field(const QString& name) const;
    // The first line of that name (letter case ignored) gets the value, or a line is added at the end; an
    // empty value removes the line.
    void setField(const QString& name, const QString& value);
    // The fields sorted by name, letter case ignored, for showing them.
    QStringList sortedFields() const;
    // The exam's identity, table and protection taken from the fields.
    void readExam();
    QString server() const { return m_server; }
    void setServer(const QString& server) { m_server = server; }
    QString examId() const { return m_examId; }
    void setExamId(const QString& examId) { m_examId = examId; }
    QString sid() const { return m_sid; }
    void setSid(const QString& sid) { m_sid = sid; }
    // "tabla", D_EXAMENES when the server sent none.
    QString table() const { return m_table; }
    // The report is shown protected (comments only) and its commands stay off.
    bool protect() const { return m_protect; }
    void setProtect(bool protect) { m_protect = protect; }
    // The placeholders left in the document after the last replacement that no field names.
    const QStringList& missingFields() const { return m_missingFields; }
    void setMissingFields(const QStringList& missing) { m_missingFields = missing; }

    // ---- the report ----
    // The local copy of the report the server held when the exam was opened; empty when there was none. It
    // goes at the first upload (the server holds newer text then) and with the session.
    QString downloadedCopy() const { return m_downloadedCopy; }
    void setDownloadedCopy(const QString& file) { m_downloadedCopy = file; }
    // Removes the downloaded copy from the disk.
    void removeDownloadedCopy();
    // The server holds this exam's report as the editor last had it: the one downloaded when opening, or one
    // this editor uploaded. A blank report or a document that could not be loaded clears it.
    bool reportOnServer() const { return m_reportOnServer; }
    void setReportOnServer(bool stored) { m_reportOnServer = stored; }
    // Closing would ask whether to save: the server holds no report of this editor's, or the document
    // changed since it was opened or uploaded.
    bool needsSaving(bool documentSaved) const { return !m_reportOnServer || !documentSaved; }
    // The file of the hosted document's last successful upload; empty once another document is loaded or
    // the document is protected. With the document unchanged since, a save sends these bytes again.
    QByteArray storedReport() const { return m_storedReport; }
    void setStoredReport(const QByteArray& bytes) { m_storedReport = bytes; }
    // The last template or blank document loaded (its work copy goes when the window closes).
    QString templateFile() const { return m_templateFile; }
    void setTemplateFile(const QString& file) { m_templateFile = file; }
    // The exam's dictation, downloaded for the player.
    QString audioFile() const { return m_audioFile; }
    void setAudioFile(const QString& file) { m_audioFile = file; }

    // ---- the signature ----
    // The name of the signature placed last, "0" while none was.
    QString signature() const { return m_signature; }
    void setSignature(const QString& name) { m_signature = name; }

    // ---- state and requests ----
    State state() const;
    bool busyWith(State state) const;
    // When several pieces of work overlap (a save from the signatures window), the strictest answer wins. A
    // deferred close of the program's walk is recorded (destroyRequested).
    Verdict request(Request request);
    // The same answer, only asked: nothing is recorded.
    Verdict verdict(Request request) const;
    // The program's closing walk came while the window was busy: the window goes once that work is done.
    bool destroyRequested() const { return m_destroyRequested; }
    // The close sequence: nothing is accepted from here on.
    void beginClosing() { m_closing = true; }
    bool closing() const { return m_closing; }

    // One piece of work under way (Opening, Loading, Uploading, Signing) for as long as it lives; the session
    // may be destroyed meanwhile.
    class Busy
    {
    public:
        Busy(EditorSession& session, State work);
        ~Busy();
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;

    private:
        QPointer<EditorSession> m_session;
        State m_work;
    };

private:
    int& counter(State work);
    static Verdict verdictOf(State state, Request request);

    QStringList m_fields;
    QString m_server;
    QString m_examId;
    QString m_sid;
    QString m_table = QStringLiteral("D_EXAMENES");
    bool m_protect = false;
    QStringList m_missingFields;
    QString m_downloadedCopy;
    bool m_reportOnServer = false;
    QByteArray m_storedReport;
    QString m_templateFile;
    QString m_audioFile;
    QString m_signature = QStringLiteral("0");
    int m_opening = 0;
    int m_loading = 0;
    int m_uploading = 0;
    int m_signing = 0;
    bool m_closing = false;
    bool m_destroyRequested = false;
};

} // namespace tervio
