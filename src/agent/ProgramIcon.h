#pragma once

#include <QIcon>
#include <QPixmap>

namespace tervio {

// The program's picture at `size` logical pixels, sharp on a scaled screen: drawn from the resource's
// larger rendering (:/resources/tervio@2x.png) when the screen needs more pixels than tervio.png has, or
// a drawn stand-in when the resource is missing. The ratio defaults to the highest of the screens.
QPixmap ProgramPixmap(int size, qreal devicePixelRatio = 0);
QIcon ProgramIcon();

} // namespace tervio
