#pragma once

#include <QString>

namespace tervio {

// The player's choices of one user, kept in "reproductor.ini" of the program's folder, one section per user:
// Velocidad (percent, 50 to 200 in steps of 10) and RepetirMs (what a resume replays, in milliseconds; absent
// or out of range: the standard 10,000 bytes). Odd values read as the defaults.
class PlayerSettings
{
public:
    static constexpr int NormalSpeed = 100;
    static constexpr int MinSpeed = 50;
    static constexpr int MaxSpeed = 200;
    static constexpr int SpeedStep = 10;
    static constexpr int StandardReplay = -1; // the 10,000 bytes
    static constexpr int MaxReplayMs = 10000;

    PlayerSettings(QString iniFile, QString user);

    int speed() const;
    int replayMs() const;
    // False when the file could not be written (the choice then holds until the player closes).
    bool setSpeed(int percent);
    bool setReplayMs(int ms);

    static QString DefaultFile();

private:
    QString m_file;
    QString m_section;
};

} // namespace tervio
