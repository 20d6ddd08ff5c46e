// The editor's session without a window: which user actions each state accepts, defers or refuses, the
// strictest answer when two pieces of work overlap, and the exam's values kept in the server's order.

#include "EditorSession.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

using namespace tervio;
using State = EditorSession::State;
using Request = EditorSession::Request;
using Verdict = EditorSession::Verdict;

namespace {

constexpr auto A = Verdict::Accepted;
constexpr auto D = Verdict::Deferred;
constexpr auto R = Verdict::Refused;

const QList<Request> kRequests = {Request::Save,   Request::SaveAndClose, Request::Print,          Request::Sign,
                                  Request::Insert, Request::BlankReport,  Request::CustomTemplate, Request::Properties,
                                  Request::Close,  Request::ProgramClose};

TEST(EditorSession, EachStateAcceptsDefersOrRefusesEachRequest)
{
    // Save, SaveAndClose, Print, Sign, Insert, BlankReport, CustomTemplate, Properties, Close, ProgramClose
    const QList<std::pair<State, QList<Verdict>>> table = {
        {State::Opening, {R, R, R, R, R, R, R, R, R, D}}, {State::Ready, {A, A, A, A, A, A, A, A, A, A}},
        {State::Loading, {R, R, R, R, R, R, R, R, R, D}}, {State::Uploading, {R, R, R, A, A, R, R, A, R, R}},
        {State::Signing, {A, A, A, R, R, R, R, A, R, R}}, {State::Closing, {R, R, R, R, R, R, R, R, R, A}},
    };
    for (const auto& [state, verdicts] : table) {
        EditorSession session;
        std::optional<EditorSession::Busy> busy;
        if (state == State::Closing)
            session.beginClosing();
        else if (state != State::Ready)
            busy.emplace(session, state);
        ASSERT_EQ(session.state(), state);
        for (int i = 0; i < kRequests.size(); ++i) {
            EXPECT_EQ(session.verdict(kRequests[i]), verdicts[i]) << int(state) << " request " << int(kRequests[i]);
            EXPECT_FALSE(session.destroyRequested()); // only asked
        }
        for (int i = 0; i < kRequests.size(); ++i)
            EXPECT_EQ(session.request(kRequests[i]), verdicts[i]) << int(state) << " request " << int(kRequests[i]);
        // Only the program's closing walk, and only while the window is opening or loading, waits.
        EXPECT_EQ(session.destroyRequested(), state == State::Opening || state == State::Loading);
    }
}

TEST(EditorSession, OverlappingWorkGivesTheStrictestAnswerAndEndsWithItsScope)
{
    EditorSession session;
    {
        const EditorSession::Busy signing(session, State::Signing);
        EXPECT_EQ(session.request(Request::Save), A); // from the signatures window
        {
            const EditorSession::Busy uploading(session, State::Uploading);
            EXPECT_EQ(session.state(), State::Uploading);
            EXPECT_EQ(session.request(Request::Save), R); // the second save waits for nothing: refused
            EXPECT_EQ(session.request(Request::Sign), R); // the signing under way
            EXPECT_EQ(session.request(Request::Properties), A);
        }
        EXPECT_EQ(session.state(), State::Signing);
    }
    EXPECT_EQ(session.state(), State::Ready);

    // A scope that outlives its session does nothing.
    auto gone = std::make_unique<EditorSession>();
    auto busy = std::make_unique<EditorSession::Busy>(*gone, State::Uploading);
    gone.reset();
    busy.reset();
}

TEST(EditorSession, FieldsKeepTheServersOrder)
{
    EditorSession session;
    session.setFields({QStringLiteral("id=7"), QStringLiteral("server=http://h/"), QStringLiteral("USUARIO=ana"),
                       QStringLiteral("NOMBRES=Ana"), QStringLiteral("APELLIDOS=Ruiz"), QStringLiteral("protect=1")});
    session.readExam();
    EXPECT_EQ(session.examId(), QStringLiteral("7"));
    EXPECT_EQ(session.server(), QStringLiteral("http://h/"));
    EXPECT_EQ(session.table(), QStringLiteral("D_EXAMENES"));
    EXPECT_TRUE(session.protect());

    EXPECT_EQ(session.sortedFields().first(), QStringLiteral("APELLIDOS=Ruiz"));
    session.setField(QStringLiteral("usuario"), QStringLiteral("luis")); // in place, under the name given
    session.setField(QStringLiteral("NOMBRES"), QString());              // removed
    session.setField(QStringLiteral("firma"), QStringLiteral("0"));      // added at the end
    EXPECT_EQ(session.fields(),
              (QStringList{QStringLiteral("id=7"), QStringLiteral("server=http://h/"), QStringLiteral("usuario=luis"),
                           QStringLiteral("APELLIDOS=Ruiz"), QStringLiteral("protect=1"), QStringLiteral("firma=0")}));
}

TEST(EditorSession, TheDownloadedCopyAndTheStoredReportAreTwoThings)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString copy = dir.filePath(QStringLiteral("copy.docx"));
    QFile file(copy);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    EditorSession session;
    EXPECT_TRUE(session.needsSaving(true)); // nothing stored yet
    session.setDownloadedCopy(copy);
    session.setReportOnServer(true);
    EXPECT_FALSE(session.needsSaving(true));
    EXPECT_TRUE(session.needsSaving(false));

    // A blank report: no longer counted as stored, while the copy stays until it is removed.
    session.setReportOnServer(false);
    EXPECT_TRUE(session.needsSaving(true));
    EXPECT_TRUE(QFile::exists(copy));
    session.removeDownloadedCopy();
    EXPECT_FALSE(QFile::exists(copy));
    EXPECT_TRUE(session.downloadedCopy().isEmpty());
}

} // namespace
