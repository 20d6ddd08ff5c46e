#pragma once

#include <QString>

namespace tervio {

// Writes the INI file the program ships as the resource ":/resources/<name>" to `iniPath`, unless a file
// is there already (the user's own settings are never replaced). A failure is logged.
void InstallShippedIni(const QString& name, const QString& iniPath);

} // namespace tervio
