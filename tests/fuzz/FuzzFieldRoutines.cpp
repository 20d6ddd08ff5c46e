// Any text cut by any short separator: the fields always join back to the text.
#include "FieldRoutines.h"

#include <cstdint>
#include <cstdlib>

using namespace tervio;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // First byte: separator length 0..3, taken from the start of the rest.
    const qsizetype sepLength = data[0] % 4;
    const QString all = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    const QString separator = all.left(sepLength);
    const QString text = all.mid(separator.size());

    const QStringList fields = SplitFields(text, separator);
    const int count = FieldCount(text, separator);
    if (count < 1 || count != fields.size())
        std::abort();
    if (!separator.isEmpty() && fields.join(separator) != text)
        std::abort();
    // A few fields from each end keep every input cheap while covering the edges.
    for (int n = -1; n <= count; n = (n == 8 && count > 20) ? count - 8 : n + 1) {
        const QString field = FieldAt(text, separator, n);
        if (field != ((n >= 0 && n < count) ? fields.at(n) : QString()))
            std::abort();
    }
    const int occurrences = CountOccurrences(separator, text);
    if (separator.size() == 1) {
        if (occurrences != count - 1)
            std::abort();
        for (int k = 1; k <= occurrences + 1; k = (k == 8 && occurrences > 20) ? occurrences - 8 : k + 1) {
            const int at = NthOccurrence(text, separator, k);
            if (k <= occurrences ? (at < 1 || text.at(at - 1) != separator.at(0)) : at != 0)
                std::abort();
        }
    }
    (void)NthOccurrence(text, separator, static_cast<int>(size));
    return 0;
}
