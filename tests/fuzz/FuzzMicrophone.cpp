// Any bytes as microfonos.ini (after one byte of report length and the report itself): profiles or named
// problems, never a crash; every profile reads the report (or calls it no button report) within its
// bytes, and a report repeated changes nothing the second time.
#include "MicrophoneProfile.h"

#include <cstdint>
#include <cstdlib>

using namespace tervio;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t length = std::min<size_t>(data[0] % 64, size - 1);
    const QByteArray report(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(length));
    const QByteArray content(reinterpret_cast<const char*>(data + 1 + length), static_cast<qsizetype>(size - 1 - length));
    const MicrophoneProfiles profiles = ReadMicrophoneProfiles(IniFile::parse(content));
    for (const MicrophoneProfile& profile : profiles.profiles) {
        if (profile.buttons.isEmpty() || profile.width < 1 || profile.width > 4 || profile.byteIndex < 0)
            std::abort();
        const std::optional<quint32> bits = MicrophoneButtons(profile, report);
        if (bits && report.size() < profile.reportLength())
            std::abort();
        if (!bits)
            continue;
        if (profile.width < 4 && *bits >> (8 * profile.width) != 0)
            std::abort();
        const QList<MicButtonChange> changes = MicrophoneChanges(profile, 0, *bits);
        if (changes.size() > profile.buttons.size())
            std::abort();
        for (const MicButtonChange& change : changes) {
            if (!change.pressed || MicActionWord(change.button.action).isEmpty())
                std::abort();
        }
        if (!MicrophoneChanges(profile, *bits, *bits).isEmpty())
            std::abort(); // the same report again acts on nothing
        (void)MicrophoneLedReport(profile.led, RecorderLight::Recording);
    }
    (void)SpeechMikeModeReply(report);
    return 0;
}
