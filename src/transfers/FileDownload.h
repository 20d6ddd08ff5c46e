#pragma once

#include <QString>

#include <functional>

namespace tervio {

class HttpClient;

// What a download written to disk holds: each kind has a size limit of its own and a name for the user.
enum class DownloadKind { Dictation, Report, Template, SignaturePicture };

// The largest file of a kind that is written to disk.
qint64 MaxDownloadBytes(DownloadKind kind);
// Tests make the limits small enough to pass.
void SetMaxDownloadBytes(DownloadKind kind, qint64 bytes);

// "Se detuvo la descarga del informe (x.docx): supera el tamaño máximo de 256 MB. ..."
QString DownloadTooLargeText(DownloadKind kind, const QString& file);

struct DownloadEvents
{
    std::function<void(qint64 expected)> workBegin; // once the reply starts; 0 when the server does not say
    std::function<void(qint64 received)> work;      // the bytes received so far
};

struct DownloadResult
{
    bool ok = false;
    bool tooLarge = false; // the body passed the kind's limit: the transfer was stopped
    QString errorText;     // why it failed, empty when ok; DownloadTooLargeText when tooLarge
};

// Receives the body of a GET into `file` (created or replaced) as it arrives, so a long download never
// sits in memory. The bytes written are counted, whether the server announced a length or not (chunked):
// once they would pass the kind's limit the transfer stops. An error status writes nothing. On failure the
// file is gone.
DownloadResult DownloadToFile(HttpClient& client, const QString& url, const QString& file, DownloadKind kind,
                              const DownloadEvents& events = {});

} // namespace tervio
