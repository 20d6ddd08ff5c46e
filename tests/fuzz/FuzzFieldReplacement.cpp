// Property lines from the web server as the editor fills a document with them: every value decodes without
// a NUL, a value without "%" comes out as it went in, and every line gives one "[name]" search text.
#include "FieldReplacement.h"

#include <cstdint>
#include <cstdlib>

using namespace tervio;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QStringList lines = text.split(QLatin1Char('\n'));
    const QList<FieldReplacement::Replacement> replacements = FieldReplacement::Replacements(lines);
    if (replacements.size() != lines.size())
        std::abort();
    for (const FieldReplacement::Replacement& r : replacements) {
        if (!r.searchText.startsWith(QLatin1Char('[')) || !r.searchText.endsWith(QLatin1Char(']')))
            std::abort();
        const QString decoded = FieldReplacement::DecodeValue(r.value);
        if (decoded.contains(QChar(u'\0')))
            std::abort();
        if (!r.value.contains(QLatin1Char('%'))) {
            QString plain = r.value;
            plain.remove(QChar(u'\0'));
            if (decoded != plain)
                std::abort();
        }
    }
    const QStringList missing = FieldReplacement::MissingPlaceholders(lines, lines);
    if (missing.size() > lines.size())
        std::abort();
    return 0;
}
