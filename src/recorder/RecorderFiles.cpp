#include "RecorderFiles.h"

#include "SystemRoutines.h"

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
    return stateDir + QStringLiteral("tmp") + SafeNamePart(studyId) + QStringLiteral(".wav");
}

QString HeadFile(const QString& tempDir, const QString& studyId)
{
    return tempDir + QStringLiteral("tmp_old") + SafeNamePart(studyId) + QStringLiteral(".wav");
}

} // namespace tervio
