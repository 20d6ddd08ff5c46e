#pragma once

#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace tervio::ServerUrl {

// scheme://host[:port]/path/ with scheme and host lower-cased and a default port dropped. Empty when
// the address is no base a request can be appended to: not http(s), no host, user info, a query or
// fragment, or a path not ending with "/".
std::optional<QString> normaliseBase(const QString& server);
// scheme://host[:port] of a normalised base, as a browser writes a page's origin.
QString originOf(const QString& base);

// The origin of a page address (an Origin header, or a Referer's address) in the form of originOf();
// "null" when it names none (an opaque origin, a file, something unreadable).
QString pageOrigin(const QString& address);

using Query = QList<std::pair<QString, QString>>;
// `value` in UTF-8 with every byte but letters, digits and "-._~" written as %XX: the web server decodes
// exactly the value that came in, whatever it holds ("#", "&", "%", "+", line breaks).
QString encodeValue(const QString& value);
// A request address: the normalised `server` + `path` + "?" + name=value pairs joined by "&", each value
// encoded. Empty when `server` is not a valid base (the request then fails as an invalid address).
QString build(const QString& server, const QString& path, const Query& query = {});

} // namespace tervio::ServerUrl
