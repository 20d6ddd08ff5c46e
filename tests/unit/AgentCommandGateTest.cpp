#include "CommandGate.h"
#include "TLog.h"

#include "ScopedEnv.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tervio;
using tervio::test::ScopedEnv;
using Decision = CommandGate::Decision;

namespace {

// The program's one log, in a folder of the test's own.
QString logText()
{
    static QTemporaryDir home;
    static const bool made = [] {
        const ScopedEnv env("TERVIO_HOME", home.path().toLocal8Bit());
        AppLog();
        return true;
    }();
    Q_UNUSED(made);
    QString text;
    for (const QString& year : QDir(home.path() + "/log").entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        for (const QString& month : QDir(home.path() + "/log/" + year).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            for (const QString& file : QDir(home.path() + "/log/" + year + "/" + month).entryList(QDir::Files)) {
                QFile f(home.path() + "/log/" + year + "/" + month + "/" + file);
                if (f.open(QIODevice::ReadOnly))
                    text += QString::fromLocal8Bit(f.readAll());
            }
    return text;
}

class CommandGateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        logText();
        QFile ini(m_dir.filePath("servidores.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        // A hospital whose pages are on web.example and whose server is on ris.example lists both.
        ini.write("[permitidos]\r\n1=http://ris.example/app/\r\n2=http://web.example/\r\n"
                  "[rechazados]\r\n1=http://evil.example/x/\r\n");
    }

    QTemporaryDir m_dir;
    ServerAllowList m_list{m_dir.filePath("servidores.ini")};
    CommandGate m_gate{m_list};
};

} // namespace

TEST_F(CommandGateTest, WhoMayDriveWhichServer)
{
    const std::optional<QString> none;
    const struct
    {
        const char* server;
        std::optional<QString> origin;
        Decision decision;
    } cases[] = {
        {"http://ris.example/app/", none, Decision::Run},                            // old browsers, the dev page
        {"http://RIS.example:80/app/", QString("http://ris.example"), Decision::Run}, // the server's own page
        {"http://ris.example/app/", QString("http://web.example"), Decision::Run},    // a listed page
        {"http://ris.example/app/", QString("http://attacker.example"), Decision::Drop},
        {"http://ris.example/app/", QString("https://ris.example"), Decision::Drop}, // another scheme: another origin
        {"http://ris.example/app/", QString("null"), Decision::Drop},
        {"http://new.example/", QString("http://new.example"), Decision::Ask},
        {"http://new.example/", none, Decision::Ask},
        {"http://new.example/", QString("http://web.example"), Decision::Drop}, // not its own page: no question
        {"http://new.example/", QString("http://attacker.example"), Decision::Drop},
        {"http://evil.example/x/", QString("http://evil.example"), Decision::Drop}, // refused
        {"http://evil.example/y/", QString("http://evil.example"), Decision::Drop}, // on a refused origin
        {"http://evil.example/y/", none, Decision::Drop},
        {"ris.example/app/", none, Decision::Drop},
    };
    for (const auto& c : cases) {
        const CommandGate::Outcome outcome = m_gate.check(c.server, c.origin);
        EXPECT_EQ(outcome.decision, c.decision) << c.server << " from " << c.origin.value_or("(none)").toStdString();
    }
    EXPECT_EQ(m_gate.check("HTTP://RIS.example:80/app/", none).base, "http://ris.example/app/");

    const QString log = logText();
    EXPECT_TRUE(log.contains("Comando descartado: la página de http://attacker.example no puede usar el servidor "
                             "http://ris.example/app/"))
        << log.toStdString();
    // Commands without Origin or Referer are logged once per server.
    EXPECT_EQ(log.count("Comando sin Origin ni Referer para el servidor http://ris.example/app/"), 1);
}

TEST_F(CommandGateTest, ARefusalIsNotAskedAgain)
{
    // A page that invents servers on its own origin: asked once; after "no", its other servers are dropped.
    ASSERT_EQ(m_gate.check("http://inventor.example/1/", QString("http://inventor.example")).decision, Decision::Ask);
    EXPECT_FALSE(m_gate.answered("http://inventor.example/1/", QString("http://inventor.example"), false));
    for (const char* server : {"http://inventor.example/1/", "http://inventor.example/2/", "http://inventor.example:80/3/"})
        EXPECT_EQ(m_gate.check(server, QString("http://inventor.example")).decision, Decision::Drop) << server;
    // The same for pages that hide who they are: once one is refused, no more questions for them.
    ASSERT_EQ(m_gate.check("http://hidden1.example/", std::nullopt).decision, Decision::Ask);
    EXPECT_FALSE(m_gate.answered("http://hidden1.example/", std::nullopt, false));
    EXPECT_EQ(m_gate.check("http://hidden2.example/", std::nullopt).decision, Decision::Drop);
    // A server's own page is still asked about, and a "yes" lets it run from then on.
    ASSERT_EQ(m_gate.check("http://fine.example/", QString("http://fine.example")).decision, Decision::Ask);
    EXPECT_TRUE(m_gate.answered("http://fine.example/", QString("http://fine.example"), true));
    EXPECT_EQ(m_gate.check("http://fine.example/", std::nullopt).decision, Decision::Run);
    // Kept in the file for the next run.
    ServerAllowList reread(m_dir.filePath("servidores.ini"));
    EXPECT_EQ(reread.verdict("http://fine.example/"), ServerAllowList::Verdict::Allowed);
    EXPECT_TRUE(reread.originListed("http://inventor.example", ServerAllowList::Verdict::Refused));
}
