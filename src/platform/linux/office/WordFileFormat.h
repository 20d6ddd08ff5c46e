#pragma once

#include <QByteArray>
#include <QString>

namespace tervio::office {

// Word files are told apart by their first bytes: "PK" (a zip package, .docx) or D0 CF (a compound
// file, .doc). The office is always given the matching filter: left to guess, it hung for minutes on
// a picture and crashed on random bytes.
enum class WordFileKind
{
    NotWord,
    Docx,
    Doc
};

WordFileKind wordFileKindOf(const QByteArray& firstBytes);
// Reads the first bytes of `fileName`; a missing or unreadable file is NotWord.
WordFileKind wordFileKind(const QString& fileName);
// The office's import/export filter name; empty for NotWord.
QString filterName(WordFileKind kind);
// The format SaveAs writes for a file name: Word 97 for ".doc", else .docx.
WordFileKind saveKindForName(const QString& fileName);

} // namespace tervio::office
