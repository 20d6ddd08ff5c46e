#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tervio {

// The position (from 0) of the first entry of `list` equal to `text`, both lower-cased; -1 when none.
int CommandIndex(const QString& text, const QStringList& list);

// The properties request for a command: the normalised server + "tools/props.php?sid=...&id=...&sql=prop_<kind>&r=...",
// each value percent-encoded so that the web server receives it as the page sent it. Empty when the
// server is no valid base.
QString PropertiesRequestUrl(const QString& commandParameters, const QString& kind, const QString& antiCache);

// The reply rules of the properties request: "DIE" for the single line DIE (a trailing line break
// allowed), "ERROR" when the first line named ID (any case) is missing or empty, otherwise the lines
// joined with CR LF and trimmed of blanks and control characters at both ends.
QString NormalisePropertiesReply(const QByteArray& body);

// Reply bytes as text: UTF-8 when they are valid UTF-8, Latin-1 otherwise.
QString DecodeReplyText(const QByteArray& body);

// What the log keeps of a command: its name, the exam id and the server, e.g.
// "OpenEditor id=1001 server=http://ris.example/"; never names, record numbers or other properties.
QString CommandLogLine(const QString& command, const QString& sessionProperties);

// Name=value lines made fit for one log line: line breaks written as \r\n, other control characters as
// '?', and the web session identifier (`sid`) hidden.
QString LogSafeText(const QString& text);

} // namespace tervio
