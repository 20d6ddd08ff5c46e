// Any bytes as an INI file: parsing never fails, and setting a value changes exactly that value.
#include "IniFile.h"

#include <cstdint>
#include <cstdlib>

using tervio::IniFile;

namespace {

// The value the reads see: first matching section, first matching key.
bool firstValue(const QList<IniFile::Section>& sections, const QString& section, const QString& key, QString* value)
{
    for (const IniFile::Section& s : sections) {
        if (s.name.compare(section.trimmed(), Qt::CaseInsensitive) != 0)
            continue;
        for (const IniFile::Entry& e : s.entries) {
            if (e.key.compare(key.trimmed(), Qt::CaseInsensitive) == 0) {
                *value = e.value;
                return true;
            }
        }
        return false;
    }
    return false;
}

void checkWrite(const QByteArray& content, const QList<IniFile::Section>& before, const QString& section,
                const QString& key, const QString& value)
{
    const std::optional<QByteArray> written = IniFile::withValue(content, section, key, value);
    if (!written)
        return; // refused names: nothing to check
    const QList<IniFile::Section> after = IniFile::parse(*written);
    QString now;
    if (!firstValue(after, section, key, &now) || now != value.trimmed())
        std::abort();
    for (const IniFile::Section& s : before) {
        for (const IniFile::Entry& e : s.entries) {
            if (s.name.compare(section.trimmed(), Qt::CaseInsensitive) == 0 &&
                e.key.compare(key.trimmed(), Qt::CaseInsensitive) == 0)
                continue;
            QString old;
            QString kept;
            const bool hadIt = firstValue(before, s.name, e.key, &old);
            if (hadIt != firstValue(after, s.name, e.key, &kept) || old != kept)
                std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray content(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QList<IniFile::Section> before = IniFile::parse(content);

    // A new or existing key of a fixed section, and an existing key taken from the file itself.
    checkWrite(content, before, QStringLiteral("Grabación"), QStringLiteral("Volumen"),
               QStringLiteral(" 7 = siete ; no comment "));
    if (!before.isEmpty()) {
        const IniFile::Section& first = before.first();
        const QString key = first.entries.isEmpty() ? QStringLiteral("nueva") : first.entries.last().key;
        checkWrite(content, before, first.name, key, first.name + u'=' + key);
    }
    return 0;
}
