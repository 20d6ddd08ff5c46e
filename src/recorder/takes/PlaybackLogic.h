#pragma once

#include <QtGlobal>

namespace tervio {

// The cursor arithmetic of the recorder's playback and navigation, in milliseconds. The cursor is the
// gauge's progress, always within 0 and the gauge's maximum (the dictation's length).
namespace PlaybackLogic {

inline constexpr qint64 StepMs = 3000;
// A press on the gauge lands this far after the point clicked.
inline constexpr qint64 PressOffsetMs = 100;

// Three seconds back, not before 0.
qint64 StepBack(qint64 cursorMs);
// Three seconds on, not past the end.
qint64 StepForward(qint64 cursorMs, qint64 lengthMs);
// A press at pixel x of a gauge `width` pixels wide: the point under the mouse plus 100 ms, kept within
// the length.
qint64 PressPosition(qint64 lengthMs, int x, int width);
// A drag: the point under the mouse, kept within the length.
qint64 DragPosition(qint64 lengthMs, int x, int width);
// Where playback begins: the cursor, or the start when the cursor stands at the end.
qint64 PlayStart(qint64 cursorMs, qint64 lengthMs);
// The cursor after a level event: the position heard, or the end once the player has closed.
qint64 CursorAfterLevel(qint64 playerPositionMs, bool playerActive, qint64 cursorMs, qint64 lengthMs);
// The counter (hundredths of a second) for a cursor.
inline qint64 CounterOf(qint64 cursorMs)
{
    return cursorMs / 10;
}

} // namespace PlaybackLogic
} // namespace tervio
