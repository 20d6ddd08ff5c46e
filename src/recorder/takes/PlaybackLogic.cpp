#include "PlaybackLogic.h"

namespace tervio::PlaybackLogic {

namespace {

qint64 Within(qint64 value, qint64 lengthMs)
{
    return qBound<qint64>(0, value, qMax<qint64>(0, lengthMs));
}

// The mouse may be dragged past either end of the gauge: it then stands at that end.
qint64 PointUnder(qint64 lengthMs, int x, int width)
{
    return width > 0 ? lengthMs * qBound(0, x, width) / width : 0;
}

} // namespace

qint64 StepBack(qint64 cursorMs)
{
    return cursorMs < StepMs ? 0 : cursorMs - StepMs;
}

qint64 StepForward(qint64 cursorMs, qint64 lengthMs)
{
    return cursorMs + StepMs < lengthMs ? cursorMs + StepMs : qMax<qint64>(0, lengthMs);
}

qint64 PressPosition(qint64 lengthMs, int x, int width)
{
    return Within(PointUnder(lengthMs, x, width) + PressOffsetMs, lengthMs);
}

qint64 DragPosition(qint64 lengthMs, int x, int width)
{
    return Within(PointUnder(lengthMs, x, width), lengthMs);
}

qint64 PlayStart(qint64 cursorMs, qint64 lengthMs)
{
    return cursorMs >= lengthMs ? 0 : Within(cursorMs, lengthMs);
}

qint64 CursorAfterLevel(qint64 playerPositionMs, bool playerActive, qint64 cursorMs, qint64 lengthMs)
{
    if (playerPositionMs != 0)
        return Within(playerPositionMs, lengthMs);
    return playerActive ? cursorMs : Within(lengthMs, lengthMs);
}

} // namespace tervio::PlaybackLogic
