#pragma once

#include <QByteArray>

namespace tervio {

// Plays the short event sounds of the recorder (complete WAV file images held in memory).
class IEventSoundPlayer
{
public:
    enum class Result {
        Played,   // heard to its end
        BadImage, // not a PCM WAV image this player can read
        NoOutput, // no sound output could be opened; nothing was played
    };

    virtual ~IEventSoundPlayer() = default;
    // Plays the image and returns only when it has ended; the caller's event loop keeps running meanwhile.
    virtual Result playWavImage(const QByteArray& image) = 0;
};

} // namespace tervio
