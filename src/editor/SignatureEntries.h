#pragma once

#include <QString>
#include <QStringList>

namespace tervio {

// The authorised signatures as the web server lists them, without a window: entries separated by ",",
// the fields of an entry by "|" (field 0 the picture's name, field 1 the text shown, further fields kept).
namespace SignatureEntries {

// The pieces of the reply that have at least two "|" fields, in reply order; any other piece (an empty
// reply, a trailing comma, a piece without "|") is skipped.
QStringList Parse(const QString& reply);
// Field 0 of an entry: the signature's name.
QString Name(const QString& entry);
// Field 1 of an entry: the text shown to the user.
QString Label(const QString& entry);

// Where a signature's picture is downloaded: tempDir + name + ".gif". The name comes from the server, so
// "/", "\" and control characters become "_" and a name too long for a file name is cut and made unique
// with a hash of the whole name: the file always stays inside tempDir.
QString LocalPictureFile(const QString& tempDir, const QString& name);

// The signature list request: server + "tools/signs.php?sid=" + sid + "&r=" + exam id + "&a=" + anti-cache
// value, on the normalised server with each value encoded; empty when the server is no valid base.
QString ListRequestUrl(const QString& server, const QString& sid, const QString& examId, const QString& antiCache);
// The signature image request: server + "firmas/" + name + ".gif?&a=" + anti-cache value, the name encoded.
QString PictureRequestUrl(const QString& server, const QString& name, const QString& antiCache);

// The question asked before signing a report that still holds placeholders: at most five are named.
QString UnfilledFieldsQuestion(const QStringList& placeholders);

} // namespace SignatureEntries
} // namespace tervio
