// Any bytes as pedales.ini (after four bytes of vendor and product ids and one of a report): a profile or
// the mask error, never a crash; a profile decodes any report into known actions.
#include "PedalProfile.h"

#include <cstdint>
#include <cstdlib>

using namespace tervio;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5)
        return 0;
    const auto vendor = static_cast<quint16>(data[0] << 8 | data[1]);
    const auto product = static_cast<quint16>(data[2] << 8 | data[3]);
    const QByteArray report(reinterpret_cast<const char*>(data + 4), 1);
    const QByteArray content(reinterpret_cast<const char*>(data + 5), static_cast<qsizetype>(size - 5));
    const QList<IniFile::Section> sections = IniFile::parse(content);
    try {
        int lines = 0;
        const std::optional<PedalProfile> profile =
            ProfileFromSections(sections, vendor, product, true, [&lines](const QString&) { ++lines; });
        if (profile) {
            if (lines != 5 || profile->vendor != vendor || profile->product != product)
                std::abort();
            QByteArray padded(profile->byteIndex, '\0');
            padded += report;
            for (const PedalAction action : DecodePedalReport(*profile, padded)) {
                if (static_cast<int>(action) < 0 || static_cast<int>(action) > 4)
                    std::abort();
            }
            if (!DecodePedalReport(*profile, padded.left(profile->byteIndex)).isEmpty())
                std::abort();
        }
    } catch (const PedalError&) { // a mask that is not hexadecimal: the user is told
    }
    for (const IniFile::Section& section : sections) {
        for (const IniFile::Entry& entry : section.entries)
            (void)ParseIniInteger(entry.value);
    }
    return 0;
}
