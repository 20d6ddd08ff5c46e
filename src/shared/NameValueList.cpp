#include "NameValueList.h"

#include <QStringDecoder>

namespace tervio {

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "+" is a blank and %XX a byte; a "%" not followed by two hex digits stays as it is.
QByteArray percentDecode(QByteArrayView part)
{
    QByteArray out;
    out.reserve(part.size());
    for (qsizetype i = 0; i < part.size(); ++i) {
        const char c = part[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < part.size() && hexDigit(part[i + 1]) >= 0 && hexDigit(part[i + 2]) >= 0) {
            out += static_cast<char>(hexDigit(part[i + 1]) * 16 + hexDigit(part[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// Browsers send UTF-8; older pages may still send Latin-1, which is never mistaken for valid UTF-8
// in practice, so a failed UTF-8 decode falls back to it.
QString decodeText(const QByteArray& bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        return QString::fromLatin1(bytes);
    return text;
}

QStringView nameOf(const QString& line)
{
    const qsizetype eq = line.indexOf(u'=');
    return eq < 0 ? QStringView(line) : QStringView(line).left(eq);
}

} // namespace

NameValueList NameValueList::fromText(const QString& text)
{
    QStringList lines;
    qsizetype start = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        if (c != u'\r' && c != u'\n')
            continue;
        lines << text.mid(start, i - start);
        if (c == u'\r' && i + 1 < size && text.at(i + 1) == u'\n')
            ++i;
        start = i + 1;
    }
    // A final line break ends the last line; it does not open an empty one.
    if (start < size)
        lines << text.mid(start);
    return NameValueList(std::move(lines));
}

NameValueList NameValueList::fromQuery(const QByteArray& query)
{
    QStringList lines;
    qsizetype start = 0;
    while (start <= query.size()) {
        qsizetype end = query.indexOf('&', start);
        if (end < 0)
            end = query.size();
        const QByteArrayView part = QByteArrayView(query).sliced(start, end - start);
        if (!part.isEmpty()) {
            // Each piece is one line: an escaped line break must not split it into more lines, or a
            // value could smuggle extra names into the lists built from these lines.
            QString line = decodeText(percentDecode(part));
            line.replace(u'\r', u' ').replace(u'\n', u' ');
            lines << line;
        }
        start = end + 1;
    }
    return NameValueList(std::move(lines));
}

QString NameValueList::value(const QString& name) const
{
    for (const QString& line : m_lines) {
        if (nameOf(line).compare(name, Qt::CaseInsensitive) != 0)
            continue;
        const qsizetype eq = line.indexOf(u'=');
        return eq < 0 ? QString() : line.mid(eq + 1);
    }
    return {};
}

bool NameValueList::contains(const QString& name) const
{
    return indexOf(name) >= 0;
}

qsizetype NameValueList::indexOf(const QString& name) const
{
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        if (nameOf(m_lines.at(i)).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

} // namespace tervio
