/*
 * Turns the text of pedal INI sections into a PedalProfile and uses that profile to decode raw
 * reports. LookupPedalProfile reads and parses the file, settles the debug switch and passes the
 * parsed sections to ProfileFromSections, which picks the section by its ids. DecodePedalReport
 * touches no file: it needs only a profile and the data bytes. Nothing is kept between calls.
 */
#include "PedalProfile.h"

#include "IniFile.h"

#include <QFile>

namespace tervio {

namespace {

const QString Commands = QStringLiteral("comandos");

// Pads to four digits, so 0x5F3 becomes "05F3". ProfileFromSections compares this text exactly, so
// a section with "5F3" or "05f3" does not match.
QString Hex4(quint16 id)
{
    return QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0')).toUpper();
}

// The first section of that name and its first key of that name win, as every INI read here does.
QString ValueOf(const QList<IniFile::Section>& sections, const QString& section, const QString& key,
                const QString& defaultValue)
{
    for (const IniFile::Section& s : sections) {
        if (s.name.compare(section, Qt::CaseInsensitive) != 0)
            continue;
        for (const IniFile::Entry& entry : s.entries) {
            if (entry.key.compare(key, Qt::CaseInsensitive) == 0)
                return entry.value;
        }
        // The search ends at the first section of that name even when the key is not in it; a
        // later section with the same name is not consulted.
        return defaultValue;
    }
    return defaultValue;
}

std::optional<quint32> ParseHex(QStringView digits)
{
    if (digits.isEmpty())
        return std::nullopt;
    quint64 value = 0;
    for (const QChar c : digits) {
        const int digit = QStringLiteral("0123456789abcdef").indexOf(c.toLower());
        if (digit < 0)
            return std::nullopt;
        // The range check after each digit keeps value within 32 bits before the next
        // multiplication, so the 64-bit accumulator cannot wrap however long the text is.
        value = value * 16 + static_cast<quint64>(digit);
        if (value > 0xFFFFFFFFULL)
            return std::nullopt;
    }
    return static_cast<quint32>(value);
}

// A missing key reads as "0" and gives an empty mask, but a key present with no value leaves just
// "$" and throws. The "$" is added here, so the INI value must be bare hex digits. Only the low
// byte is kept: "104" gives 0x04.
quint8 Mask(const QList<IniFile::Section>& sections, const QString& section, const QString& key)
{
    const QString text = QLatin1Char('$') + ValueOf(sections, section, key, QStringLiteral("0"));
    const std::optional<quint32> value = ParseHex(QStringView(text).mid(1));
    if (!value)
        throw PedalError(QStringLiteral("'%1' is not a valid integer value").arg(text).toStdString());
    return static_cast<quint8>(*value & 0xFF);
}

QString Hex2(quint8 value)
{
    return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
}

} // namespace

// "$1F" and "0x1F" both give 31. Decimal text may carry a sign but must fit an int, while
// hexadecimal reaches 0xFFFFFFFF, which is why the result is 64 bits wide.
std::optional<qint64> ParseIniInteger(const QString& text)
{
    QStringView t(text);
    if (t.startsWith(u'$'))
        return ParseHex(t.mid(1));
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        return ParseHex(t.mid(2));
    bool ok = false;
    const int value = t.toInt(&ok, 10);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

std::optional<PedalProfile> LookupPedalProfile(const QString& iniPath, quint16 vendor, quint16 product, bool& debug,
                                               const std::function<void(const QString&)>& log)
{
    QByteArray content;
    QFile file(iniPath);
    if (file.open(QIODevice::ReadOnly))
        content = file.readAll();
    const QList<IniFile::Section> sections = IniFile::parse(content);
    debug = ParseIniInteger(ValueOf(sections, Commands, QStringLiteral("depurar"), QString())).value_or(0) != 0;
    IniFile ini(iniPath);
    // Done before any section is matched, so a file that cannot be written throws even when no
    // profile would be found. The sections used below are those parsed before this write.
    if (!ini.writeBool(Commands, QStringLiteral("depurar"), debug))
        throw PedalError(QStringLiteral("No se puede escribir en %1").arg(iniPath).toStdString());
    return ProfileFromSections(sections, vendor, product, debug, log);
}

std::optional<PedalProfile> ProfileFromSections(const QList<IniFile::Section>& sections, quint16 vendor,
                                                quint16 product, bool debug,
                                                const std::function<void(const QString&)>& log)
{
    const QString vendorText = Hex4(vendor);
    const QString productText = Hex4(product);
    QStringList seen;
    for (const IniFile::Section& section : sections) {
        if (seen.contains(section.name, Qt::CaseInsensitive))
            continue; // a repeated name reads as its first section, already tried
        seen << section.name;
        if (ValueOf(sections, section.name, QStringLiteral("vendor"), QString()) != vendorText)
            continue;
        if (ValueOf(sections, section.name, QStringLiteral("product"), QString()) != productText)
            continue;
        PedalProfile profile;
        profile.vendor = vendor;
        profile.product = product;
        profile.section = section.name;
        // A missing or unparsable "byte" selects data byte 0, and a larger number is cut to its
        // low eight bits.
        profile.byteIndex = static_cast<quint8>(
            ParseIniInteger(ValueOf(sections, section.name, QStringLiteral("byte"), QString())).value_or(0) & 0xFF);
        // Masks are read only once both ids have matched, so a bad mask in another model's section
        // does not throw.
        profile.play = Mask(sections, section.name, QStringLiteral("play"));
        profile.rec = Mask(sections, section.name, QStringLiteral("rec"));
        profile.rwd = Mask(sections, section.name, QStringLiteral("rwd"));
        profile.fwd = Mask(sections, section.name, QStringLiteral("fwd"));
        profile.stop = Mask(sections, section.name, QStringLiteral("stop"));
        if (debug && log) {
            log(QStringLiteral("play=") + Hex2(profile.play));
            log(QStringLiteral("rec=") + Hex2(profile.rec));
            log(QStringLiteral("rwd=") + Hex2(profile.rwd));
            log(QStringLiteral("fwd=") + Hex2(profile.fwd));
            log(QStringLiteral("stop=") + Hex2(profile.stop));
        }
        return profile;
    }
    return std::nullopt;
}

QList<PedalAction> DecodePedalReport(const PedalProfile& profile, const QByteArray& data, quint8* state)
{
    // A report too short for the profile gives no actions and leaves *state as it was.
    if (profile.byteIndex >= data.size())
        return {};
    const auto b = static_cast<quint8>(data.at(profile.byteIndex));
    if (state)
        *state = b;
    // Zero has to be handled first: (mask & 0) == 0 holds for every mask, so all five actions
    // would be returned.
    if (b == 0)
        return {PedalAction::Stop};
    QList<PedalAction> actions;
    // Each bit that is on in the report must also be in the mask. With play=02 and fwd=04, a byte
    // of 06 matches neither, but a mask of 06 matches 02, 04 and 06. A mask of 0 never matches
    // here, since b is not zero.
    const auto covers = [b](quint8 mask) { return (mask & b) == b; };
    if (covers(profile.stop))
        actions << PedalAction::Stop;
    if (covers(profile.play))
        actions << PedalAction::Play;
    if (covers(profile.rwd))
        actions << PedalAction::Rewind;
    if (covers(profile.fwd))
        actions << PedalAction::Forward;
    if (covers(profile.rec))
        actions << PedalAction::Record;
    return actions;
}

} // namespace tervio
