#pragma once

#include "IniFile.h"

#include <QString>

namespace tervio {

// The recorder's three user options in "Recorder.ini" beside the program, section "recorder":
// events (default on), unified (off), autosave (off). Values are written "1"/"0" and read as whole
// numbers, non-zero being on; a missing key or one that is no number gives the default.
class RecorderOptions
{
public:
    enum class Option { Events, Unified, Autosave };

    static QString defaultPath(); // ProgramFolder() + "Recorder.ini"

    explicit RecorderOptions(QString iniPath = defaultPath());

    bool read(Option option) const;
    // Writes the state at once; false (and a log line) when the file cannot be written.
    bool write(Option option, bool on);

    static QString keyOf(Option option);
    static bool defaultOf(Option option);

private:
    IniFile m_ini;
};

} // namespace tervio
