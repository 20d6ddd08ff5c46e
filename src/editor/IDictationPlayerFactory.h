#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace tervio {

// What an editor asks of the dictation player beside it.
class IDictationPlayer
{
public:
    virtual ~IDictationPlayer() = default;
    // The player raises itself above the other windows once more, shortly (the editor was shown or
    // activated).
    virtual void EnableTopTimer() = 0;
};

// Opens the dictation player that an editor keeps beside itself for its exam's dictation. The editor
// asks only when sound works and it has no player yet; without a factory it opens none, as with no
// sound.
class IDictationPlayerFactory
{
public:
    virtual ~IDictationPlayerFactory() = default;
    // The player of `editor` for the dictation in `audioFile`: placed at the top right of the work area
    // with a 60-pixel margin, its position timer at 20 ms, kept above `editor`, the dictation loaded, then
    // shown with its top-placement timer enabled. Every control of the player ends with
    // `giveKeyboardBack` (the keyboard back to the editor's document). Null when the dictation cannot be
    // loaded (nothing is left open then). The editor owns the window it gets: it hides and shows it with
    // itself, enables its top-placement timer (IDictationPlayer) when it is shown or activated, and deletes it
    // when it is destroyed.
    virtual QWidget* OpenPlayer(QWidget* editor, const QString& audioFile, std::function<void()> giveKeyboardBack) = 0;
};

} // namespace tervio
