#include "ServerAllowList.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>


using namespace tervio;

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

    EXPECT_TRUE(list.remember("http://other.example/", false));
    EXPECT_TRUE(list.remember("http://third.example/", true));
    ServerAllowList reread(path);
    EXPECT_EQ(reread.verdict("http://other.example/"), ServerAllowList::Verdict::Refused);
    EXPECT_EQ(reread.verdict("http://third.example/"), ServerAllowList::Verdict::Allowed);
    EXPECT_EQ(reread.verdict("http://ris.example/"), ServerAllowList::Verdict::Allowed);

    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray text = written.readAll();
    EXPECT_TRUE(text.contains("; hand-written")) << text.constData();
    EXPECT_TRUE(text.contains("2=http://third.example/")) << text.constData();
    EXPECT_TRUE(text.contains("1=http://other.example/")) << text.constData();
}

TEST(ServerAllowList, AnAnswerThatCannotBeSavedHoldsForTheRun)
{
    QTemporaryDir dir;
    // A folder where the file should be: no write can succeed, whoever runs the test.
    ASSERT_TRUE(QDir(dir.path()).mkdir("servidores.ini"));
    ServerAllowList list(dir.filePath("servidores.ini"));
    EXPECT_FALSE(list.remember("http://ris.example/", false));
    EXPECT_EQ(list.verdict("http://ris.example/"), ServerAllowList::Verdict::Refused);
    EXPECT_EQ(ServerAllowList(dir.filePath("servidores.ini")).verdict("http://ris.example/"),
              ServerAllowList::Verdict::Unknown);
}
