#pragma once

#include <QString>
#include <QStringList>

// Cutting the program's "|", "," and "/" separated lists into fields. Positions count from 1,
// field indexes from 0. Note the argument order: CountOccurrences takes the separator first.
namespace tervio {

int CountOccurrences(const QString& separator, const QString& text);
int NthOccurrence(const QString& text, const QString& separator, int n);
QStringList SplitFields(const QString& text, const QString& separator);
QString FieldAt(const QString& text, const QString& separator, int n);
int FieldCount(const QString& text, const QString& separator);

} // namespace tervio
