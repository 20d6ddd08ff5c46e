// The recorder's dictation session without a window: which requests each state accepts, defers or
// refuses, the requests that wait for a splice, and the unsent copies of an earlier run, which nothing
// may touch before the session took them back.

#include "DictationSession.h"

#include "DictationSender.h"
#include "RecorderFiles.h"
#include "TakeTestKit.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tervio;
using namespace tervio::test;
using State = DictationSession::State;
using Request = DictationSession::Request;
using Verdict = DictationSession::Verdict;

namespace {

constexpr auto A = Verdict::Accepted;
constexpr auto D = Verdict::Deferred;
constexpr auto R = Verdict::Refused;

void bringTo(DictationSession& session, State state)
{
    switch (state) {
    case State::Loading:
        return;
    case State::Ready:
        session.loadFinished();
        return;
    case State::Recording:
        session.loadFinished();
        session.takeStarted();
        return;
    case State::Splicing:
        session.loadFinished();
        session.spliceStarted();
        return;
    case State::Sending:
        session.loadFinished();
        session.sendStarted();
        return;
    case State::Closing:
        session.beginClosing();
        return;
    }
}

TEST(DictationSession, EachStateAcceptsDefersOrRefusesEachRequest)
{
    const QList<Request> requests = {Request::Take,      Request::Playback, Request::Step, Request::Seek,
                                     Request::RowChange, Request::Save,     Request::Close};
    const QList<std::pair<State, QList<Verdict>>> table = {
        {State::Loading, {R, R, R, R, R, R, A}},   {State::Ready, {A, A, A, A, A, A, A}},
        {State::Recording, {A, A, A, A, A, A, A}}, {State::Splicing, {R, R, R, R, R, D, D}},
        {State::Sending, {R, R, R, R, R, R, R}},   {State::Closing, {R, R, R, R, R, R, R}},
    };
    for (const auto& [state, verdicts] : table) {
        DictationSession session;
        bringTo(session, state);
        ASSERT_EQ(session.state(), state);
        for (int i = 0; i < requests.size(); ++i)
            EXPECT_EQ(session.request(requests[i]), verdicts[i]) << int(state) << " request " << int(requests[i]);
    }
}

TEST(DictationSession, ASaveOrCloseAskedDuringASpliceRunsOnceAfterIt)
{
    DictationSession session;
    session.loadFinished();
    session.takeStarted();
    QList<Request> handedOut;
    QObject::connect(&session, &DictationSession::deferredRequest, [&](Request r) { handedOut << r; });
    session.spliceStarted();
    EXPECT_EQ(session.request(Request::Save), D);
    EXPECT_EQ(session.request(Request::Save), D); // asked twice, runs once
    EXPECT_EQ(session.request(Request::Close), D);
    session.spliceEnded();
    EXPECT_EQ(session.state(), State::Ready);
    EXPECT_TRUE(handedOut.isEmpty()); // not inside the splice's own call chain
    QCoreApplication::processEvents();
    EXPECT_EQ(handedOut, QList<Request>({Request::Save, Request::Close}));

    // A close that ended the session meanwhile drops what waited.
    handedOut.clear();
    session.spliceStarted();
    EXPECT_EQ(session.request(Request::Save), D);
    session.beginClosing();
    session.spliceEnded();
    QCoreApplication::processEvents();
    EXPECT_TRUE(handedOut.isEmpty());
}

TEST(DictationSession, UnsentCopiesAreUntouchedUntilTakenBack)
{
    QTemporaryDir dir;
    const QString temp = dir.path() + u'/';
    DictationSession session(&temp);
    session.setProperties(QStringLiteral("server=http://srv/\r\ns=17|18"));
    const QString copy = session.unsentCopyFile(QStringLiteral("18"));
    WriteWav(copy, {{700, 3}});
    const QByteArray before = ReadFile(copy);

    // A load that never ended: nothing changed, and still the copy stays.
    session.syncUnsentCopies();
    session.discardUnsentCopies();
    session.beginClosing();
    session.syncUnsentCopies();
    EXPECT_EQ(ReadFile(copy), before);

    DictationSession next(&temp);
    next.setProperties(QStringLiteral("server=http://srv/\r\ns=17|18"));
    next.setLoadedRows({false, false});
    next.syncUnsentCopies();
    EXPECT_EQ(ReadFile(copy), before);
    next.loadFinished();
    EXPECT_EQ(next.recoverUnsent(), QList<int>({1}));
    EXPECT_EQ(next.changedFlags(), QVector<bool>({false, true}));
    EXPECT_TRUE(next.rowHasDictation(1));
    EXPECT_EQ(ReadFile(next.dictationFileOf(QStringLiteral("18"))), before);
    EXPECT_TRUE(next.recoverUnsent().isEmpty()); // once

    // From here the upkeep runs: sent, the copy goes.
    next.markSent(1);
    next.syncUnsentCopies();
    EXPECT_FALSE(QFile::exists(copy));
}

} // namespace
