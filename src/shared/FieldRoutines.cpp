/*
 * Counts, locates and cuts out fields in separator-delimited text; FieldAt and FieldCount both go
 * through SplitFields, so they agree on where a field begins.
 */
#include "FieldRoutines.h"

namespace tervio {

int CountOccurrences(const QString& separator, const QString& text)
{
    if (separator.isEmpty())
        return 0;
    int count = 0;
    // The search resumes one character after the last hit, so overlapping matches count: "||"
    // occurs twice in "|||".
    for (qsizetype at = text.indexOf(separator); at >= 0; at = text.indexOf(separator, at + 1))
        ++count;
    return count;
}

int NthOccurrence(const QString& text, const QString& separator, int n)
{
    if (separator.isEmpty() || n < 1)
        return 0;
    qsizetype at = -1;
    for (int found = 0; found < n; ++found) {
        at = text.indexOf(separator, at + 1);
        if (at < 0)
            return 0;
    }
    // Shifted to count from 1, which leaves 0 for "not found": the second "|" in "a|b|c" gives 4.
    return static_cast<int>(at) + 1;
}

QStringList SplitFields(const QString& text, const QString& separator)
{
    // An empty separator cannot cut anything: the whole text is the one field.
    if (separator.isEmpty())
        return {text};
    return text.split(separator, Qt::KeepEmptyParts, Qt::CaseSensitive);
}

QString FieldAt(const QString& text, const QString& separator, int n)
{
    const QStringList fields = SplitFields(text, separator);
    if (n < 0 || n >= fields.size())
        return {};
    return fields.at(n);
}

int FieldCount(const QString& text, const QString& separator)
{
    return static_cast<int>(SplitFields(text, separator).size());
}

} // namespace tervio
