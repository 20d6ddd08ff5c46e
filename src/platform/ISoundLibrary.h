#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace tervio {

// One dictation opened for playback with a tempo of its own. Lengths and positions are bytes of the
// decoded 16-bit samples at the file's own rate and channel count, whatever the tempo. A new stream
// stands at 0, not playing. Main thread only.
class ISoundStream
{
public:
    virtual ~ISoundStream() = default;

    virtual int sampleRate() const = 0;
    virtual int channels() const = 0;
    virtual qint64 length() const = 0;
    virtual qint64 position() const = 0;
    // Kept within the stream; a playing stream goes on playing from there, a paused one stays paused.
    virtual void setPosition(qint64 bytes) = 0;
    // True only while the sound plays (not when paused, stopped or at the end).
    virtual bool isActive() const = 0;
    // Playback from the current position.
    virtual void play() = 0;
    // The position is kept.
    virtual void pause() = 0;
    virtual void stop() = 0;
    // Playback speed in percent, the pitch kept; at 100 the samples are heard exactly as decoded.
    virtual void setTempo(int percent) = 0;
};

// The sound output and tempo library used by the dictation player.
class ISoundLibrary
{
public:
    struct Problem
    {
        QString text;
        QString title;
    };

    virtual ~ISoundLibrary() = default;
    // Opens the default output device; false when sound cannot be used (the player is then not offered).
    virtual bool init() = 0;
    // A tempo library the player cannot work with; the program shows it and ends.
    virtual std::optional<Problem> tempoLibraryProblem() = 0;

    struct Opened
    {
        std::unique_ptr<ISoundStream> stream; // null when the file cannot be played
        QString refusal; // why a readable file is refused, for the user; empty for a file that is no dictation
    };
    // Opens an audio file (MP3 in practice) for playback, without starting it. The event loop runs while a
    // long file is scanned.
    virtual Opened openStream(const QString& file) = 0;
};

} // namespace tervio
