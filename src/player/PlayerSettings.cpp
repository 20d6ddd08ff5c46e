/*
 * Reads and writes one user's player choices in an ini file. Nothing is cached: each call opens
 * the file anew, and values are checked both when read and before they are written.
 */
#include "PlayerSettings.h"

#include "IniFile.h"
#include "SystemRoutines.h"

namespace tervio {

namespace {

const QString SpeedKey = QStringLiteral("Velocidad");
const QString ReplayKey = QStringLiteral("RepetirMs");

bool ValidSpeed(int percent)
{
    // 105 fails for its step, so it reads as 100 and is not rounded.
    return percent >= PlayerSettings::MinSpeed && percent <= PlayerSettings::MaxSpeed &&
           percent % PlayerSettings::SpeedStep == 0;
}

} // namespace

PlayerSettings::PlayerSettings(QString iniFile, QString user)
    : m_file(std::move(iniFile)), m_section(user.isEmpty() ? QStringLiteral("usuario") : std::move(user))
{
}

QString PlayerSettings::DefaultFile()
{
    return ProgramFolder() + QStringLiteral("reproductor.ini");
}

int PlayerSettings::speed() const
{
    const int value = IniFile(m_file).readInteger(m_section, SpeedKey, NormalSpeed);
    return ValidSpeed(value) ? value : NormalSpeed;
}

int PlayerSettings::replayMs() const
{
    const int value = IniFile(m_file).readInteger(m_section, ReplayKey, StandardReplay);
    return value >= 0 && value <= MaxReplayMs ? value : StandardReplay;
}

bool PlayerSettings::setSpeed(int percent)
{
    return ValidSpeed(percent) && IniFile(m_file).writeInteger(m_section, SpeedKey, percent);
}

bool PlayerSettings::setReplayMs(int ms)
{
    // StandardReplay is -1, below the range, so it is let through by name.
    if (ms != StandardReplay && (ms < 0 || ms > MaxReplayMs))
        return false;
    return IniFile(m_file).writeInteger(m_section, ReplayKey, ms);
}

} // namespace tervio
