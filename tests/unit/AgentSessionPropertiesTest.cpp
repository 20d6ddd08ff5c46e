#include "SessionProperties.h"

#include <gtest/gtest.h>

using namespace tervio;

TEST(SessionProperties, CommandIndexIgnoresLetterCase)
{
    const QStringList commands = {"/editor", "/recorder"};
    EXPECT_EQ(CommandIndex("/editor", commands), 0);
    EXPECT_EQ(CommandIndex("/RECORDER", commands), 1);
    EXPECT_EQ(CommandIndex("/init", commands), -1);
    EXPECT_EQ(CommandIndex("", commands), -1);
    EXPECT_EQ(CommandIndex("/editor", {}), -1);
}

TEST(SessionProperties, RequestUrlOnTheNormalisedServerWithEncodedValues)
{
    // Ordinary values go as they are; the server address is the one the allowed list compares.
    EXPECT_EQ(PropertiesRequestUrl("callback=cb\r\nSERVER=HTTP://RIS.example:80/app/\r\nsid=s-1\r\nid=1001\r\ntabla=T",
                                   "editor", "0.25"),
              "http://ris.example/app/tools/props.php?sid=s-1&id=1001&sql=prop_editor&r=0.25");
    // Values the page sent decoded are encoded again, so the web server receives them as sent.
    EXPECT_EQ(PropertiesRequestUrl(QString::fromUtf8("server=http://ris.example/\r\nsid=a%20b\r\nid=1#x&y=2ñ"), "recorder",
                                   "0.5"),
              "http://ris.example/tools/props.php?sid=a%2520b&id=1%23x%26y%3D2%C3%B1&sql=prop_recorder&r=0.5");
    // No valid server, no address.
    EXPECT_EQ(PropertiesRequestUrl("id=3", "recorder", "0.5"), "");
    EXPECT_EQ(PropertiesRequestUrl("server=http://ris.example/app\r\nid=3", "recorder", "0.5"), "");
}

TEST(SessionProperties, ReplyRules)
{
    const struct
    {
        QByteArray reply;
        QString result;
    } cases[] = {
        {"DIE", "DIE"},
        {"DIE\r\n", "DIE"},
        {"DIE\n", "DIE"},
        {"DIE\r", "DIE"},
        {"id=5", "id=5"},
        {"ID=5\n", "ID=5"},
        {"Id=5\rserver=http://x/\nsid=s\r\n", "Id=5\r\nserver=http://x/\r\nsid=s"},
        {" \t\r\nid=5\r\n\r\n  ", "id=5"},
        {"die", "ERROR"},          // not DIE, and no ID line
        {"DIE\r\n\r\n", "ERROR"},  // two lines
        {"DIE\r\nid=5", "DIE\r\nid=5"},
        {"", "ERROR"},
        {"OK", "ERROR"},
        {"id=", "ERROR"},
        {"id=\r\nid=5", "ERROR"}, // the first ID line counts
        {"identifier=5", "ERROR"},
        {QByteArray("id=\0\0\r\n", 7), "ERROR"}, // an ID of control characters only
        {"<html>Error 500</html>", "ERROR"},
        {"server=http://x/\r\nid=7\r\nnombre=Mu\xc3\xb1oz", QString::fromUtf8("server=http://x/\r\nid=7\r\nnombre=Muñoz")},
        {"id=7\r\nnombre=Mu\xf1oz", QString::fromUtf8("id=7\r\nnombre=Muñoz")}, // Latin-1 reply
    };
    for (const auto& c : cases)
        EXPECT_EQ(NormalisePropertiesReply(c.reply), c.result) << c.reply.constData();
}

TEST(SessionProperties, LogTextIsOneLineWithTheSessionHidden)
{
    EXPECT_EQ(LogSafeText("id=5\r\nSID=secret\r\nsidecar=1\r\ntabla=T"), "id=5\\r\\nSID=(oculto)\\r\\nsidecar=1\\r\\ntabla=T");
    EXPECT_EQ(LogSafeText(QString("a\tb\x01") + "\n" + "c"), "a?b?\\r\\nc");
}

TEST(SessionProperties, TheCommandLogLineHoldsNoPatientData)
{
    const QString properties = QString::fromUtf8("id=1001\r\nserver=http://ris.example/\r\nsid=secret\r\n"
                                                 "nombre=María José Muñoz Pérez\r\nhistoria=HC-004512\r\nedad=54\r\n"
                                                 "tabla=D_EXAMENES");
    EXPECT_EQ(CommandLogLine("OpenEditor", properties), "OpenEditor id=1001 server=http://ris.example/");
    EXPECT_EQ(CommandLogLine("OpenRecorder", "ID=7\r\nx=1"), "OpenRecorder id=7 server=");
    EXPECT_EQ(CommandLogLine("OpenEditor", "id=1\tb\r\nserver=x\x01"), "OpenEditor id=1?b server=x?");
}
