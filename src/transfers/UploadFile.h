#pragma once

#include <QByteArray>
#include <QString>

namespace tervio {

// Sends `file` to `url` as a multipart form with a new HTTP client of its own (cookies, redirects on the
// same server followed): first the file part named `partName`, carrying the file's bare name, type
// application/octet-stream, binary; then one text/plain quoted-printable field per name=value line of
// `fields`, in their order. The file is read from disk as it is sent.
//
// Returns the reply body, empty when nothing came back. A transfer that fails (no connection, time-out,
// error status, unreadable file) shows "Error al enviar: " and the reason, and returns empty. When the
// reply is exactly "OK" and `fields` holds a non-empty POSTSAVE value, that address is fetched with the
// same client when it lies on the server of `url` (ServerDataAddress), else it is logged; its outcome is
// ignored.
QString UploadFile(const QString& partName, const QString& file, const QString& url, const QString& fields);

// Quoted-printable transfer encoding (RFC 2045) of bytes: printable ASCII as it is, everything else as
// =XX, lines of at most 76 characters joined by soft breaks.
QByteArray QuotedPrintable(const QByteArray& bytes);

// A name for a Content-Disposition parameter in quotes: UTF-8, with '"', CR and LF escaped as browsers
// do (%22, %0D, %0A) so that a name can never end the header.
QByteArray DispositionName(const QString& name);

} // namespace tervio
