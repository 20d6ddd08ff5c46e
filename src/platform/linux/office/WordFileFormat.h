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
// The office's import/export filter name; empty for NotWord. For a compound file that is Word 97's.
QString filterName(WordFileKind kind);
// A compound file is one of several Word generations (Word 97 and later, Word 6/95, older) that only the
// office's own detection tells apart. The filter to load it with, given what the detection found (empty when
// nothing): a Word import filter of the text processor as found, anything else (a spreadsheet, nothing)
// Word 97's, which then reads it or refuses it as before.
QString compoundFileFilter(const QString& detectedFilter);
// The format SaveAs writes for a file name: Word 97 for ".doc", else .docx.
WordFileKind saveKindForName(const QString& fileName);

} // namespace tervio::office
