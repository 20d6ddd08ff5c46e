/*
 * Streams the body of a GET into a file through handlers on the reply, while HttpClient waits for
 * the reply to end. The first write error aborts the transfer, and the final error text decides
 * whether the file stays. The handlers capture local variables by reference, so they are
 * disconnected before the function returns.
 */
#include "DictationDownload.h"

#include "HttpClient.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace tervio {

QString DownloadToFile(HttpClient& client, const QString& url, const QString& file, const DownloadEvents& events)
{
    const QUrl target(url, QUrl::TolerantMode);
    if (!HttpClient::isFetchable(target))
        return QStringLiteral("Dirección no válida: %1").arg(url);

    QFile out(file);
    // The old file goes before the request is sent, so a failed transfer cannot leave an earlier
    // dictation under this name.
    if (out.exists() && !out.remove())
        return QStringLiteral("No se pudo reemplazar %1: %2").arg(file, out.errorString());
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QStringLiteral("No se pudo crear %1: %2").arg(file, out.errorString());

    QNetworkReply* reply = client.manager().get(client.makeRequest(target));
    QString writeError;
    bool begun = false;
    // Connected before the client's own wait: the body goes to the file and the wait finds nothing left.
    const QMetaObject::Connection reading = QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        const QByteArray chunk = reply->readAll();
        if (!writeError.isEmpty())
            return;
        // A short write, as on a full disk, aborts the reply; chunks that still arrive are read
        // and dropped.
        if (out.write(chunk) != chunk.size()) {
            writeError = QStringLiteral("No se pudo escribir %1: %2").arg(file, out.errorString());
            reply->abort();
        }
    });
    const QMetaObject::Connection progress =
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [&](qint64 received, qint64 total) {
        // Qt gives a total of -1 when the size is unknown, which workBegin gets as 0.
        if (!begun) {
            begun = true;
            if (events.workBegin)
                events.workBegin(qMax<qint64>(0, total));
        }
        if (events.work)
            events.work(received);
    });
    const HttpResult result = client.waitFor(reply);
    // The handlers above refer to this frame; the reply itself goes later.
    QObject::disconnect(reading);
    QObject::disconnect(progress);
    if (writeError.isEmpty() && result.ok && !result.body.isEmpty() && out.write(result.body) != result.body.size())
        writeError = QStringLiteral("No se pudo escribir %1: %2").arg(file, out.errorString());
    out.close();
    if (writeError.isEmpty() && out.error() != QFileDevice::NoError)
        writeError = QStringLiteral("No se pudo escribir %1: %2").arg(file, out.errorString());
    // The write error comes first, since the abort it causes gives the reply an error of its own.
    const QString error = !writeError.isEmpty() ? writeError : result.ok ? QString() : result.errorText;
    if (!error.isEmpty())
        QFile::remove(file);
    return error;
}

} // namespace tervio
