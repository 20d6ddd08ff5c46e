#include "HidReportDescriptor.h"

namespace tervio {

HidReportDescriptor HidReportDescriptor::Parse(const QByteArray& descriptor)
{
    constexpr quint8 LongItem = 0xFE;
    constexpr quint8 ReportIdItem = 0x84; // global item, tag 8, size bits masked off
    HidReportDescriptor out;
    const auto* bytes = reinterpret_cast<const quint8*>(descriptor.constData());
    const qsizetype size = descriptor.size();
    qsizetype at = 0;
    while (at < size) {
        const quint8 prefix = bytes[at];
        if (prefix == LongItem) {
            if (at + 1 >= size)
                break;
            at += 3 + bytes[at + 1]; // prefix, data size, long tag, data
            continue;
        }
        static constexpr int DataSizes[4] = {0, 1, 2, 4};
        const int dataSize = DataSizes[prefix & 0x03];
        if (at + 1 + dataSize > size)
            break;
        if ((prefix & 0xFC) == ReportIdItem && dataSize > 0) {
            out.numbered = true;
            const quint8 id = bytes[at + 1];
            if (!out.reportIds.contains(id))
                out.reportIds.append(id);
        }
        at += 1 + dataSize;
    }
    return out;
}

} // namespace tervio
