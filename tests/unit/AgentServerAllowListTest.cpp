/*
 * Checks how the agent decides whether a web server may be used. An address is first brought to
 * one normal form; its verdict then comes from the administrator's policy if that names it, and
 * otherwise from the user's own file, where given answers are also stored. The tests write real
 * files into temporary folders, change them between calls, and open second list objects to tell
 * what was saved from what is only remembered. The policy parser is also tested alone, on damaged
 * text held in memory.
 */
#include "ServerAllowList.h"
#include "ServerPolicy.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>


using namespace tervio;

// Normalising makes different spellings of one server compare equal. Scheme and host go to lower
// case and a default port is dropped: 80 goes from http and 443 from https, while 8443 stays. The
// path keeps its case, so "/App/" and "/app/" remain two bases.
TEST(ServerAllowList, NormalisedBases)
{
    const struct
    {
        const char* server;
        const char* base; // nullptr: not a usable base address
    } cases[] = {
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/"},
        {"HTTP://RIS.Example/", "http://ris.example/"},
        {"http://ris.example:80/", "http://ris.example/"},
        {"https://ris.example:443/app/", "https://ris.example/app/"},
        {"https://ris.example:8443/App/", "https://ris.example:8443/App/"},
        {"http://[::1]:9000/", "http://[::1]:9000/"},
        {"http://ris.example", nullptr},           // no slash: "tools/..." would change the host
        {"http://ris.example/app", nullptr},
        {"http://user:pw@ris.example/", nullptr},
        {"http://ris.example/?a=b/", nullptr},
        {"http://ris.example/#x/", nullptr},
        {"file:///etc/", nullptr},
        {"ftp://ris.example/", nullptr},
        {"javascript:alert(1)//", nullptr},
        {"", nullptr},
        {"ris.example/", nullptr},
    };
    for (const auto& c : cases) {
        const std::optional<QString> base = ServerAllowList::normalise(c.server);
        // The null pointer has to be sorted out before any comparison, as it is no text. In the
        // other branch "(none)" stands in for a missing result, so that a wrong refusal fails with
        // a readable message.
        if (c.base == nullptr)
            EXPECT_FALSE(base) << c.server << " -> " << base.value_or("").toStdString();
        else
            EXPECT_EQ(base.value_or("(none)"), c.base) << c.server;
    }
}

TEST(ServerAllowList, AnswersAreKeptInTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("servidores.ini");
    {
        QFile seeded(path);
        ASSERT_TRUE(seeded.open(QIODevice::WriteOnly));
        seeded.write("; hand-written\r\n[Permitidos]\r\n1=HTTP://Ris.Example:80/\r\n");
    }
    ServerAllowList list(path);
    EXPECT_EQ(list.verdict("http://ris.example/"), ServerAllowList::Verdict::Allowed);
    EXPECT_EQ(list.verdict("http://other.example/"), ServerAllowList::Verdict::Unknown);

    // True means the answer reached the file; what happens when it cannot is the subject of the
    // next test.
    EXPECT_TRUE(list.remember("http://other.example/", false));
    EXPECT_TRUE(list.remember("http://third.example/", true));
    // A second object has only the file to go by, so its verdicts prove that the answers were
    // saved.
    ServerAllowList reread(path);
    EXPECT_EQ(reread.verdict("http://other.example/"), ServerAllowList::Verdict::Refused);
    EXPECT_EQ(reread.verdict("http://third.example/"), ServerAllowList::Verdict::Allowed);
    EXPECT_EQ(reread.verdict("http://ris.example/"), ServerAllowList::Verdict::Allowed);

    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray text = written.readAll();
    // Storing an answer changes the file in place: the user's own comment is still there.
    EXPECT_TRUE(text.contains("; hand-written")) << text.constData();
    // New entries take the next number in their section. Key 1 of the allowed ones was taken, so
    // this one gets 2, while the first refused one starts at 1.
    EXPECT_TRUE(text.contains("2=http://third.example/")) << text.constData();
    EXPECT_TRUE(text.contains("1=http://other.example/")) << text.constData();
}

TEST(ServerAllowList, AnAnswerThatCannotBeSavedHoldsForTheRun)
{
    QTemporaryDir dir;
    // A folder where the file should be: no write can succeed, whoever runs the test.
    ASSERT_TRUE(QDir(dir.path()).mkdir("servidores.ini"));
    ServerAllowList list(dir.filePath("servidores.ini"));
    // False reports the failed save, but the refusal still has to count, as the next line checks.
    EXPECT_FALSE(list.remember("http://ris.example/", false));
    EXPECT_EQ(list.verdict("http://ris.example/"), ServerAllowList::Verdict::Refused);
    // A new object, like a new run of the agent, knows nothing of it and is back to Unknown.
    EXPECT_EQ(ServerAllowList(dir.filePath("servidores.ini")).verdict("http://ris.example/"),
              ServerAllowList::Verdict::Unknown);
}

namespace {

// True only if every byte was accepted. Truncate makes a shorter text replace a longer one
// completely.
bool writeText(const QString& path, const QByteArray& text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

} // namespace

// The administrator's policy over the user's own file: what each server gets, and what the page
// approval by origin sees.
TEST(ServerAllowList, TheAdministratorsPolicyComesFirst)
{
    using V = ServerAllowList::Verdict;
    // The section for allowed servers appears twice and both parts count. That puts both.example
    // among the allowed and the refused at once, which is how the precedence of a refusal is
    // tested.
    const QByteArray policy = "; the hospital's servers\n"
                              "[permitidos]\n1=http://ris.example/\n2=HTTPS://Ris.Example:443/app/\n"
                              "[Rechazados]\n1=http://old.example/\n2=http://both.example/\n"
                              "[permitidos]\n3=http://both.example/\n";
    // Says the opposite of the policy about ris.example and old.example; only mine.example is the
    // user's to decide.
    const QByteArray user = "[permitidos]\r\n1=http://old.example/\r\n2=http://mine.example/\r\n"
                            "[rechazados]\r\n1=http://ris.example/\r\n";
    const struct
    {
        const char* server;
        V verdict;
    } cases[] = {
        {"http://ris.example/", V::Allowed},       // the user's refusal does not count
        {"https://ris.example/app/", V::Allowed},  // entries are normalised
        {"http://old.example/", V::Refused},       // the user's allowance does not count
        {"http://both.example/", V::Refused},      // a refusal over an allowance
        {"http://mine.example/", V::Allowed},      // where the policy is silent, the user's file
        {"http://other.example/", V::Unknown},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(writeText(dir.filePath("policy.ini"), policy));
    ASSERT_TRUE(writeText(dir.filePath("user.ini"), user));
    ServerAllowList list(dir.filePath("user.ini"), dir.filePath("policy.ini"));
    for (const auto& c : cases)
        EXPECT_EQ(list.verdict(c.server), c.verdict) << c.server;

    EXPECT_TRUE(list.originListed("https://ris.example", V::Allowed));
    EXPECT_TRUE(list.originListed("http://old.example", V::Refused));
    // The address is known, but as allowed: the lookup asks for one verdict and must not take the
    // other for it.
    EXPECT_FALSE(list.originListed("http://mine.example", V::Refused));

    // An answer the user gives cannot undo the policy either.
    list.remember("http://old.example/", true);
    // Checked on the same object that was given the answer, so not even its memory of this run
    // outranks the policy.
    EXPECT_EQ(list.verdict("http://old.example/"), V::Refused);

    // An edited policy is read again; without it (none, or unreadable) the user's file alone counts.
    ASSERT_TRUE(writeText(dir.filePath("policy.ini"), "[rechazados]\n1=http://mine.example/\n; a longer file\n"));
    EXPECT_EQ(list.verdict("http://mine.example/"), V::Refused);
    // The new policy no longer names this server, so the user's own refusal, hidden until now,
    // takes effect.
    EXPECT_EQ(list.verdict("http://ris.example/"), V::Refused);
    ASSERT_TRUE(QFile::remove(dir.filePath("policy.ini")));
    EXPECT_EQ(list.verdict("http://mine.example/"), V::Allowed);
    // A folder in the policy's place cannot be read as a file; it counts like a missing policy,
    // and the user's allowance stands.
    ASSERT_TRUE(QDir(dir.path()).mkdir("policy.ini"));
    EXPECT_EQ(list.verdict("http://mine.example/"), V::Allowed);
    EXPECT_EQ(ServerAllowList(dir.filePath("user.ini"), QString()).verdict("http://ris.example/"), V::Refused);
}

// Damaged and hand-edited lines are left out and named; none of them allows anything.
TEST(ServerPolicy, DamagedLinesAreLeftOutAndNamed)
{
    const struct
    {
        const char* name;
        QByteArray text;
        QStringList allowed;
        QStringList refused;
        // Only the start of each message is compared, which leaves the wording after it free;
        // number and order must match.
        QStringList problemsStartWith;
    } cases[] = {
        {"clean, with a BOM, comments and CR LF",
         "\xEF\xBB\xBF; c\r\n# c\r\n\r\n[permitidos]\r\n 1 = http://ris.example/ \r\n", {"http://ris.example/"}, {}, {}},
        {"an entry before any section", "1=http://ris.example/\n[permitidos]\n", {}, {},
         {"línea 1: fuera de [permitidos] y [rechazados]"}},
        {"a line without '='", "[permitidos]\nhttp://ris.example/\n", {}, {}, {"línea 2: sin '='"}},
        {"addresses that are no base", "[permitidos]\n1=http://ris.example\n2=ris.example/\n3=http://u:p@ris.example/\n4=\n",
         {}, {}, {"línea 2: dirección", "línea 3: dirección", "línea 4: dirección", "línea 5: dirección"}},
        {"an unknown section, named once", "[permitido]\n1=http://ris.example/\n2=http://x.example/\n[rechazados]\n1=http://y.example/\n",
         {}, {"http://y.example/"}, {"línea 1: sección desconocida"}},
        {"an unclosed section header stops the section before", "[permitidos]\n1=http://a.example/\n[rechazados\n1=http://b.example/\n",
         {"http://a.example/"}, {}, {"línea 3: sección desconocida"}},
        {"binary rubbish", "[permitidos]\n\x01\xff\xfe=\x80http://a.example/\n", {}, {}, {"línea 2: dirección"}},
    };
    // Entries after a header that is not recognised are dropped until the next good one. So
    // "[rechazados" without its bracket puts b.example in neither list, where keeping the old
    // section would have allowed it. In the binary row the "=" is present, so the line is named
    // for its address and not for a missing sign.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ServerPolicy policy = ServerPolicy::parse(c.text);
        EXPECT_EQ(policy.allowed, c.allowed);
        EXPECT_EQ(policy.refused, c.refused);
        // Has to stop the test when it fails: the loop below uses one index for both lists and
        // would run past the shorter one.
        ASSERT_EQ(policy.problems.size(), c.problemsStartWith.size()) << policy.problems.join('|').toStdString();
        for (qsizetype i = 0; i < policy.problems.size(); ++i)
            EXPECT_TRUE(policy.problems[i].startsWith(c.problemsStartWith[i])) << policy.problems[i].toStdString();
    }
}
