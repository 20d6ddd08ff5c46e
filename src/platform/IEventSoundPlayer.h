#pragma once

#include <QByteArray>

namespace tervio {

// Plays the short event sounds of the recorder (complete WAV file images held in memory).
class IEventSoundPlayer
{
public:
    enum class Result {
        Played,   // heard to its end (started, for startWavImage)
        BadImage, // not a PCM WAV image this player can read
        NoOutput, // no sound output could be opened; nothing was played
    };

    virtual ~IEventSoundPlayer() = default;
    // Plays the image and returns only when it has ended; the caller's event loop keeps running meanwhile.
    virtual Result playWavImage(const QByteArray& image) = 0;
    // Starts the image and returns without waiting for its end (Played: it is under way). A sound asked for
    // afterwards first waits for this one, so two never overlap. A player that cannot play in the
    // background plays it to its end here.
    virtual Result startWavImage(const QByteArray& image) { return playWavImage(image); }
};

} // namespace tervio
