#pragma once

#include "HidrawReader.h"
#include "IHidDevices.h"

#include <QObject>

#include <map>
#include <memory>

namespace tervio {

// For tests of the whole program on a machine without HID devices (builds with test hooks only): devices
// described by TERVIO_TEST_HID, "<input FIFO>|<output file>|<vvvv>:<pppp>|<collection hex>" separated by
// ';'. Each one's reports are read from its FIFO by the real hidraw reader (a writer in packet mode gives
// one report per write); its output reports are appended to the output file, one line of hex bytes each
// (the report id first). A writer that closes its end pulls the device out.
class StandInHidDevices final : public QObject, public IHidDevices
{
public:
    // Null when the variable is unset or names no device.
    static std::unique_ptr<StandInHidDevices> FromEnvironment();
    ~StandInHidDevices() override;

    void start(ChangeHandler onChange, DataHandler onData) override;
    void stop() override;
    std::optional<HidDeviceInfo> checkOut() override;
    bool startReading(const QString& id, QString* error) override;
    bool writeReport(const QString& id, quint8 reportId, const QByteArray& data, QString* error) override;
    void checkIn(const QString& id) override;
    bool isPresent(const QString& id) const override;
    QList<HidDeviceInfo> devices() const override;

private:
    struct Device
    {
        HidDeviceInfo info;
        QString output;
        bool taken = false;
        bool present = true;
        std::unique_ptr<HidrawReader> reader;
    };
    Device* find(const QString& id);

    std::map<QString, Device> m_devices; // by id, the input FIFO's path
    ChangeHandler m_onChange;
    DataHandler m_onData;
};

} // namespace tervio
