#pragma once

#include <QIcon>
#include <QPixmap>

namespace tervio {

// The program's picture (:/resources/tervio.png), or a drawn stand-in when the resource is missing.
QPixmap ProgramPixmap(int size);
QIcon ProgramIcon();

} // namespace tervio
