/*
 * Checks how CloseWindowsInTurn walks a program's open windows, using fake windows that enter
 * themselves in the list. Each fake appends its questions and destructions to a journal shared by
 * the test, so a single string comparison proves both which windows were touched and in what
 * order. The tests also check the program's closingAll flag, which is true after a completed walk
 * and false after a refused one.
 */
#include "CloseWalk.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace tervio;

namespace {

// A window that answers the close question as told and records what happened to it.
class FakeWindow : public IClosableWindow
{
public:
    // Joins the list on construction, so the order of declaration in a test is the order of the
    // list. The list and journal are held by reference and must outlive the window.
    FakeWindow(std::string name, bool agrees, OpenWindowList& list, std::string& journal)
        : m_name(std::move(name)), m_agrees(agrees), m_list(list), m_journal(journal)
    {
        m_list.add(this);
    }
    ~FakeWindow() override { m_list.remove(this); }

    bool closeQuery() override
    {
        m_journal += "ask " + m_name + ";";
        // Runs before the answer is returned, so a test can change the list while the walk is
        // waiting on this window.
        if (onQuery)
            onQuery();
        return m_agrees;
    }
    // Leaves the list at once, though the object lives on until the test ends; its destructor then
    // calls remove() again for a window no longer listed.
    void destroyNow() override
    {
        m_journal += "destroy " + m_name + ";";
        m_list.remove(this);
        destroyed = true;
    }

    std::function<void()> onQuery;
    bool destroyed = false;

private:
    std::string m_name;
    bool m_agrees;
    OpenWindowList& m_list;
    std::string& m_journal;
};

} // namespace

TEST(CloseWalk, AsksFromLastToFirstAndDestroysEachThatAgrees)
{
    ProgramState program;
    OpenWindowList& list = program.openWindows();
    std::string journal;
    FakeWindow a("a", true, list, journal), b("b", true, list, journal), c("c", true, list, journal);
    EXPECT_TRUE(CloseWindowsInTurn(program));
    EXPECT_TRUE(program.closingAll());
    EXPECT_EQ(journal, "ask c;destroy c;ask b;destroy b;ask a;destroy a;");
    EXPECT_TRUE(list.windows().isEmpty());
}

TEST(CloseWalk, TheFirstRefusalStopsTheWalk)
{
    ProgramState program;
    OpenWindowList& list = program.openWindows();
    std::string journal;
    FakeWindow a("a", true, list, journal), b("b", false, list, journal), c("c", true, list, journal);
    EXPECT_FALSE(CloseWindowsInTurn(program));
    EXPECT_FALSE(program.closingAll());
    EXPECT_EQ(journal, "ask c;destroy c;ask b;");
    EXPECT_TRUE(c.destroyed);
    EXPECT_FALSE(a.destroyed);
    // b was asked but stays listed along with a, which was never reached; c is gone because it was
    // destroyed before b refused.
    EXPECT_EQ(list.windows(), (QList<IClosableWindow*>{&a, &b}));
}

TEST(CloseWalk, NoWindowsClosesAtOnce)
{
    ProgramState program;
    EXPECT_TRUE(CloseWindowsInTurn(program));
    EXPECT_TRUE(program.closingAll());
}

TEST(CloseWalk, AWindowClosedDuringAnotherOnesQuestionIsSkipped)
{
    ProgramState program;
    OpenWindowList& list = program.openWindows();
    std::string journal;
    FakeWindow a("a", true, list, journal), b("b", true, list, journal);
    // While b's question is open, the user closes a by hand.
    b.onQuery = [&] { a.destroyNow(); };
    EXPECT_TRUE(CloseWindowsInTurn(program));
    // There is no "ask a": the walk has to notice that a left the list during b's question, and
    // not use an entry remembered from before.
    EXPECT_EQ(journal, "ask b;destroy a;destroy b;");
}
