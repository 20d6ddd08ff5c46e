/*
 * Keeps the recorder's on/off options in an ini file. read and write both take the key from keyOf
 * and share one section name, so a value written by one is found by the other.
 */
#include "RecorderOptions.h"

#include "SystemRoutines.h"
#include "TLog.h"

namespace tervio {

namespace {
const QString Section = QStringLiteral("recorder");
}

QString RecorderOptions::defaultPath()
{
    return ProgramFolder() + QStringLiteral("Recorder.ini");
}

RecorderOptions::RecorderOptions(QString iniPath) : m_ini(std::move(iniPath)) {}

QString RecorderOptions::keyOf(Option option)
{
    switch (option) {
    case Option::Events:
        return QStringLiteral("events");
    case Option::Unified:
        return QStringLiteral("unified");
    case Option::Autosave:
        return QStringLiteral("autosave");
    }
    // Reached only by a value outside the enum; a new option needs a case above, or it gets an
    // empty key.
    return {};
}

bool RecorderOptions::defaultOf(Option option)
{
    return option == Option::Events;
}

bool RecorderOptions::read(Option option) const
{
    // The default goes in as a number because the stored value is read as one.
    const int fallback = defaultOf(option) ? 1 : 0;
    return m_ini.readInteger(Section, keyOf(option), fallback) != 0;
}

bool RecorderOptions::write(Option option, bool on)
{
    if (m_ini.writeString(Section, keyOf(option), on ? QStringLiteral("1") : QStringLiteral("0")))
        return true;
    AppLog().Write(QStringLiteral("No se pudo guardar la opción %1 en %2").arg(keyOf(option), m_ini.path()));
    return false;
}

} // namespace tervio
