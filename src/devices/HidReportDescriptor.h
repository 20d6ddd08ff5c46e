#pragma once

#include <QByteArray>
#include <QList>

namespace tervio {

// What the pedal code needs of a HID report descriptor: whether the device numbers its reports (then
// every input report starts with its report id) and which ids it declares. Malformed descriptors are
// read as far as their items go.
struct HidReportDescriptor
{
    bool numbered = false;
    QList<quint8> reportIds;

    static HidReportDescriptor Parse(const QByteArray& descriptor);
};

} // namespace tervio
