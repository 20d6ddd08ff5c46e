#pragma once

#include <QString>

namespace tervio {

class IEventSoundPlayer;

// The recorder's event sounds: WAV images embedded as resources (":/resources/<name>").
namespace EventSounds {

inline constexpr const char* Grabar = "GRABAR";
inline constexpr const char* DetGrabar = "DETGRABAR";
inline constexpr const char* Ping = "PING";
inline constexpr const char* Pong = "PONG";

enum class Wait
{
    UntilHeard, // returns once the sound has played to its end
    No,         // returns once it is under way; it plays on while the caller goes on
};

// Plays the sound resource `name`. A missing or unreadable resource shows an error box captioned with the
// name ("Could not find this Resource", "Could not load this Resource", "Resource bad.") and the caller's
// action goes on. No player (no sound output) plays nothing.
void Play(IEventSoundPlayer* player, const QString& name, Wait wait = Wait::UntilHeard);

} // namespace EventSounds
} // namespace tervio
