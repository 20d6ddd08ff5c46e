/*
 * Streams the body of a GET to disk under a size limit that depends on the kind of content.
 * DownloadToFile opens the target, starts the reply on the client's manager and hands waitFor a
 * sink that counts and writes each chunk. Answering false from the sink ends the transfer, and the
 * reason is kept in local variables for the final text. The limits are shared by the whole process
 * and read once per download, so a change does not affect one already running.
 */
#include "FileDownload.h"

#include "HttpClient.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <array>

namespace tervio {

namespace {

constexpr qint64 MiB = 1024 * 1024;

// Far above any real file of the kind; only a server gone wrong (or hostile) reaches them.
std::array<qint64, 4> limits = {
    1024 * MiB, // a dictation: days of speech as MP3
    256 * MiB,  // a report, pictures included
    64 * MiB,   // a template
    4 * MiB,    // a signature picture
};

QString whatIsDownloaded(DownloadKind kind)
{
    switch (kind) {
    case DownloadKind::Dictation:
        return QStringLiteral("del dictado");
    case DownloadKind::Report:
        return QStringLiteral("del informe");
    case DownloadKind::Template:
        return QStringLiteral("de la plantilla");
    case DownloadKind::SignaturePicture:
        break;
    }
    return QStringLiteral("de la imagen de la firma");
}

// Megabytes round down and kilobytes round up, so 1500 bytes shows as "2 KB" and a small limit
// other than zero never reads as 0.
QString sizeText(qint64 bytes)
{
    if (bytes >= MiB)
        return QStringLiteral("%1 MB").arg(bytes / MiB);
    return QStringLiteral("%1 KB").arg((bytes + 1023) / 1024);
}

} // namespace

qint64 MaxDownloadBytes(DownloadKind kind)
{
    // The enum value is the index, so the order of the limits must match the order of
    // DownloadKind; a new kind needs an entry there too.
    return limits.at(static_cast<size_t>(kind));
}

void SetMaxDownloadBytes(DownloadKind kind, qint64 bytes)
{
    limits.at(static_cast<size_t>(kind)) = bytes;
}

QString DownloadTooLargeText(DownloadKind kind, const QString& file)
{
    return QStringLiteral("Se detuvo la descarga %1 (%2): supera el tamaño máximo de %3. El archivo incompleto se borró.")
        .arg(whatIsDownloaded(kind), QFileInfo(file).fileName(), sizeText(MaxDownloadBytes(kind)));
}

DownloadResult DownloadToFile(HttpClient& client, const QString& url, const QString& file, DownloadKind kind,
                              const DownloadEvents& events)
{
    DownloadResult result;
    const QUrl target(url, QUrl::TolerantMode);
    if (!HttpClient::isFetchable(target)) {
        result.errorText = QStringLiteral("Dirección no válida: %1").arg(url);
        return result;
    }

    QFile out(file);
    if (out.exists() && !out.remove()) {
        result.errorText = QStringLiteral("No se pudo reemplazar %1: %2").arg(file, out.errorString());
        return result;
    }
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        result.errorText = QStringLiteral("No se pudo crear %1: %2").arg(file, out.errorString());
        return result;
    }

    QNetworkReply* reply = client.manager().get(client.makeRequest(target));
    bool begun = false;
    const QMetaObject::Connection progress =
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [&](qint64 received, qint64 total) {
        if (!begun) {
            begun = true;
            // Qt reports a total of -1 when the length is unknown; it is passed on as 0.
            if (events.workBegin)
                events.workBegin(qMax<qint64>(0, total));
        }
        if (events.work)
            events.work(received);
    });
    const qint64 limit = MaxDownloadBytes(kind);
    qint64 written = 0;
    QString writeError;
    const HttpResult got = client.waitFor(reply, [&](const QByteArray& chunk) {
        // The test comes before the write, so the file never passes the limit. With a limit of 100
        // and 90 written, a chunk of 10 is stored and one of 11 stops the transfer.
        if (written + chunk.size() > limit) {
            result.tooLarge = true;
            return false;
        }
        if (out.write(chunk) != chunk.size()) {
            writeError = QStringLiteral("No se pudo escribir %1: %2").arg(file, out.errorString());
            return false;
        }
        written += chunk.size();
        return true;
    });
    // The handler above refers to this frame; the reply itself goes later.
    QObject::disconnect(progress);
    out.close();
    // QFile buffers its writes, so a full disk may show only when close flushes them.
    if (writeError.isEmpty() && out.error() != QFileDevice::NoError)
        writeError = QStringLiteral("No se pudo escribir %1: %2").arg(file, out.errorString());

    // A sink that refuses also makes waitFor fail with a general text, so the more exact local
    // reasons are looked at first.
    if (result.tooLarge)
        result.errorText = DownloadTooLargeText(kind, file);
    else if (!writeError.isEmpty())
        result.errorText = writeError;
    else if (!got.ok)
        result.errorText = got.errorText;
    result.ok = result.errorText.isEmpty();
    if (!result.ok)
        QFile::remove(file);
    return result;
}

} // namespace tervio
