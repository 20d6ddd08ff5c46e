// Any bytes as the server addresses a web server writes into its data: the properties reply's server line
// (first line of the input), a POSTSAVE value (second line) and, when a third line is a usable server, the
// window's server (else a fixed one). A window never gets a server other than its own, and a POSTSAVE
// address that is let through is fetched on that server and nowhere else.
#include "NameValueList.h"
#include "ServerDataAddress.h"
#include "ServerUrl.h"
#include "WindowServer.h"

#include <cstdint>
#include <cstdlib>

using namespace tervio;

namespace {

void checkReplyServer(const QString& named, const QString& base)
{
    const QString reply = QStringLiteral("id=1\r\nserver=") + named + QStringLiteral("\r\nsid=s");
    const WindowServer pinned = PinWindowServer(reply, base);
    const NameValueList read = NameValueList::fromText(pinned.properties);
    switch (pinned.verdict) {
    case WindowServer::Verdict::Same:
        // What every window reads is the approved base itself, and it stays so when checked again.
        if (read.value(QStringLiteral("server")) != base || read.value(QStringLiteral("id")) != QLatin1String("1") ||
            PinWindowServer(pinned.properties, base).verdict != WindowServer::Verdict::Same)
            std::abort();
        if (const std::optional<QString> other = ServerUrl::normaliseBase(named.trimmed()); other && *other != base)
            std::abort();
        break;
    case WindowServer::Verdict::None:
        if (!read.value(QStringLiteral("server")).isEmpty() || pinned.properties != reply)
            std::abort();
        break;
    case WindowServer::Verdict::Other:
        if (!pinned.properties.isEmpty() || pinned.named.isEmpty())
            std::abort();
        break;
    }
}

void checkPostSave(const QString& value, const QString& base)
{
    const QUrl server(base);
    const QUrl address(value, QUrl::TolerantMode);
    if (!ServerDataAddress::refusal(address, server).isEmpty())
        return;
    // The address as it is fetched (written out and read again) lies on the window's server.
    const QUrl fetched(address.toString(QUrl::FullyEncoded), QUrl::TolerantMode);
    const int defaultPort = server.scheme() == QLatin1String("https") ? 443 : 80;
    if (fetched.scheme().toLower() != server.scheme() ||
        fetched.host(QUrl::FullyEncoded).toLower() != server.host(QUrl::FullyEncoded) ||
        fetched.port(defaultPort) != server.port(defaultPort) || !fetched.userInfo().isEmpty())
        std::abort();
    if (fetched.port(defaultPort) == ServerDataAddress::AgentPort &&
        (fetched.host() == QLatin1String("127.0.0.1") || fetched.host() == QLatin1String("localhost")))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QList<QByteArray> lines = bytes.split('\n');
    const QString named = QString::fromUtf8(lines.value(0)).remove(u'\r');
    const QString postSave = QString::fromUtf8(lines.value(1)).remove(u'\r');
    const QString base = ServerUrl::normaliseBase(QString::fromUtf8(lines.value(2)).remove(u'\r'))
                             .value_or(QStringLiteral("http://ris.example:8080/app/"));
    checkReplyServer(named, base);
    checkPostSave(postSave, base);
    return 0;
}
