#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

namespace tervio {

struct HttpResult
{
    bool ok = false;
    int status = 0; // HTTP status, 0 when no reply arrived
    QByteArray body;
    QString errorText; // a readable reason when !ok, e.g. "HTTP 500 Internal Server Error"
};

// One HTTP client of the program (the main window's, the recorder's, ...): its own connections and
// cookie jar, the fixed user agent, TLS verification on. Requests wait in a local event loop, so
// timers, clicks and hotkeys keep running meanwhile. Main thread only.
class HttpClient : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultTimeoutMs = 30'000;
    static constexpr qint64 DefaultMaxBodyBytes = 16 * 1024 * 1024;
    static const QByteArray UserAgent;
    static const QByteArray Accept;

    explicit HttpClient(QObject* parent = nullptr);
    ~HttpClient() override;

    // Connect and inactivity time-out of each request.
    void setTimeout(int milliseconds) { m_timeoutMs = milliseconds; }
    // Largest body read into memory; a larger one fails the request.
    void setMaxBodyBytes(qint64 bytes) { m_maxBodyBytes = bytes; }

    // GET an address written as text; it is used as written (already escaped values stay as they are).
    // Only http and https addresses are fetched. A status outside 2xx counts as a failure.
    HttpResult get(const QString& url);

    // For callers that send their own requests (uploads): a request carrying this client's headers and
    // policies, the manager holding its cookies, and the same wait as get() for a started reply.
    QNetworkRequest makeRequest(const QUrl& url) const;
    QNetworkAccessManager& manager() { return *m_manager; }
    HttpResult waitFor(QNetworkReply* reply);
    // The same wait, but a successful reply's body goes to `sink` as it arrives instead of into memory
    // (no size cap; result.body stays empty). A sink answering false ends the request as failed.
    using BodySink = std::function<bool(const QByteArray& chunk)>;
    HttpResult waitFor(QNetworkReply* reply, const BodySink& sink);

    // Ends the requests in flight (their callers get an error) and drops the kept connections.
    void abortAll();

    // http/https with a host; anything else is refused before a request is made.
    static bool isFetchable(const QUrl& url);
    // A redirect names an address of the server's choosing: it is followed only to the same scheme, host
    // and port, or from http up to https on the same host, so a reply cannot send a request (and its
    // cookies) to another server or to this machine.
    static bool isFollowedRedirect(const QUrl& from, const QUrl& to);
    // "HTTP 404 Not Found" style text for a status outside 2xx.
    static QString statusErrorText(int status, const QByteArray& reason);

private:
    QNetworkAccessManager* m_manager;
    QList<QNetworkReply*> m_inFlight;
    int m_timeoutMs = DefaultTimeoutMs;
    qint64 m_maxBodyBytes = DefaultMaxBodyBytes;
};

} // namespace tervio
