#pragma once

#include "IniFile.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>

namespace tervio {

// The actions a pedal report decodes into, in the numbering of the pedal profiles.
enum class PedalAction
{
    Stop = 0,
    Play = 1,
    Record = 2,
    Rewind = 3,
    Forward = 4,
};

// What pedales.ini says of one pedal model: which data byte of its reports carries the pedals, and
// which bits mean which pedal.
struct PedalProfile
{
    quint16 vendor = 0;
    quint16 product = 0;
    quint8 byteIndex = 0; // among the data bytes, the report id not counted
    quint8 play = 0;
    quint8 rec = 0;
    quint8 rwd = 0;
    quint8 fwd = 0;
    quint8 stop = 0;
    QString section; // the pedales.ini section it came from
};

// A failure the user is told of, with its text as shown.
class PedalError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// How a device scan reads pedales.ini for one device: the debug switch of [comandos] read into `debug`
// and written back (PedalError "No se puede escribir en <path>" when it cannot be), then the first section
// whose vendor and product are the ids as four upper-case hex digits. A mask that is not hexadecimal
// gives PedalError "'$<text>' is not a valid integer value". With the debug switch on, the five masks
// go to `log`.
std::optional<PedalProfile> LookupPedalProfile(const QString& iniPath, quint16 vendor, quint16 product, bool& debug,
                                               const std::function<void(const QString&)>& log);

// The same on the file's parsed sections, `debug` being the switch as read: nothing is written.
std::optional<PedalProfile> ProfileFromSections(const QList<IniFile::Section>& sections, quint16 vendor,
                                                quint16 product, bool debug,
                                                const std::function<void(const QString&)>& log);

// An INI integer: decimal, or hexadecimal after "$" or "0x"; nullopt when it is neither.
std::optional<qint64> ParseIniInteger(const QString& text);

// The actions of one report, in the order they are dispatched; none for a report without the profile's
// byte. `state` receives the byte read.
QList<PedalAction> DecodePedalReport(const PedalProfile& profile, const QByteArray& data, quint8* state = nullptr);

} // namespace tervio
