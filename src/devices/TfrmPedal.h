#pragma once

#include "MicrophoneControl.h"
#include "PedalControl.h"
#include "PedalLearning.h"

#include <QWidget>

#include <memory>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

namespace tervio {

// "Pedal...": the HID devices seen (ids, name, read or not, which pedal or microphone profile, a device
// that cannot be opened with the fix), every report live (its bytes, the bits that changed, the actions
// taken), and "Aprender", which asks for each pedal in turn and writes a new section of pedales.ini for
// the device.
class TfrmPedal : public QWidget
{
    Q_OBJECT

public:
    explicit TfrmPedal(PedalControl& pedal, MicrophoneControl* microphones = nullptr, QWidget* parent = nullptr);
    ~TfrmPedal() override;

    // Lists the devices again (after every scan).
    void RefreshDevices();
    void btnAprenderClick();
    // One report of a device, from the pedal's observer.
    void ShowReport(const QString& id, const QByteArray& report, const QList<PedalAction>& actions);
    // One report of a microphone, with what its buttons did.
    void ShowMicrophoneReport(const QString& id, const QByteArray& report, const QStringList& done);

    QTreeWidget* lstDevices = nullptr;
    QPlainTextEdit* memReports = nullptr;
    QLabel* lblInstruction = nullptr;
    QPushButton* btnAprender = nullptr;
    QPushButton* btnOmitir = nullptr;

private:
    void finishLearning();
    void appendReport(const QString& id, const QByteArray& report, const QStringList& done);

    PedalControl& m_pedal;
    MicrophoneControl* m_microphones;
    QMap<QString, QByteArray> m_lastReport;
    std::unique_ptr<PedalLearning> m_learning;
    HidDeviceInfo m_learned;
};

} // namespace tervio
