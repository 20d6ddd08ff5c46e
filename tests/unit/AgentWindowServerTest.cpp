// One server per window: the server a properties reply names against the one the gate approved, and the
// addresses taken from the server's data (POSTSAVE) against the window's server.
#include "ServerDataAddress.h"
#include "ServerUrl.h"
#include "WindowServer.h"

#include <gtest/gtest.h>

using namespace tervio;

namespace {

QString Base(const QString& server)
{
    return ServerUrl::normaliseBase(server).value_or(QString());
}

} // namespace

TEST(WindowServer, AReplyNamingAnotherServerIsRefusedAndTheSameOneIsWrittenAsApproved)
{
    using Verdict = WindowServer::Verdict;
    const QString ris = Base("https://ris.hospital.example:8443/ris/");
    const QString root = Base("http://ris.example/");
    const QString idn = Base(QString::fromUtf8("http://rís.example/"));
    ASSERT_EQ(idn, "http://xn--rs-nja.example/");
    const struct
    {
        QString base;
        QString named;
        Verdict verdict;
    } cases[] = {
        // Another server.
        {ris, "https://evil.example:8443/ris/", Verdict::Other},
        {ris, "https://ris.hospital.example.evil.example:8443/ris/", Verdict::Other},
        {ris, "https://ris.hospital.example:8444/ris/", Verdict::Other},
        {ris, "https://ris.hospital.example/ris/", Verdict::Other},
        {ris, "http://ris.hospital.example:8443/ris/", Verdict::Other},
        // Tricks in and around the path.
        {ris, "https://ris.hospital.example:8443/otro/", Verdict::Other},
        {ris, "https://ris.hospital.example:8443/RIS/", Verdict::Other},
        {ris, "https://ris.hospital.example:8443/ris/../otro/", Verdict::Other},
        {ris, "https://ris.hospital.example:8443/ris/%2e%2e/", Verdict::Other},
        {ris, "https://ris.hospital.example:8443/ris", Verdict::Other},
        {ris, "https://ris.hospital.example:8443@evil.example/ris/", Verdict::Other},
        {ris, "https://evil.example/ris.hospital.example:8443/ris/", Verdict::Other},
        {ris, "https://ris.hospital.example:8443\\@evil.example/ris/", Verdict::Other},
        {ris, "https://ris.hospital.example:8443/ris/?x=1", Verdict::Other},
        {ris, "https://ris.hospital.example:8443/ris/#x", Verdict::Other},
        {ris, "//ris.hospital.example:8443/ris/", Verdict::Other},
        {ris, "javascript:alert(1)//", Verdict::Other},
        {ris, "x", Verdict::Other},
        // Look-alike names: a Cyrillic "о", a Latin "í" where the server has none.
        {root, QString::fromUtf8("http://ris.exаmple/"), Verdict::Other},
        {root, QString::fromUtf8("http://rís.example/"), Verdict::Other},
        // The same server spelled otherwise.
        {ris, "https://ris.hospital.example:8443/ris/", Verdict::Same},
        {ris, "HTTPS://RIS.Hospital.EXAMPLE:8443/ris/", Verdict::Same},
        {ris, " https://ris.hospital.example:8443/ris/ ", Verdict::Same},
        {root, "http://ris.example:80/", Verdict::Same},
        {root, "http://ris.example", Verdict::Same},
        {root, "HTTP://RIS.EXAMPLE:80", Verdict::Same},
        {idn, QString::fromUtf8("http://RÍS.example/"), Verdict::Same},
        {idn, "http://xn--rs-nja.example/", Verdict::Same},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named.toStdString());
        const WindowServer pinned = PinWindowServer("id=1\r\nSERVER=" + c.named + "\r\nsid=s", c.base);
        EXPECT_EQ(pinned.verdict, c.verdict);
        if (c.verdict == Verdict::Same) {
            EXPECT_EQ(pinned.properties, "id=1\r\nSERVER=" + c.base + "\r\nsid=s");
        } else {
            EXPECT_EQ(pinned.named, c.named);
            EXPECT_TRUE(pinned.properties.isEmpty());
        }
    }
}

TEST(WindowServer, TheFirstServerLineIsTheOneWindowsReadAndNoneKeepsTheReply)
{
    using Verdict = WindowServer::Verdict;
    const QString base = "http://ris.example/";
    const struct
    {
        QString reply;
        Verdict verdict;
        QString properties;
    } cases[] = {
        {"id=5", Verdict::None, "id=5"},
        {"id=5\r\nserver=", Verdict::None, "id=5\r\nserver="},
        {"id=5\r\nserver", Verdict::None, "id=5\r\nserver"},
        // A later line is read by nobody: the first decides.
        {"id=5\r\nserver=\r\nserver=http://evil.example/", Verdict::None, "id=5\r\nserver=\r\nserver=http://evil.example/"},
        {"id=5\r\nserver=HTTP://RIS.EXAMPLE\r\nserver=http://evil.example/", Verdict::Same,
         "id=5\r\nserver=http://ris.example/\r\nserver=http://evil.example/"},
        {"id=5\r\nserver=http://evil.example/\r\nserver=http://ris.example/", Verdict::Other, ""},
        {"servidor=http://evil.example/\r\nid=5", Verdict::None, "servidor=http://evil.example/\r\nid=5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.toStdString());
        const WindowServer pinned = PinWindowServer(c.reply, base);
        EXPECT_EQ(pinned.verdict, c.verdict);
        EXPECT_EQ(pinned.properties, c.properties);
    }
}

TEST(ServerDataAddress, OnlyTheWindowsOwnServerIsReachedAndNeverTheAgent)
{
    const QString loopbackServer = "http://127.0.0.1:8080/ris/tools/ulfile.php";
    const QString publicServer = "https://ris.hospital.example/tools/ulfile.php";
    const struct
    {
        QString server;
        QString address;
        bool allowed;
    } cases[] = {
        {loopbackServer, "http://127.0.0.1:8080/tools/postsave.php?id=1", true},
        {loopbackServer, "HTTP://127.0.0.1:8080/otra/ruta", true},
        {loopbackServer, "http://127.0.0.1:8081/", false},
        {loopbackServer, "https://127.0.0.1:8080/", false},
        {loopbackServer, "http://127.0.0.1:7140/editor?server=http://evil.example/", false},
        {loopbackServer, "http://localhost:8080/", false},
        {loopbackServer, "http://[::1]:8080/", false},
        {loopbackServer, "http://[::ffff:127.0.0.1]:8080/", false},
        {loopbackServer, "http://169.254.169.254/latest/meta-data/", false},
        {loopbackServer, "http://[fe80::1]:8080/", false},
        {loopbackServer, "http://evil.example/", false},
        {loopbackServer, "http://127.0.0.1:8080@evil.example/", false},
        {loopbackServer, "http://usuario@127.0.0.1:8080/", false},
        {loopbackServer, "//127.0.0.1:8080/x", false},
        {loopbackServer, "file:///etc/passwd", false},
        {loopbackServer, "", false},
        {publicServer, "https://ris.hospital.example:443/tools/postsave.php", true},
        {publicServer, "https://RIS.hospital.example/x", true},
        {publicServer, "http://ris.hospital.example/x", false},
        {publicServer, "https://ris.hospital.example:8443/x", false},
        {publicServer, "https://127.0.0.1/x", false},
        {publicServer, "https://169.254.10.20/x", false},
        {publicServer, "https://[::1]/x", false},
        {publicServer, QString::fromUtf8("https://ris.hоspital.example/x"), false},
        // A server that is the agent itself never makes it call itself.
        {"http://127.0.0.1:7140/", "http://127.0.0.1:7140/editor", false},
        {"http://localhost:7140/", "http://localhost:7140/editor", false},
        {"http://0.0.0.0:7140/", "http://0.0.0.0:7140/editor", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.server + " -> " + c.address).toStdString());
        const QString refusal = ServerDataAddress::refusal(QUrl(c.address, QUrl::TolerantMode), QUrl(c.server));
        EXPECT_EQ(refusal.isEmpty(), c.allowed) << refusal.toStdString();
    }
    // The log may keep the reason: it names where, never what (the path and query may hold exam data).
    const QString reason = ServerDataAddress::refusal(QUrl("http://evil.example:81/p?nombre=ANA%20RUIZ"),
                                                      QUrl(loopbackServer));
    EXPECT_EQ(reason, "http://evil.example:81 no es el servidor http://127.0.0.1:8080");
}
