/*
 * Turns INI-style text into the lists of allowed and refused servers, with a message for each
 * problem found. A heading selects the list that the lines after it go to, and an address is added
 * only once it has been normalised. Nothing is read from disk or logged here; the caller does
 * both.
 */
#include "ServerPolicy.h"

#include "ServerUrl.h"
#include "SessionProperties.h"

namespace tervio {

ServerPolicy ServerPolicy::parse(const QByteArray& content)
{
    ServerPolicy policy;
    // Null before the first heading and under an unknown one. inUnknownSection tells these apart:
    // lines under an unknown heading are covered by its single message, stray lines at the top get
    // one each.
    QStringList* section = nullptr;
    bool inUnknownSection = false;
    const QStringList lines = QString::fromUtf8(content).split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines[i].trimmed();
        if (i == 0 && line.startsWith(QChar(0xFEFF)))
            line = line.mid(1).trimmed();
        if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#'))
            continue;
        const auto problem = [&](const QString& what) {
            policy.problems << QStringLiteral("línea %1: %2 \"%3\"").arg(i + 1).arg(what, LogSafeText(line.left(200)));
        };
        if (line.startsWith(u'[')) {
            // A heading without its ']' gets an empty name and counts as unknown, so its lines do
            // not slip into the section before it.
            const QString name = line.endsWith(u']') ? line.mid(1, line.size() - 2).trimmed() : QString();
            section = name.compare(QLatin1String("permitidos"), Qt::CaseInsensitive) == 0   ? &policy.allowed
                      : name.compare(QLatin1String("rechazados"), Qt::CaseInsensitive) == 0 ? &policy.refused
                                                                                            : nullptr;
            inUnknownSection = section == nullptr;
            if (inUnknownSection)
                problem(QStringLiteral("sección desconocida; sus líneas no cuentan"));
            continue;
        }
        if (inUnknownSection)
            continue;
        // The key before the first '=' is not looked at, so repeated numbers do no harm.
        const qsizetype equals = line.indexOf(u'=');
        if (section == nullptr)
            problem(QStringLiteral("fuera de [permitidos] y [rechazados]"));
        else if (equals < 0)
            problem(QStringLiteral("sin '='"));
        else if (const std::optional<QString> base = ServerUrl::normaliseBase(line.mid(equals + 1).trimmed()))
            *section << *base;
        else
            problem(QStringLiteral("dirección de servidor no válida"));
    }
    return policy;
}

} // namespace tervio
