#pragma once

#include <QString>

class QTimer;

namespace tervio {

struct RecorderHost;

// What the recorder's actions (takes, playback, sending) show in the recorder window and read from it:
// the gauge that holds the cursor, the position display, the button pictures, the status line, the
// selected row and the event sounds. The window implements it; the state lives in DictationSession.
class IRecorderView
{
public:
    virtual ~IRecorderView() = default;

    // The gauge: the cursor (progress) and the dictation's length (maximum), in milliseconds. Also used
    // as the progress bar of a send.
    virtual qint64 cursorMs() const = 0;
    virtual void setCursorMs(qint64 ms) = 0;
    virtual qint64 lengthMs() const = 0;
    virtual void setLengthMs(qint64 ms) = 0;
    virtual int gaugeWidth() const = 0;
    virtual void repaintGauge(bool now) = 0;

    // The position display: hundredths of a second.
    virtual qint64 counter() const = 0;
    virtual void setCounter(qint64 hundredths) = 0;
    virtual void showCounter() = 0;

    // The record button blinks during a take; the position display runs during a take and playback.
    virtual QTimer& blinkTimer() = 0;
    virtual QTimer& positionTimer() = 0;
    virtual void showRecordPicture(bool shown) = 0;
    // The play button shows the pause picture while sound plays.
    virtual void showPausePicture(bool shown) = 0;

    virtual int selectedRow() const = 0;
    virtual QString rowCaption(int row) const = 0;
    virtual QString statusText() const = 0;
    virtual void setStatusText(const QString& text) = 0;
    virtual bool autosave() const = 0;
    virtual void playEventSound(const QString& name) = 0;
    // Closes the window the way its close button does (the close question first).
    virtual void requestClose() = 0;

    virtual RecorderHost& host() = 0;

    // While one is held the window is never deleted: a close then waits for the last one to end.
    // Whatever runs a nested event loop on the window's behalf holds one.
    virtual void holdOpen() = 0;
    virtual void releaseHold() = 0;

    class Hold
    {
    public:
        explicit Hold(IRecorderView& view) : m_view(view) { m_view.holdOpen(); }
        ~Hold() { m_view.releaseHold(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        IRecorderView& m_view;
    };
};

} // namespace tervio
