/*
 * Runs HTTP requests and turns each reply into either a body or a readable reason for failure.
 * Callers use get, or start a reply themselves from makeRequest and the shared manager and pass it
 * to waitFor, which sees it through to its deletion. The signal handlers in waitFor collect data,
 * apply the size cap and decide on redirects, and they mark why they abort. That mark matters,
 * because Qt reports aborts and time-outs with the same error. Replies being waited for are listed
 * in m_inFlight so that abortAll can end them.
 */
#include "HttpClient.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>

namespace tervio {

const QByteArray HttpClient::UserAgent = QByteArrayLiteral("Mozilla/3.0 (compatible; Indy Library)");
const QByteArray HttpClient::Accept = QByteArrayLiteral("text/html, */*");

namespace {
const char* const AbortedByUs = "tervioAborted";
const char* const RefusedRedirect = "tervioRefusedRedirect";
} // namespace

HttpClient::HttpClient(QObject* parent) : QObject(parent), m_manager(new QNetworkAccessManager(this))
{
    m_manager->setCookieJar(new QNetworkCookieJar(m_manager));
}

HttpClient::~HttpClient()
{
    abortAll();
}

bool HttpClient::isFetchable(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

bool HttpClient::isFollowedRedirect(const QUrl& from, const QUrl& to)
{
    if (!isFetchable(to) || from.host().compare(to.host(), Qt::CaseInsensitive) != 0)
        return false;
    const QString fromScheme = from.scheme().toLower();
    const QString toScheme = to.scheme().toLower();
    const auto port = [](const QUrl& url, const QString& scheme) {
        return url.port(scheme == QLatin1String("https") ? 443 : 80);
    };
    // With equal schemes the ports must match. A step from https down to http falls through to the
    // last test and fails there.
    if (fromScheme == toScheme)
        return port(from, fromScheme) == port(to, toScheme);
    // The upgrade to the encrypted form of the same server, on its usual port.
    return fromScheme == QLatin1String("http") && toScheme == QLatin1String("https") && port(to, toScheme) == 443;
}

QString HttpClient::statusErrorText(int status, const QByteArray& reason)
{
    QString text = QStringLiteral("HTTP %1").arg(status);
    if (!reason.trimmed().isEmpty())
        text += QLatin1Char(' ') + QString::fromLatin1(reason.trimmed());
    return text;
}

QNetworkRequest HttpClient::makeRequest(const QUrl& url) const
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, UserAgent);
    request.setRawHeader("Accept", Accept);
    // With this policy Qt holds each redirect until redirectAllowed is emitted. waitFor does that,
    // so a reply started from this request relies on that wait to get past a redirect.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setTransferTimeout(m_timeoutMs);
    return request;
}

HttpResult HttpClient::get(const QString& url)
{
    const QUrl target(url, QUrl::TolerantMode);
    if (!isFetchable(target)) {
        HttpResult result;
        result.errorText = QStringLiteral("Dirección no válida: %1").arg(url);
        return result;
    }
    return waitFor(m_manager->get(makeRequest(target)));
}

HttpResult HttpClient::waitFor(QNetworkReply* reply)
{
    return waitFor(reply, BodySink());
}

// Takes a started reply and schedules its deletion before returning, so the caller must not keep
// it. The handlers use loop as their context object and vanish with it, which matters as they
// refer to local variables.
HttpResult HttpClient::waitFor(QNetworkReply* reply, const BodySink& sink)
{
    HttpResult result;
    m_inFlight.append(reply);

    QByteArray body;
    bool tooLarge = false;
    bool sinkFailed = false;
    QEventLoop loop;
    const auto overCap = [&](qint64 size) {
        // The cap guards memory only, so it is off when a sink takes the data. The flag keeps a
        // second signal from aborting again.
        if (!sink && size > m_maxBodyBytes && !tooLarge) {
            tooLarge = true;
            reply->abort();
        }
    };
    // An error page is never handed to the sink: only a 2xx body is the content asked for.
    const auto take = [&](const QByteArray& chunk) {
        if (!sink) {
            body.append(chunk);
            overCap(body.size());
            return;
        }
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (chunk.isEmpty() || sinkFailed || status < 200 || status >= 300)
            return;
        if (!sink(chunk)) {
            sinkFailed = true;
            reply->abort();
        }
    };
    connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // An announced length over the cap ends the request before its body is read; bodies
        // without a length are caught in take as they grow.
        if (length.isValid())
            overCap(length.toLongLong());
    });
    connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        if (tooLarge)
            return;
        take(reply->readAll());
    });
    // The reply already names the new address when it tells of a redirect: the one it came from is kept.
    connect(reply, &QNetworkReply::redirected, &loop, [reply, from = reply->url()](const QUrl& to) mutable {
        if (isFollowedRedirect(from, to)) {
            from = to;
            emit reply->redirectAllowed();
            return;
        }
        // The refused address is stored before the abort, so that the choice of text below can
        // tell this case from a time-out.
        reply->setProperty(RefusedRedirect, to.toDisplayString());
        reply->abort();
    });
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that has already finished will not signal again, and the loop would wait for it
    // without end.
    if (!reply->isFinished())
        loop.exec();

    m_inFlight.removeAll(reply);
    const QString host = reply->url().host();
    if (!reply->isFinished()) {
        // The application is ending: every event loop was told to leave.
        reply->setProperty(AbortedByUs, true);
        reply->abort();
    }
    // Bytes that arrived without being read yet are taken here, still subject to the cap or the
    // sink, so either may fail at this point too.
    if (!tooLarge)
        take(reply->readAll());

    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    result.status = statusAttribute.isValid() ? statusAttribute.toInt() : 0;
    const QByteArray reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();

    // The order matters: our own aborts come first, since they also leave OperationCanceledError
    // behind. The HTTP status then goes before Qt's error text, so a 404 reads as "HTTP 404 Not
    // Found".
    if (sinkFailed) {
        result.errorText = QStringLiteral("No se pudo guardar lo recibido de %1").arg(host);
    } else if (tooLarge) {
        result.errorText = QStringLiteral("La respuesta de %1 supera el tamaño máximo de %2 MB")
                               .arg(host)
                               .arg(m_maxBodyBytes / (1024 * 1024));
    } else if (const QString to = reply->property(RefusedRedirect).toString(); !to.isEmpty()) {
        result.errorText = QStringLiteral("%1 redirigió la solicitud a otro servidor (%2): no se sigue").arg(host, to);
    } else if (reply->property(AbortedByUs).toBool()) {
        result.errorText = QStringLiteral("Solicitud a %1 cancelada").arg(host);
    } else if (result.status >= 300) {
        result.errorText = statusErrorText(result.status, reason);
    } else if (reply->error() == QNetworkReply::OperationCanceledError) {
        // Nobody else aborts our replies: this is the transfer time-out.
        result.errorText =
            QStringLiteral("Tiempo de espera agotado: %1 no respondió en %2 s").arg(host).arg(m_timeoutMs / 1000);
    } else if (reply->error() != QNetworkReply::NoError) {
        result.errorText = reply->errorString();
    } else if (result.status < 200) {
        result.errorText = QStringLiteral("Respuesta no válida de %1").arg(host);
    } else {
        result.ok = true;
    }
    // The body of an error page may have been collected, but it is dropped here.
    if (result.ok)
        result.body = std::move(body);
    // Deletion waits for an event loop, because signals of this reply may still be on the call
    // stack.
    reply->deleteLater();
    return result;
}

void HttpClient::abortAll()
{
    // A copy is walked because aborting emits signals, and the code they run may change the list.
    const QList<QNetworkReply*> replies = m_inFlight;
    for (QNetworkReply* reply : replies) {
        reply->setProperty(AbortedByUs, true);
        reply->abort();
    }
    m_manager->clearConnectionCache();
}

} // namespace tervio
