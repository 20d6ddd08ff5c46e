/*
 * Turns the sections of an ini file into microphone profiles, and uses a profile to read a
 * device's reports and build its output reports. Loading parses the file, collects the user's
 * actions, then builds one profile for each usable section; a device is matched against that list
 * in order. A report is first reduced to button bits, and those are compared with the bits of the
 * report before to get presses and releases. Nothing is remembered here between calls, so the
 * caller keeps the previous bits.
 */
#include "MicrophoneProfile.h"

#include "PedalProfile.h"

#include <QFile>
#include <QMap>

namespace tervio {

namespace {

const QString Commands = QStringLiteral("comandos");
const QString Actions = QStringLiteral("acciones");

struct ActionWord
{
    MicAction action;
    const char* word;
};
// Read in both directions, so an action and its word stay in step. An action without a row would
// give an empty word and could not be named in the ini.
constexpr ActionWord ActionWords[] = {
    {MicAction::None, "ninguna"},
    {MicAction::Record, "grabar"},
    {MicAction::Play, "reproducir"},
    {MicAction::Stop, "parar"},
    {MicAction::PlayStop, "reproducir_parar"},
    {MicAction::PlayWhileHeld, "reproducir_mantenido"},
    {MicAction::Rewind, "retroceder"},
    {MicAction::Forward, "avanzar"},
    {MicAction::EndDictation, "fin"},
};

// What a button does when neither its profile nor [acciones] says: the transport buttons do what their
// names say; the free ones (insert, instruction, F1-F4, ...) nothing.
MicAction DefaultAction(const QString& button)
{
    // Works because transport buttons are named with the action words themselves: "grabar" gives
    // Record, while "f1" is no action word and gives None.
    return MicActionFromWord(button).value_or(MicAction::None);
}

// Hexadecimal with or without a 0x or $ prefix; nullopt when empty, malformed or above max. With
// max 0xFFFF, "$1F" gives 31 and "1FFFF" is refused.
std::optional<quint32> ParseHexValue(const QString& text, quint32 max)
{
    QString t = text.trimmed();
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        t = t.mid(2);
    else if (t.startsWith(u'$'))
        t = t.mid(1);
    // Eight hex digits fill 32 bits exactly, so a longer text is refused before the conversion.
    if (t.isEmpty() || t.size() > 8)
        return std::nullopt;
    bool ok = false;
    const uint value = t.toUInt(&ok, 16);
    if (!ok || value > max)
        return std::nullopt;
    return static_cast<quint32>(value);
}

// The keys of a section, the first of each name only.
QList<IniFile::Entry> FirstEntries(const IniFile::Section& section)
{
    // Names are compared without case and file order is kept. The first entry wins even when its
    // value turns out to be unreadable; a later duplicate does not replace it.
    QList<IniFile::Entry> out;
    QStringList seen;
    for (const IniFile::Entry& entry : section.entries) {
        if (seen.contains(entry.key, Qt::CaseInsensitive))
            continue;
        seen << entry.key;
        out << entry;
    }
    return out;
}

// A missing key and a key with an empty value both come back as an empty string, so callers cannot
// tell them apart.
QString Value(const QList<IniFile::Entry>& entries, const QString& key)
{
    for (const IniFile::Entry& entry : entries) {
        if (entry.key.compare(key, Qt::CaseInsensitive) == 0)
            return entry.value;
    }
    return {};
}

std::optional<MicrophoneProfile> ReadProfile(const QString& name, const QList<IniFile::Entry>& entries,
                                             const QMap<QString, MicAction>& userActions, QStringList& problems)
{
    const auto problem = [&](const QString& key, const QString& value) {
        problems << QStringLiteral("[%1] %2=%3: valor no válido").arg(name, key, value);
    };
    MicrophoneProfile p;
    p.section = name;
    const QString vendor = Value(entries, QStringLiteral("vendor"));
    const QString product = Value(entries, QStringLiteral("product"));
    const std::optional<quint32> v = ParseHexValue(vendor, 0xFFFF);
    const std::optional<quint32> pr = ParseHexValue(product, 0xFFFF);
    if (!v || !pr) {
        // One problem is reported at most: the product when the vendor was readable, otherwise the
        // vendor. With both empty the section is passed over silently.
        if (!vendor.isEmpty() || !product.isEmpty())
            problem(v ? QStringLiteral("product") : QStringLiteral("vendor"), v ? product : vendor);
        return std::nullopt; // a section without ids is no model (a comment block, a user's own section)
    }
    p.vendor = static_cast<quint16>(*v);
    p.product = static_cast<quint16>(*pr);

    // Keys are taken in file order, and an empty value keeps the field's default. A key that is
    // none of the reserved names below is taken as a button.
    for (const IniFile::Entry& entry : entries) {
        const QString key = entry.key.toLower();
        const QString& value = entry.value;
        if (key == QLatin1String("vendor") || key == QLatin1String("product") || value.isEmpty())
            continue;
        if (key == QLatin1String("pagina") || key == QLatin1String("uso")) {
            const std::optional<quint32> n = ParseHexValue(value, 0xFFFF);
            if (!n)
                problem(entry.key, value);
            else if (key == QLatin1String("pagina"))
                p.usagePage = static_cast<quint16>(*n);
            else
                p.usage = static_cast<quint16>(*n);
        } else if (key == QLatin1String("evento")) {
            const std::optional<quint32> n = ParseHexValue(value, 0xFF);
            if (n)
                p.eventCode = static_cast<quint8>(*n);
            else
                problem(entry.key, value);
        } else if (key == QLatin1String("byte")) {
            const std::optional<qint64> n = ParseIniInteger(value);
            if (n && *n >= 0 && *n < 64)
                p.byteIndex = static_cast<int>(*n);
            else
                problem(entry.key, value);
        } else if (key == QLatin1String("bytes")) {
            // The limit of 4 keeps the button bits within the quint32 that holds them and the
            // masks.
            const std::optional<qint64> n = ParseIniInteger(value);
            if (n && *n >= 1 && *n <= 4)
                p.width = static_cast<int>(*n);
            else
                problem(entry.key, value);
        } else if (key == QLatin1String("led")) {
            if (value.compare(QLatin1String("speechmike"), Qt::CaseInsensitive) == 0)
                p.led = MicLed::SpeechMike;
            else if (value.compare(QLatin1String("powermic"), Qt::CaseInsensitive) == 0)
                p.led = MicLed::PowerMic;
            else if (value.compare(QLatin1String("ninguno"), Qt::CaseInsensitive) != 0)
                problem(entry.key, value);
        } else if (key == QLatin1String("modo")) {
            // An unreadable value counts as 0 here and is not added to the problems.
            p.switchesMode = ParseIniInteger(value).value_or(0) != 0;
        } else {
            // A button: its bits, then what it does on this model (optional).
            const QString maskText = value.section(u',', 0, 0);
            // Everything after the first comma is the action: "0x0100, retroceder" gives mask
            // 0x100 and Rewind, and "0x0100" alone falls back to the default for the button's
            // name.
            const QString actionText = value.section(u',', 1).trimmed();
            const std::optional<quint32> mask = ParseHexValue(maskText, 0xFFFFFFFF);
            std::optional<MicAction> action =
                actionText.isEmpty() ? std::optional<MicAction>(DefaultAction(key)) : MicActionFromWord(actionText);
            // A zero mask is refused because MicrophoneChanges would see such a button as down in
            // each report.
            if (!mask || *mask == 0 || !action) {
                problem(entry.key, value);
                continue;
            }
            // Both sides use lower-case names, so the lookup ignores the ini's case. The user's
            // choice replaces the model's own action, but only for a button whose entry was
            // readable.
            if (userActions.contains(key))
                action = userActions.value(key);
            p.buttons << MicButton{key, *mask, *action};
        }
    }
    // Bits beyond the report's button bytes can never be set.
    const quint32 reachable = p.width >= 4 ? 0xFFFFFFFFu : (1u << (8 * p.width)) - 1;
    // Done after the loop because "bytes" may come after the buttons in the section. With a width
    // of 1 reachable is 0xFF, so a mask of 0x100 is dropped and reported as "100". A width of 4 is
    // handled apart since shifting a 32-bit value by 32 is undefined.
    p.buttons.removeIf([&](const MicButton& b) {
        if ((b.mask & ~reachable) == 0)
            return false;
        problem(b.name, QStringLiteral("%1").arg(b.mask, 0, 16));
        return true;
    });
    if (p.buttons.isEmpty()) {
        problems << QStringLiteral("[%1]: ningún botón").arg(name);
        return std::nullopt;
    }
    return p;
}

} // namespace

QString MicActionWord(MicAction action)
{
    for (const ActionWord& w : ActionWords) {
        if (w.action == action)
            return QString::fromLatin1(w.word);
    }
    return {};
}

std::optional<MicAction> MicActionFromWord(const QString& word)
{
    const QString w = word.trimmed();
    for (const ActionWord& a : ActionWords) {
        if (w.compare(QLatin1String(a.word), Qt::CaseInsensitive) == 0)
            return a.action;
    }
    return std::nullopt;
}

bool MicrophoneProfile::matches(const HidDeviceInfo& device) const
{
    if (device.vendor != vendor || device.product != product)
        return false;
    // These test whether the optionals are set, not whether they are zero: a page or usage given
    // as 0 still has to match.
    if (!usagePage && !usage)
        return true;
    // The usage page is in the upper 16 bits and the usage in the lower: 0x000C0001 is page 0x0C,
    // usage 1. When both are set, one and the same collection must carry them.
    for (const quint32 collection : device.collections) {
        if ((!usagePage || collection >> 16 == *usagePage) && (!usage || (collection & 0xFFFF) == *usage))
            return true;
    }
    return false;
}

MicrophoneProfiles ReadMicrophoneProfiles(const QList<IniFile::Section>& sections)
{
    MicrophoneProfiles out;
    QMap<QString, MicAction> userActions;
    bool commandsSeen = false;
    bool actionsSeen = false;
    // A pass of its own, before any model is read, so that the user's actions apply even when
    // their section stands after the models.
    for (const IniFile::Section& section : sections) {
        if (section.name.compare(Commands, Qt::CaseInsensitive) == 0 && !commandsSeen) {
            commandsSeen = true;
            out.debug = ParseIniInteger(Value(FirstEntries(section), QStringLiteral("depurar"))).value_or(0) != 0;
        } else if (section.name.compare(Actions, Qt::CaseInsensitive) == 0 && !actionsSeen) {
            actionsSeen = true;
            for (const IniFile::Entry& entry : FirstEntries(section)) {
                // An empty value sets no override and leaves the button to each model's own
                // action.
                if (entry.value.isEmpty())
                    continue;
                const std::optional<MicAction> action = MicActionFromWord(entry.value);
                if (action)
                    userActions.insert(entry.key.toLower(), *action);
                else
                    out.problems << QStringLiteral("[%1] %2=%3: acción desconocida").arg(section.name, entry.key, entry.value);
            }
        }
    }
    QStringList seen;
    for (const IniFile::Section& section : sections) {
        if (seen.contains(section.name, Qt::CaseInsensitive))
            continue; // a repeated name reads as its first section
        seen << section.name;
        if (section.name.compare(Commands, Qt::CaseInsensitive) == 0 ||
            section.name.compare(Actions, Qt::CaseInsensitive) == 0)
            continue;
        if (std::optional<MicrophoneProfile> p = ReadProfile(section.name, FirstEntries(section), userActions, out.problems))
            out.profiles << *p;
    }
    return out;
}

// A file that cannot be opened gives an empty result with debug off and no problem recorded.
MicrophoneProfiles LoadMicrophoneProfiles(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A profile file is a few kilobytes; anything past a megabyte is not one.
    return ReadMicrophoneProfiles(IniFile::parse(file.read(1 << 20)));
}

std::optional<MicrophoneProfile> FindMicrophoneProfile(const MicrophoneProfiles& profiles, const HidDeviceInfo& device)
{
    // File order decides, so a section narrowed by page or usage has to stand before a general one
    // with the same ids to be chosen.
    for (const MicrophoneProfile& p : profiles.profiles) {
        if (p.matches(device))
            return p;
    }
    return std::nullopt;
}

std::optional<quint32> MicrophoneButtons(const MicrophoneProfile& profile, const QByteArray& data)
{
    // Must come before the reads below, since data.at() does no recovery from an index out of
    // range.
    if (data.size() < profile.reportLength() || data.isEmpty())
        return std::nullopt;
    if (profile.eventCode && static_cast<quint8>(data.at(0)) != *profile.eventCode)
        return std::nullopt;
    // Goes from the last byte to the first because the lowest byte comes first: with a width of 2,
    // bytes 00 01 give 0x01, then 0x0100.
    quint32 bits = 0;
    for (int i = profile.width - 1; i >= 0; --i)
        bits = bits << 8 | static_cast<quint8>(data.at(profile.byteIndex + i));
    return bits;
}

QList<MicButtonChange> MicrophoneChanges(const MicrophoneProfile& profile, quint32 before, quint32 now)
{
    QList<MicButtonChange> out;
    // A mask of several bits is down only when all of them are set: with mask 0x03, going from
    // 0x01 to 0x03 is a press. One report can yield several changes, listed in profile order.
    for (const MicButton& button : profile.buttons) {
        const bool was = (before & button.mask) == button.mask;
        const bool is = (now & button.mask) == button.mask;
        if (was != is)
            out << MicButtonChange{button, is};
    }
    return out;
}

QByteArray MicrophoneLedReport(MicLed led, RecorderLight light)
{
    switch (led) {
    case MicLed::SpeechMike: {
        // Command 02 and eight data bytes; byte 5 holds the record LED, green in bits 0-1 and red in
        // bits 2-3, each off (0), slow blink (1), fast blink (2) or on (3). Red on while recording, red
        // blinking slowly while a recorder waits (the record stand-by of these devices).
        QByteArray report(9, '\0');
        report[0] = '\x02';
        // Only the red bits are used: 0x0C is 3 in bits 2-3 (on), 0x04 is 1 there (slow blink).
        // Index 6 is data byte 5 after the command byte.
        report[6] = light == RecorderLight::Recording ? '\x0C' : light == RecorderLight::Ready ? '\x04' : '\x00';
        return report;
    }
    case MicLed::PowerMic:
        return QByteArray(1, light == RecorderLight::Recording ? '\x01' : light == RecorderLight::Ready ? '\x02' : '\x00');
    case MicLed::None:
        break;
    }
    // An empty array means there is no LED report for this model.
    return {};
}

QByteArray SpeechMikeModeQuery()
{
    // The command byte and eight zero data bytes; SpeechMikeModeReply recognizes the answer by the
    // same command byte.
    QByteArray report(9, '\0');
    report[0] = '\x8D';
    return report;
}

QByteArray SpeechMikeHidMode()
{
    QByteArray report(9, '\0');
    report[0] = '\x0D'; // data byte 7 (report byte 8): 0, the HID event mode
    return report;
}

std::optional<int> SpeechMikeModeReply(const QByteArray& data)
{
    // The cast matters: where char is signed, the raw byte 0x8D would be negative and never equal
    // 0x8D.
    if (data.size() < 9 || static_cast<quint8>(data.at(0)) != 0x8D)
        return std::nullopt;
    // Data byte 7, after the command byte: a reply ending in 01 gives 1, keyboard mode.
    return static_cast<quint8>(data.at(8));
}

} // namespace tervio
