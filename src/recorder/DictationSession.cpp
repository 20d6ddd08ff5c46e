/*
 * Keeps the record of what is dictated, changed and unsent for the studies of one recorder window,
 * and decides what may run when. A state value gates requests: begin and end calls move it, and a
 * save or close asked during a splice is queued and signalled afterwards. File names derive from a
 * folder, the server and a study id, so the current study id decides where a take lands. Recovery
 * has to run before the unsent copies are written or discarded, because those steps do nothing
 * until its flag is set. Around a take the order is prepareTake, recording, splice,
 * syncUnsentCopies, takeSettled.
 */
#include "DictationSession.h"

#include "DictationSender.h"
#include "RecorderFiles.h"
#include "StudyList.h"
#include "SystemRoutines.h"
#include "TLog.h"
#include "TakeRecovery.h"
#include "TakeSplicer.h"
#include "WorkFolders.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTimer>
#include <unistd.h>

namespace tervio {

// The folder strings are kept as pointers and read again at each use, so a later change to them
// takes effect; they must outlive the session.
DictationSession::DictationSession(const QString* tempDir, const QString* stateDir, QObject* parent)
    : QObject(parent), m_tempDir(tempDir), m_stateDir(stateDir)
{
}

void DictationSession::setProperties(const QString& text)
{
    m_props = NameValueList::fromText(text);
    m_sid = m_props.value(QStringLiteral("sid"));
    m_server = m_props.value(QStringLiteral("server"));
}

QString DictationSession::WorkFolder() const
{
    if (m_tempDir && !m_tempDir->isEmpty())
        return *m_tempDir;
    // Asked for once and then cached, so that every path built during the session points into the
    // same folder.
    if (m_ownTempDir.isEmpty())
        m_ownTempDir = GetTempDirectory();
    return m_ownTempDir;
}

QString DictationSession::StateFolder() const
{
    if (m_stateDir && !m_stateDir->isEmpty())
        return *m_stateDir;
    if (m_ownStateDir.isEmpty())
        m_ownStateDir = WorkFolders::unsentState();
    return m_ownStateDir;
}

// ---- studies ---------------------------------------------------------------------------------------------------

int DictationSession::studyCount() const
{
    return StudyList::Count(m_props);
}

QString DictationSession::studyIdOfRow(int row) const
{
    return StudyList::StudyId(m_props, row, m_unified);
}

QString DictationSession::ownStudyId(int row) const
{
    return StudyList::StudyId(m_props, row);
}

QString DictationSession::dictationFileOf(const QString& studyId) const
{
    return DictationFile(WorkFolder(), m_server, studyId);
}

bool DictationSession::rowHasDictation(int row) const
{
    return m_hasDictation.value(row);
}

void DictationSession::setRowHasDictation(int row, bool on)
{
    if (row < 0 || row >= m_hasDictation.size())
        return;
    m_hasDictation[row] = on;
    emit rowDictationChanged(row, on);
}

void DictationSession::setLoadedRows(const QVector<bool>& hasDictation)
{
    m_hasDictation = hasDictation;
    // Both lists are replaced before the first signal goes out, so a slot sees flags that match
    // the new rows.
    m_changed = QVector<bool>(hasDictation.size(), false);
    m_currentId = ownStudyId(0);
    for (int row = 0; row < m_hasDictation.size(); ++row)
        emit rowDictationChanged(row, m_hasDictation.at(row));
}

void DictationSession::selectRow(int row)
{
    // With unified dictation a click on row 2 gives index 0 and the first study's id; otherwise it
    // gives index 2 and that row's own id.
    m_currentIndex = m_unified ? 0 : row;
    m_currentId = studyIdOfRow(row);
}

void DictationSession::takeGoesToSharedFileWhenUnified()
{
    if (m_unified && studyCount() > 0)
        m_currentId = studyIdOfRow(0);
}

QString DictationSession::takeFile() const
{
    return TakeFile(StateFolder(), m_currentId);
}

QString DictationSession::spliceResultFile() const
{
    return SpliceResultFile(WorkFolder(), m_currentId);
}

// ---- changed flags ---------------------------------------------------------------------------------------------

void DictationSession::markChanged(int row)
{
    if (row < 0)
        return;
    // The list grows on demand: with two flags, marking row 4 makes it five long, with rows 2 and
    // 3 left false.
    if (row >= m_changed.size())
        m_changed.resize(row + 1, false);
    m_changed[row] = true;
}

void DictationSession::markSent(int row)
{
    if (row >= 0 && row < m_changed.size())
        m_changed[row] = false;
}

// ---- state -----------------------------------------------------------------------------------------------------

void DictationSession::setState(State state)
{
    // Setting the same state again emits nothing, so listeners hear only real transitions.
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged(state);
}

DictationSession::Verdict DictationSession::request(Request request)
{
    switch (m_state) {
    case State::Closing:
        return Verdict::Refused;
    case State::Loading:
        // While loading, a close is the one request let through, so a slow load cannot trap the
        // user in the window.
        return request == Request::Close ? Verdict::Accepted : Verdict::Refused;
    case State::Splicing:
        // the splice is working on the files: what would use them waits or is dropped.
        if (request == Request::Save || request == Request::Close) {
            // Each kind waits at most once, in the order first asked: save, save, close leaves
            // save then close.
            if (!m_deferred.contains(request))
                m_deferred.append(request);
            return Verdict::Deferred;
        }
        return Verdict::Refused;
    case State::Sending:
        return Verdict::Refused;
    case State::Ready:
    case State::Recording:
        break;
    }
    return Verdict::Accepted;
}

void DictationSession::loadFinished()
{
    if (m_state == State::Loading)
        setState(State::Ready);
}

void DictationSession::takeStarted()
{
    if (m_state == State::Ready)
        setState(State::Recording);
}

void DictationSession::takeEnded()
{
    if (m_state == State::Recording)
        setState(State::Ready);
}

void DictationSession::spliceStarted()
{
    // A splice begun from Recording returns to Ready, because its take is over; one begun while
    // sending returns to Sending, so the upload stays guarded. A second start during a splice
    // leaves the remembered state alone.
    if (m_state == State::Ready || m_state == State::Recording || m_state == State::Sending)
        m_stateBeforeSplice = m_state == State::Recording ? State::Ready : m_state;
    if (m_state != State::Closing)
        setState(State::Splicing);
}

void DictationSession::spliceEnded()
{
    if (m_state != State::Splicing)
        return;
    setState(m_stateBeforeSplice);
    // The queue is emptied before anything is handed out, so a request deferred by a later splice
    // starts a fresh list. The session is the timers' context object, so they do not fire once it
    // is destroyed.
    const QList<Request> waiting = std::exchange(m_deferred, {});
    // Out of the splice's call chain: the caller places the cursor first.
    for (const Request request : waiting)
        QTimer::singleShot(0, this, [this, request] { emit deferredRequest(request); });
}

void DictationSession::sendStarted()
{
    if (m_state == State::Ready || m_state == State::Recording)
        setState(State::Sending);
}

void DictationSession::sendEnded()
{
    if (m_state == State::Sending)
        setState(State::Ready);
}

void DictationSession::beginClosing()
{
    // Dropped before the state changes, so a later spliceEnded has nothing left to hand out.
    m_deferred.clear();
    setState(State::Closing);
}

// ---- unsent copies ---------------------------------------------------------------------------------------------

QString DictationSession::unsentCopyFile(const QString& studyId) const
{
    return DictationSending::UnsentCopyFile(StateFolder(), m_server, studyId);
}

void DictationSession::syncUnsentCopies()
{
    // Before recovery an earlier run's copies are still to be taken back; once closing, the dictations
    // are going and the copies are what remains of them.
    if (!m_recoveryDone || m_state == State::Closing)
        return;
    const int n = studyCount();
    QHash<QString, bool> due; // study whose file holds a dictation of a changed row
    for (int i = 0; i < n; ++i) {
        const QString id = studyIdOfRow(i);
        // Rows sharing a file are combined with "or". With unified dictation, three rows and only
        // row 2 changed, the first study's id becomes true even though row 0 is unchanged.
        due[id] = due.value(id) || m_changed.value(i);
    }
    // The copy a running take will be joined to stays, changed flag or not yet.
    if (m_state == State::Recording)
        due[m_currentId] = true;
    // This pass goes by each row's own id. With unified dictation the other studies' ids are
    // absent from the table, count as not due and lose any copy they still had.
    for (int i = 0; i < n; ++i) {
        const QString id = ownStudyId(i);
        const QString copy = unsentCopyFile(id);
        const QString dictation = dictationFileOf(id);
        if (!due.value(id) || !QFile::exists(dictation)) {
            QFile::remove(copy);
            continue;
        }
        if (!ReplaceWithLinkOrCopy(dictation, copy))
            AppLog().Write(QStringLiteral("Grabadora: no se pudo guardar la copia sin enviar ") + copy);
    }
}

QList<int> DictationSession::recoverUnsent()
{
    QList<int> rows;
    if (m_recoveryDone || m_state == State::Closing)
        return rows;
    // Set before the loop, so recovery runs once per session even if a file fails, and the copy
    // upkeep is enabled from here on.
    m_recoveryDone = true;
    for (int i = 0; i < studyCount(); ++i) {
        const QString id = studyIdOfRow(i);
        const QString copy = unsentCopyFile(id);
        // With unified dictation only the row whose own id is the shared one touches the files;
        // the other rows are just flagged below.
        const bool ownFile = id == ownStudyId(i); // the shared file is taken back once
        if (ownFile) {
            // A take the program could not splice before it ended goes into the copy first.
            const TakeRecovery::Outcome take = TakeRecovery::JoinLeftTake(StateFolder(), m_server, id, copy);
            if (!take.error.isEmpty())
                AppLog().Write(QStringLiteral("Grabadora: una grabación interrumpida no se pudo recuperar: ") +
                               take.error);
        }
        if (!QFile::exists(copy))
            continue;
        const QString dictation = dictationFileOf(id);
        if (ownFile) {
            // QFile::copy refuses to overwrite, so the old dictation has to go first. If the
            // copying fails, the unsent copy stays on disk and the row is not reported as
            // recovered.
            QFile::remove(dictation);
            if (!QFile::copy(copy, dictation)) {
                AppLog().Write(QStringLiteral("Grabadora: no se pudo recuperar ") + copy);
                continue;
            }
        }
        markChanged(i);
        setRowHasDictation(i, true);
        rows << i;
    }
    return rows;
}

void DictationSession::prepareTake(qint64 cursorMs)
{
    if (!m_recoveryDone)
        return; // no copies are kept for this session (yet)
    const QString copy = unsentCopyFile(m_currentId);
    const QString dictation = currentDictationPath();
    // The copy holds what the take is joined to, changed yet or not, so a take left by a crash never
    // stands for the whole dictation.
    if (QFile::exists(dictation) && !ReplaceWithLinkOrCopy(dictation, copy))
        AppLog().Write(QStringLiteral("Grabadora: no se pudo guardar la copia sin enviar ") + copy);
    // Read after the copy was refreshed, so the noted size is that of the audio the take will
    // join; -1 means there is no copy.
    const QFileInfo info(copy);
    const QString note = TakeRecovery::NoteFile(StateFolder(), m_server, m_currentId);
    if (!TakeRecovery::WriteNote(note, cursorMs, info.isFile() ? info.size() : -1))
        AppLog().Write(QStringLiteral("Grabadora: no se pudo anotar la grabación ") + note);
}

void DictationSession::takeSettled()
{
    // The spliced dictation is in its unsent copy now: the take and its note can go.
    QFile::remove(takeFile());
    QFile::remove(TakeRecovery::NoteFile(StateFolder(), m_server, m_currentId));
}

void DictationSession::discardUnsentCopies()
{
    if (!m_recoveryDone)
        return;
    // The take and its note go too; a leftover take would otherwise be joined and offered again by
    // the next recovery.
    for (int i = 0; i < studyCount(); ++i) {
        const QString id = ownStudyId(i);
        QFile::remove(unsentCopyFile(id));
        QFile::remove(TakeFile(StateFolder(), id));
        QFile::remove(TakeRecovery::NoteFile(StateFolder(), m_server, id));
    }
}

void DictationSession::removeDictations()
{
    for (int i = 0; i < studyCount(); ++i)
        QFile::remove(dictationFileOf(ownStudyId(i)));
}

} // namespace tervio
