#pragma once

#include "IHidDevices.h"

namespace tervio {

// Devices that are no pedal: the pedal's device scan (which takes every device once) offers each of them
// here, and hands over the reports of the ones taken.
class IHidDeviceUser
{
public:
    virtual ~IHidDeviceUser() = default;
    // A scan begins: every device held so far is given back (and noticed when it is gone).
    virtual void beginScan() = 0;
    // True when the device is taken (read, or known and unreadable).
    virtual bool claim(const HidDeviceInfo& device) = 0;
    // A report of a device; false when it is not one of these.
    virtual bool report(const QString& id, quint8 reportId, const QByteArray& data) = 0;
};

} // namespace tervio
