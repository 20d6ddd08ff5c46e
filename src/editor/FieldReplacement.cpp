/*
 * Turns "name=value" lines into bracketed search texts with the values that replace them, and
 * lists the bracketed placeholders that no line names. Replacements leaves its values encoded;
 * decoding them with DecodeValue is a separate step for the caller. The functions share no state,
 * and a line's name is the text before its first "=".
 */
#include "FieldReplacement.h"

#include <QSet>

namespace tervio::FieldReplacement {

namespace {

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// The number given by `digits` hexadecimal digits at `at`, or -1 when one is missing or not hexadecimal.
int hexNumber(const QString& text, qsizetype at, int digits)
{
    // Checked before any digit is read, so text.at never gets an index past the end; an escape cut
    // short yields -1.
    if (at + digits > text.size())
        return -1;
    int number = 0;
    for (int i = 0; i < digits; ++i) {
        const int digit = hexValue(text.at(at + i));
        if (digit < 0)
            return -1;
        number = number * 16 + digit;
    }
    return number;
}

QString nameOf(const QString& line)
{
    const qsizetype eq = line.indexOf(u'=');
    return eq < 0 ? QString() : line.left(eq);
}

} // namespace

QString DecodeValue(const QString& value)
{
    // Plain characters and escapes both add bytes here and are decoded together at the end, so one
    // character may span several escapes: "%C3%B1" becomes "ñ".
    QByteArray bytes;
    bytes.reserve(value.size());
    for (qsizetype i = 0; i < value.size();) {
        if (value.at(i) != u'%') {
            // Surrogate pairs stay together.
            const qsizetype length = value.at(i).isHighSurrogate() && i + 1 < value.size() ? 2 : 1;
            bytes += value.mid(i, length).toUtf8();
            i += length;
            continue;
        }
        // "u" is not a hexadecimal digit, so a two-digit escape cannot be mistaken for the wide
        // form.
        const bool wide = i + 1 < value.size() && (value.at(i + 1) == u'u' || value.at(i + 1) == u'U');
        if (wide) {
            const int code = hexNumber(value, i + 2, 4);
            if (code >= 0)
                bytes += QString(QChar(static_cast<char16_t>(code))).toUtf8();
            i += 6;
        } else {
            const int code = hexNumber(value, i + 1, 2);
            if (code >= 0)
                bytes += static_cast<char>(code);
            i += 3;
        }
    }
    QString text = QString::fromUtf8(bytes);
    text.remove(QChar(u'\0'));
    return text;
}

QList<Replacement> Replacements(const QStringList& propertyLines)
{
    QList<Replacement> result;
    result.reserve(propertyLines.size());
    for (const QString& line : propertyLines) {
        const qsizetype eq = line.indexOf(u'=');
        const QString name = eq < 0 ? QString() : line.left(eq);
        QString value;
        // Searched from the first line each time, so repeated names share one value: "EDAD=40" and
        // "edad=41" give [EDAD] and [edad], both with 40.
        for (const QString& candidate : propertyLines) {
            const qsizetype at = candidate.indexOf(u'=');
            if (at >= 0 && QStringView(candidate).left(at).compare(name, Qt::CaseInsensitive) == 0) {
                value = candidate.mid(at + 1);
                break;
            }
        }
        result.append({u'[' + name + u']', value});
    }
    return result;
}

QString PlaceholderPattern()
{
    return QStringLiteral("\\[[\\p{Lu}\\p{Nd}_]+\\]");
}

QStringList MissingPlaceholders(const QStringList& found, const QStringList& propertyLines)
{
    QSet<QString> provided;
    for (const QString& line : propertyLines) {
        if (line.contains(u'='))
            provided.insert(nameOf(line).toUpper());
    }
    QStringList missing;
    for (const QString& placeholder : found) {
        // Drops the brackets: "[EDAD]" has 6 characters, so 4 are taken from index 1.
        const QString name = placeholder.mid(1, placeholder.size() - 2);
        // Names are compared in upper case, but repeats are recognised by their exact text.
        if (!provided.contains(name.toUpper()) && !missing.contains(placeholder))
            missing.append(placeholder);
    }
    return missing;
}

} // namespace tervio::FieldReplacement
