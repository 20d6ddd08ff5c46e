#pragma once

#include <QString>

#include <optional>

namespace tervio {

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
};

} // namespace tervio
