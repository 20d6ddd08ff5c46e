/*
 * Tells a Word file's kind from its content and maps kinds to the office's filter names. Loading
 * goes by the first two bytes, whatever the file is called, while saving goes by the name's ending
 * alone.
 */
#include "WordFileFormat.h"

#include <QFile>
#include <QStringList>

namespace tervio::office {

WordFileKind wordFileKindOf(const QByteArray& firstBytes)
{
    if (firstBytes.size() < 2)
        return WordFileKind::NotWord;
    if (firstBytes[0] == 'P' && firstBytes[1] == 'K')
        return WordFileKind::Docx;
    // Plain char may be signed: uncast, 0xD0 would compare as -48 and never match.
    if (static_cast<unsigned char>(firstBytes[0]) == 0xD0 && static_cast<unsigned char>(firstBytes[1]) == 0xCF)
        return WordFileKind::Doc;
    return WordFileKind::NotWord;
}

WordFileKind wordFileKind(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return WordFileKind::NotWord;
    // An empty or one-byte file gives fewer than two bytes, which wordFileKindOf takes as NotWord.
    return wordFileKindOf(file.read(2));
}

QString filterName(WordFileKind kind)
{
    switch (kind) {
    case WordFileKind::Docx:
        return QStringLiteral("MS Word 2007 XML");
    case WordFileKind::Doc:
        return QStringLiteral("MS Word 97");
    case WordFileKind::NotWord:
        break;
    }
    return {};
}

QString compoundFileFilter(const QString& detectedFilter)
{
    static const QStringList wordFilters{
        QStringLiteral("MS Word 97"),     QStringLiteral("MS Word 97 Vorlage"), QStringLiteral("MS Word 95"),
        QStringLiteral("MS Word 95 Vorlage"), QStringLiteral("MS WinWord 6.0"),  QStringLiteral("MS WinWord 5"),
    };
    // The match is exact, letter case included; an empty name is not in the list and so becomes
    // "MS Word 97".
    return wordFilters.contains(detectedFilter) ? detectedFilter : filterName(WordFileKind::Doc);
}

WordFileKind saveKindForName(const QString& fileName)
{
    return fileName.endsWith(QStringLiteral(".doc"), Qt::CaseInsensitive) ? WordFileKind::Doc : WordFileKind::Docx;
}

} // namespace tervio::office
