#pragma once

#include "NameValueList.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

namespace tervio {

// The dictation of one recorder window, without its widgets: the studies, each study's files, which
// ones changed since their last upload, the unsent copies that keep those safe from a crash, their
// recovery, and the state the window is in. Every user request (take, playback, a step, seeking, a row
// click, save, close) asks the session first; it accepts, defers or refuses it. A save or close asked
// while a take is being spliced waits for the splice and then runs with the take in it; unsent copies
// of an earlier run are never touched before this session took them back.
class DictationSession : public QObject
{
    Q_OBJECT

public:
    enum class State
    {
        Loading,   // the studies and their stored dictations are being fetched
        Ready,     // nothing running
        Recording, // a take runs (its device is recording or starting)
        Splicing,  // a finished take is being joined to its dictation
        Sending,   // dictations are being converted and uploaded
        Closing,   // the close sequence ran: nothing more happens
    };
    Q_ENUM(State)

    enum class Request
    {
        Take,
        Playback,
        Step,
        Seek,
        RowChange,
        Save,
        Close,
    };
    Q_ENUM(Request)

    enum class Verdict
    {
        Accepted,
        Deferred, // run again once the splice ends (deferredRequest)
        Refused,
    };

    // `tempDir` and `stateDir`: the work and state folders the program keeps in ProgramState (trailing "/");
    // null or empty: the program's private ones.
    explicit DictationSession(const QString* tempDir = nullptr, const QString* stateDir = nullptr,
                              QObject* parent = nullptr);

    // ---- what the main window handed over ----
    void setProperties(const QString& text);
    const NameValueList& props() const { return m_props; }
    QString sid() const { return m_sid; }
    QString server() const { return m_server; }
    // The session is locked when `bloqueado` was non-empty at load time.
    bool locked() const { return m_locked; }
    void setLocked(bool locked) { m_locked = locked; }
    // "Dictado unificado", as the window's box says it at this moment.
    void setUnified(bool unified) { m_unified = unified; }
    bool unified() const { return m_unified; }

    // ---- where the files go ----
    // Work files: downloads, dictations, upload files, splice results.
    QString WorkFolder() const;
    // What must outlive a crash: unsent copies and the takes being recorded.
    QString StateFolder() const;

    // ---- studies ----
    int studyCount() const;
    // The study whose file a row uses: the first study's with unified dictation.
    QString studyIdOfRow(int row) const;
    // The row's own study, unified or not.
    QString ownStudyId(int row) const;
    QString dictationFileOf(const QString& studyId) const;
    QString dictationFileOfRow(int row) const { return dictationFileOf(studyIdOfRow(row)); }
    // Whether the row's list entry shows the dictation icon.
    bool rowHasDictation(int row) const;
    void setRowHasDictation(int row, bool on);
    // The load built the list: rows with or without a stored dictation, none changed, the first current.
    void setLoadedRows(const QVector<bool>& hasDictation);

    // ---- the current study ----
    int currentStudyIndex() const { return m_currentIndex; }
    void setCurrentStudyIndex(int row) { m_currentIndex = row; }
    QString currentStudyId() const { return m_currentId; }
    QString currentDictationPath() const { return dictationFileOf(m_currentId); }
    // The row click: the row becomes current (the first study's file with unified dictation).
    void selectRow(int row);
    // A take starts: with unified dictation it goes into the first study's file.
    void takeGoesToSharedFileWhenUnified();
    QString takeFile() const;
    QString spliceResultFile() const;

    // Before the recording device starts: what a crash would need to join the take to the dictation
    // (cursorMs -1: appended at the end).
    void prepareTake(qint64 cursorMs);
    // After the splice and the copy upkeep: the take's files are no longer needed.
    void takeSettled();

    // ---- changed flags ----
    const QVector<bool>& changedFlags() const { return m_changed; }
    bool anyChanged() const { return m_changed.contains(true); }
    void markChanged(int row);
    void markSent(int row);

    // ---- state and requests ----
    State state() const { return m_state; }
    bool closing() const { return m_state == State::Closing; }
    Verdict request(Request request);
    void loadFinished();
    void takeStarted();
    void takeEnded();
    void spliceStarted();
    // Back to Ready (or Recording); a save or close that waited is handed out (deferredRequest, queued).
    void spliceEnded();
    void sendStarted();
    void sendEnded();
    // The close sequence: nothing is accepted from here on.
    void beginClosing();

    // ---- unsent copies ----
    QString unsentCopyFile(const QString& studyId) const;
    // Makes each changed study's unsent copy match its dictation and removes the copies of studies with
    // nothing unsent. Does nothing before recovery ran.
    void syncUnsentCopies();
    // Takes back the unsent copies of this session's studies left by an earlier run: each becomes the
    // study's dictation again, marked changed. Returns the rows recovered.
    QList<int> recoverUnsent();
    bool recoveryDone() const { return m_recoveryDone; }
    // The user chose to close without sending: the copies go with the dictations. Nothing before recovery.
    void discardUnsentCopies();
    // The close sequence's clean-up: every study's dictation file (also when "Dictado unificado" was
    // switched on after some were made).
    void removeDictations();

signals:
    void stateChanged(tervio::DictationSession::State state);
    void rowDictationChanged(int row, bool on);
    // A request that waited for a splice may run now.
    void deferredRequest(tervio::DictationSession::Request request);

private:
    void setState(State state);

    const QString* m_tempDir;
    mutable QString m_ownTempDir;
    const QString* m_stateDir;
    mutable QString m_ownStateDir;
    NameValueList m_props;
    QString m_sid;
    QString m_server;
    bool m_locked = false;
    bool m_unified = false;
    QVector<bool> m_hasDictation;
    QVector<bool> m_changed;
    int m_currentIndex = -1;
    QString m_currentId;
    State m_state = State::Loading;
    State m_stateBeforeSplice = State::Ready;
    QList<Request> m_deferred;
    bool m_recoveryDone = false;
};

} // namespace tervio
