#pragma once

#include <QString>
#include <QStringList>

namespace tervio {

// A list of name=value lines (command parameters, session properties). Names are matched without
// regard to letter case, the first matching line wins, a missing name reads as empty.
class NameValueList
{
public:
    NameValueList() = default;
    explicit NameValueList(QStringList lines) : m_lines(std::move(lines)) {}
    // Lines separated by CR LF, CR or LF.
    static NameValueList fromText(const QString& text);
    // A query string: cut at "&", "+" is a blank, percent escapes decoded (UTF-8, Latin-1 fallback);
    // an escaped CR or LF becomes a blank so that each piece stays one line.
    static NameValueList fromQuery(const QByteArray& query);

    QString value(const QString& name) const;
    bool contains(const QString& name) const;
    // The position of the first line of that name, -1 when there is none.
    qsizetype indexOf(const QString& name) const;
    const QStringList& lines() const { return m_lines; }
    QString toText() const { return m_lines.join(QStringLiteral("\r\n")); }

private:
    QStringList m_lines;
};

} // namespace tervio
