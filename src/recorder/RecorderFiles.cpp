/*
 * Builds the names of the recorder's work files and puts finished content in place of an old file.
 * Text from outside goes through SafeNamePart before a folder and an extension are added.
 * ReplaceWithLinkOrCopy prepares the content under a partial name, then renames it over the
 * target.
 */
#include "RecorderFiles.h"

#include "SystemRoutines.h"
#include <QFile>
#include <cstdio>
#include <unistd.h>

namespace tervio {

QString SafeNamePart(const QString& text)
{
    // ":" too: the server tag is a whole address.
    QString safe = SafeFileNamePart(text);
    safe.replace(u':', u'_');
    return safe;
}

QString ServerTag(const QString& server)
{
    return SafeNamePart(server);
}

QString DictationFile(const QString& tempDir, const QString& server, const QString& studyId)
{
    return tempDir + ServerTag(server) + u'.' + SafeNamePart(studyId) + QStringLiteral(".wav");
}

QString DownloadedDictationFile(const QString& tempDir, const QString& server, const QString& studyId)
{
    return tempDir + ServerTag(server) + u'.' + SafeNamePart(studyId) + QStringLiteral(".mp3");
}

QString TakeFile(const QString& stateDir, const QString& studyId)
{
    // The server is not part of this name, so equal study ids on two servers share one take file.
    return stateDir + QStringLiteral("tmp") + SafeNamePart(studyId) + QStringLiteral(".wav");
}

bool ReplaceWithLinkOrCopy(const QString& source, const QString& target)
{
    const QString partial = target + QStringLiteral(".part");
    // A leftover partial file would make both link and QFile::copy fail, as neither overwrites an
    // existing name.
    QFile::remove(partial);
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(partial);
    if (::link(from.constData(), to.constData()) != 0 && !QFile::copy(source, partial))
        return false;
    const bool replaced = std::rename(to.constData(), QFile::encodeName(target).constData()) == 0;
    // A rename between two links of one file does nothing: the partial name may still be there.
    QFile::remove(partial);
    return replaced;
}

} // namespace tervio
