/*
 * Reads the server's list of signatures, where commas separate the entries and "|" the fields of
 * each, and builds the addresses, picture file names and question text used when signing. Parse
 * yields the entries that Name and Label then take apart. Nothing is stored between calls.
 */
#include "SignatureEntries.h"

#include "FieldRoutines.h"
#include "ServerUrl.h"
#include "SystemRoutines.h"

#include <QCryptographicHash>

namespace tervio::SignatureEntries {

namespace {

const QString kEntrySeparator = QStringLiteral(",");
const QString kFieldSeparator = QStringLiteral("|");
// Room for ".gif" and a hash within the 255 bytes a file name may take.
constexpr qsizetype kMaxNameBytes = 200;
constexpr int kNamedPlaceholders = 5;

} // namespace

QStringList Parse(const QString& reply)
{
    // Cut once: a reply of many pieces must not be split again for each of them.
    QStringList entries;
    for (const QString& piece : SplitFields(reply, kEntrySeparator)) {
        // Two fields are required because Label reads the second; a piece such as "x", with no
        // "|", is dropped.
        if (FieldCount(piece, kFieldSeparator) >= 2)
            entries.append(piece);
    }
    return entries;
}

QString Name(const QString& entry)
{
    return FieldAt(entry, kFieldSeparator, 0);
}

QString Label(const QString& entry)
{
    return FieldAt(entry, kFieldSeparator, 1);
}

QString LocalPictureFile(const QString& tempDir, const QString& name)
{
    QString safe = SafeFileNamePart(name);
    if (safe.toUtf8().size() > kMaxNameBytes) {
        // Hashed from the full original name, so long names that agree in the part kept still get
        // different files.
        const QByteArray hash = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
        // 17 is the "-" plus 16 hash digits: 250 ASCII letters are cut to 183, and the result is
        // 200 bytes before ".gif".
        while (safe.toUtf8().size() > kMaxNameBytes - 17)
            safe.chop(1);
        // chop removes single UTF-16 units and may split a surrogate pair; the half left over goes
        // too.
        if (!safe.isEmpty() && safe.back().isHighSurrogate())
            safe.chop(1);
        safe += u'-' + QString::fromLatin1(hash);
    }
    return tempDir + safe + QStringLiteral(".gif");
}

QString ListRequestUrl(const QString& server, const QString& sid, const QString& examId, const QString& antiCache)
{
    return ServerUrl::build(server, QStringLiteral("tools/signs.php"),
                            {{QStringLiteral("sid"), sid}, {QStringLiteral("r"), examId}, {QStringLiteral("a"), antiCache}});
}

QString PictureRequestUrl(const QString& server, const QString& name, const QString& antiCache)
{
    const QString base = ServerUrl::build(server, QString());
    // With no base the result is empty, not a path without a server.
    if (base.isEmpty())
        return {};
    return base + QStringLiteral("firmas/") + ServerUrl::encodeValue(name) + QStringLiteral(".gif?&a=") +
           ServerUrl::encodeValue(antiCache);
}

QString UnfilledFieldsQuestion(const QStringList& placeholders)
{
    QString names = placeholders.mid(0, kNamedPlaceholders).join(QStringLiteral(", "));
    // With 7 placeholders, five are named and " y 2 más" follows.
    if (placeholders.size() > kNamedPlaceholders)
        names += QStringLiteral(" y %1 más").arg(placeholders.size() - kNamedPlaceholders);
    return QStringLiteral("El informe tiene campos sin completar: ") + names +
           QStringLiteral(". ¿Firmar de todos modos?");
}

} // namespace tervio::SignatureEntries
