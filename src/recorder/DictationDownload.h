#pragma once

#include <QString>

#include <functional>

namespace tervio {

class HttpClient;

// Receives the body of a GET into a file (created or replaced) as it arrives, so a long dictation never
// sits in memory. `workBegin` gets the expected size (0 when the server does not say) once the reply
// starts, `work` the bytes received so far. On failure the error text is returned and the file is gone.
struct DownloadEvents
{
    std::function<void(qint64 expected)> workBegin;
    std::function<void(qint64 received)> work;
};
QString DownloadToFile(HttpClient& client, const QString& url, const QString& file, const DownloadEvents& events);

} // namespace tervio
