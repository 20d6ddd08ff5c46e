/*
 * Copies an INI resource to disk when no file exists at the path. QSaveFile puts the content in
 * place only at commit, so a failed write leaves no partial file.
 */
#include "ShippedIni.h"

#include "TLog.h"

#include <QFile>
#include <QSaveFile>

namespace tervio {

void InstallShippedIni(const QString& name, const QString& iniPath)
{
    if (QFile::exists(iniPath))
        return;
    QFile shipped(QStringLiteral(":/resources/") + name);
    if (!shipped.open(QIODevice::ReadOnly))
        return;
    QSaveFile file(iniPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(shipped.readAll()) < 0 || !file.commit())
        AppLog().Write(QStringLiteral("No se pudo crear ") + iniPath);
}

} // namespace tervio
