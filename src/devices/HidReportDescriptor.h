#pragma once

#include <QByteArray>
#include <QList>

namespace tervio {

// What the device code needs of a HID report descriptor: whether the device numbers its reports (then
// every input report starts with its report id), which ids it declares, and the usages of its top-level
// collections (a dictation microphone's buttons sit in a collection of a vendor usage page, its keyboard
// in another). Malformed descriptors are read as far as their items go.
struct HidReportDescriptor
{
    bool numbered = false;
    QList<quint8> reportIds;
    QList<quint32> collections; // usage page << 16 | usage, of each top-level collection in order

    static HidReportDescriptor Parse(const QByteArray& descriptor);
};

} // namespace tervio
