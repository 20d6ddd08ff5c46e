/*
 * Builds the properties request of a command, reduces the web server's reply to a few known forms
 * and makes text fit for the log. A reply is decoded, split into lines, checked for an ID and
 * trimmed, and comes out as DIE, ERROR or the properties themselves. The functions keep no state
 * between calls.
 */
#include "SessionProperties.h"

#include "NameValueList.h"
#include "ServerUrl.h"

#include <QStringDecoder>

namespace tervio {

int CommandIndex(const QString& text, const QStringList& list)
{
    const QString wanted = text.toLower();
    for (int i = 0; i < list.size(); ++i) {
        if (list.at(i).toLower() == wanted)
            return i;
    }
    return -1;
}

QString PropertiesRequestUrl(const QString& commandParameters, const QString& kind, const QString& antiCache)
{
    const NameValueList parameters = NameValueList::fromText(commandParameters);
    return ServerUrl::build(parameters.value(QStringLiteral("server")), QStringLiteral("tools/props.php"),
                            {{QStringLiteral("sid"), parameters.value(QStringLiteral("sid"))},
                             {QStringLiteral("id"), parameters.value(QStringLiteral("id"))},
                             {QStringLiteral("sql"), QStringLiteral("prop_") + kind},
                             {QStringLiteral("r"), antiCache}});
}

QString DecodeReplyText(const QByteArray& body)
{
    // Stateless makes a character cut off at the end count as an error instead of waiting for more
    // bytes. One error turns the whole body into Latin-1, not just the bad part.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(body);
    if (utf8.hasError())
        return QString::fromLatin1(body);
    return text;
}

namespace {

// Lines as a text list reads them: a break is CR LF, CR or LF, and a final break ends the last line
// rather than starting an empty one.
QStringList splitLines(const QString& text)
{
    QStringList lines;
    QString current;
    // True while characters have come since the last break: "a\n" gives one line, "a\n\nb" gives
    // "a", "" and "b", and empty text gives none.
    bool pending = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            lines.append(current);
            current.clear();
            pending = false;
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
        } else {
            current.append(c);
            pending = true;
        }
    }
    if (pending)
        lines.append(current);
    return lines;
}

// Covers the space and all below it; a no-break space (U+00A0) is kept.
bool isBlankOrControl(QChar c)
{
    return c.unicode() <= 0x20;
}

} // namespace

QString NormalisePropertiesReply(const QByteArray& body)
{
    const QStringList lines = splitLines(DecodeReplyText(body));
    // Holds for exactly one line in capitals; DIE with more lines after it goes on to the ID
    // check.
    if (lines.size() == 1 && lines.first() == QLatin1String("DIE"))
        return QStringLiteral("DIE");
    if (NameValueList(lines).value(QStringLiteral("ID")).isEmpty())
        return QStringLiteral("ERROR");

    const QString joined = lines.join(QStringLiteral("\r\n"));
    // The text kept is [first, last), with `last` one past the end. Trimming the joined text
    // removes empty lines at both ends, but leaves blanks at the ends of inner lines.
    qsizetype first = 0;
    qsizetype last = joined.size();
    while (first < last && isBlankOrControl(joined.at(first)))
        ++first;
    while (last > first && isBlankOrControl(joined.at(last - 1)))
        --last;
    const QString result = joined.mid(first, last - first);
    // An ID made only of control characters is gone after the trim: still no ID.
    if (NameValueList::fromText(result).value(QStringLiteral("ID")).isEmpty())
        return QStringLiteral("ERROR");
    return result;
}

QString CommandLogLine(const QString& command, const QString& sessionProperties)
{
    // Picks out the two wanted values rather than removing the others, so a property added later
    // stays out of the log.
    const NameValueList properties = NameValueList::fromText(sessionProperties);
    return command + QStringLiteral(" id=") + LogSafeText(properties.value(QStringLiteral("id"))) +
           QStringLiteral(" server=") + LogSafeText(properties.value(QStringLiteral("server")));
}

QString LogSafeText(const QString& text)
{
    QStringList lines = splitLines(text);
    for (QString& line : lines) {
        // The name ends at the first '=', so "SID=a=b" becomes "SID=(oculto)".
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals >= 0 && line.left(equals).compare(QLatin1String("sid"), Qt::CaseInsensitive) == 0)
            line = line.left(equals + 1) + QStringLiteral("(oculto)");
        // splitLines() has already taken out CR and LF, so this meets only the other control
        // characters, such as a tab.
        for (QChar& c : line) {
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                c = QLatin1Char('?');
        }
    }
    return lines.join(QStringLiteral("\\r\\n"));
}

} // namespace tervio
