/*
 * Holds an exam's field lines with the values read from them, and decides whether a requested
 * action may run now. Each Busy object raises a counter for its kind of work while it lives;
 * state() and verdict() read those counters and the closing flag. The identity, table and
 * protection are copies, so readExam() must run after the fields change for them to follow.
 */
#include "EditorSession.h"

#include "NameValueList.h"
#include "ReportUpload.h"

#include <QFile>
#include <algorithm>

namespace tervio {

EditorSession::EditorSession(QObject* parent) : QObject(parent) {}

QString EditorSession::field(const QString& name) const
{
    return NameValueList(m_fields).value(name);
}

void EditorSession::setField(const QString& name, const QString& value)
{
    ReportUpload::SetValue(m_fields, name, value);
}

QStringList EditorSession::sortedFields() const
{
    // Works on a copy, because uploads depend on the order of m_fields.
    QStringList sorted = m_fields;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    return sorted;
}

void EditorSession::readExam()
{
    const NameValueList fields(m_fields);
    m_examId = fields.value(QStringLiteral("id"));
    m_server = fields.value(QStringLiteral("server"));
    m_sid = fields.value(QStringLiteral("sid"));
    // Any non-empty value turns protection on, "0" included.
    m_protect = !fields.value(QStringLiteral("protect")).isEmpty();
    m_table = fields.value(QStringLiteral("tabla"));
    if (m_table.isEmpty())
        m_table = QStringLiteral("D_EXAMENES");
}

void EditorSession::removeDownloadedCopy()
{
    if (!m_downloadedCopy.isEmpty() && QFile::exists(m_downloadedCopy))
        QFile::remove(m_downloadedCopy);
    // Forgetting the path makes a second call do nothing.
    m_downloadedCopy.clear();
}

// ---- state and requests ----

int& EditorSession::counter(State work)
{
    switch (work) {
    case State::Opening:
        return m_opening;
    case State::Loading:
        return m_loading;
    case State::Uploading:
        return m_uploading;
    case State::Signing:
    default:
        // Ready and Closing have no counter, so passing either is a caller's mistake, which the
        // assert stops in debug builds.
        Q_ASSERT(work == State::Signing);
        return m_signing;
    }
}

bool EditorSession::busyWith(State state) const
{
    switch (state) {
    case State::Opening:
        return m_opening > 0;
    case State::Loading:
        return m_loading > 0;
    case State::Uploading:
        return m_uploading > 0;
    case State::Signing:
        return m_signing > 0;
    case State::Closing:
        return m_closing;
    case State::Ready:
        return !m_closing && m_opening + m_loading + m_uploading + m_signing == 0;
    }
    return false;
}

EditorSession::State EditorSession::state() const
{
    // The order is the precedence when work overlaps: with an upload and a signature both under
    // way, the answer is Uploading.
    for (const State state : {State::Closing, State::Opening, State::Loading, State::Uploading, State::Signing}) {
        if (busyWith(state))
            return state;
    }
    return State::Ready;
}

EditorSession::Verdict EditorSession::verdictOf(State state, Request request)
{
    switch (state) {
    case State::Ready:
        return Verdict::Accepted;
    case State::Closing:
        // The window is already on its way out: the walk passes it.
        return request == Request::ProgramClose ? Verdict::Accepted : Verdict::Refused;
    case State::Opening:
    case State::Loading:
        // The window must not go under the office's load or the downloads; the walk hides it and it goes
        // when they return.
        return request == Request::ProgramClose ? Verdict::Deferred : Verdict::Refused;
    case State::Uploading:
        // The upload decides what is saved; typing, a signature or the properties may go on meanwhile, but
        // nothing may replace the document the upload holds.
        switch (request) {
        case Request::Sign:
        case Request::Insert:
        case Request::Properties:
            return Verdict::Accepted;
        default:
            // This covers ProgramClose as well: it is refused, not deferred, so request() records
            // nothing for it.
            return Verdict::Refused;
        }
    case State::Signing:
        // The signatures window is up; the office hands over the save and properties shortcuts meanwhile.
        switch (request) {
        case Request::Save:
        case Request::SaveAndClose:
        case Request::Print:
        case Request::Properties:
            return Verdict::Accepted;
        default:
            return Verdict::Refused;
        }
    }
    return Verdict::Refused;
}

EditorSession::Verdict EditorSession::verdict(Request request) const
{
    // Closing overrides work still under way: ProgramClose is accepted even if a counter is above
    // zero.
    if (m_closing)
        return verdictOf(State::Closing, request);
    Verdict strictest = Verdict::Accepted;
    for (const State work : {State::Opening, State::Loading, State::Uploading, State::Signing}) {
        // std::max relies on Verdict being declared from mildest to strictest; reordering the enum
        // would change the answers. For a Save during both Uploading and Signing, Signing accepts
        // and Uploading refuses, so the result is Refused.
        if (busyWith(work))
            strictest = std::max(strictest, verdictOf(work, request));
    }
    return strictest;
}

EditorSession::Verdict EditorSession::request(Request request)
{
    const Verdict answer = verdict(request);
    if (answer == Verdict::Deferred && request == Request::ProgramClose)
        m_destroyRequested = true;
    return answer;
}

EditorSession::Busy::Busy(EditorSession& session, State work) : m_session(&session), m_work(work)
{
    // Counting instead of setting a flag lets the same kind of work nest: two Loading objects make
    // 2, and when the inner one ends the remaining 1 still means busy.
    ++session.counter(work);
}

EditorSession::Busy::~Busy()
{
    // The pointer turns null if the session was destroyed while the work ran the event loop, and
    // then there is no counter left to lower.
    if (m_session)
        --m_session->counter(m_work);
}

} // namespace tervio
