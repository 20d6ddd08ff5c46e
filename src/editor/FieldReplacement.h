#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace tervio::FieldReplacement {

// A property's value as it goes into the document: "%XX" (two hex digits) is that byte, "%uXXXX" (or
// "%U") that character as UTF-8, every other character stays as it is ("+" too); a malformed escape is
// dropped (three characters for the two-digit form, six for the "%u" form, fewer at the end of the
// value). The bytes are read as UTF-8; NUL characters, which no document can hold, are left out.
QString DecodeValue(const QString& value);

struct Replacement
{
    QString searchText; // "[" + name + "]"
    QString value;      // as the property holds it, before decoding
};
// One replacement per property line, in the lines' order: the name is the text before the line's first
// "=" (empty for a line without "="), the value that of the first line with "=" whose name equals it,
// letter case ignored (empty when none).
QList<Replacement> Replacements(const QStringList& propertyLines);

// The pattern of a placeholder the server may fill: "[" + upper-case letters, digits or "_" + "]".
QString PlaceholderPattern();
// The placeholders found in the document that no property names (letter case ignored), each once, in the
// order found.
QStringList MissingPlaceholders(const QStringList& found, const QStringList& propertyLines);

} // namespace tervio::FieldReplacement
