#include "HidReportDescriptor.h"

namespace tervio {

HidReportDescriptor HidReportDescriptor::Parse(const QByteArray& descriptor)
{
    constexpr quint8 LongItem = 0xFE;
    // Short items by their prefix with the size bits masked off.
    constexpr quint8 ReportIdItem = 0x84;  // global, tag 8
    constexpr quint8 UsagePageItem = 0x04; // global, tag 0
    constexpr quint8 UsageItem = 0x08;     // local, tag 0
    constexpr quint8 CollectionItem = 0xA0;
    constexpr quint8 EndCollectionItem = 0xC0;
    constexpr quint8 MainItemType = 0x00;
    HidReportDescriptor out;
    const auto* bytes = reinterpret_cast<const quint8*>(descriptor.constData());
    const qsizetype size = descriptor.size();
    qsizetype at = 0;
    quint32 usagePage = 0;
    quint32 firstUsage = 0; // the first usage since the last main item, page included
    bool haveUsage = false;
    int depth = 0;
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
        quint32 value = 0;
        for (int i = dataSize - 1; i >= 0; --i)
            value = value << 8 | bytes[at + 1 + i];
        const quint8 item = prefix & 0xFC;
        if (item == ReportIdItem && dataSize > 0) {
            out.numbered = true;
            const auto id = static_cast<quint8>(value);
            if (!out.reportIds.contains(id))
                out.reportIds.append(id);
        } else if (item == UsagePageItem) {
            usagePage = value & 0xFFFF;
        } else if (item == UsageItem && !haveUsage) {
            // A four-byte usage carries its own page.
            firstUsage = dataSize == 4 ? value : (usagePage << 16 | (value & 0xFFFF));
            haveUsage = true;
        } else if (item == CollectionItem) {
            if (depth == 0)
                out.collections.append(haveUsage ? firstUsage : usagePage << 16);
            ++depth;
        } else if (item == EndCollectionItem && depth > 0) {
            --depth;
        }
        if ((prefix & 0x0C) == MainItemType)
            haveUsage = false; // local items end with each main item
        at += 1 + dataSize;
    }
    return out;
}

} // namespace tervio
