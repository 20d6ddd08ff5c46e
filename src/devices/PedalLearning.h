#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace tervio {

// Learns a pedal from its reports: any pedal pressed and released first (the report that ends it is the
// released state), then each pedal pressed in turn (play, rewind, forward). A press is a report that
// differs from the released one; the byte where it differs and the bits that came on make the profile.
class PedalLearning
{
public:
    enum class Step
    {
        Release,
        Play,
        Rewind,
        Forward,
        Done,
    };

    Step step() const { return m_step; }
    // What the user is asked to do now.
    QString instruction() const;
    // One report of the device; true when it moved the learning on.
    bool report(const QByteArray& data);
    // Leaves the current pedal out (a pedal the model does not have).
    void skip();

    // The pedales.ini section for the device once done: its name and its keys in order.
    QString sectionName(const QString& deviceName, quint16 vendor, quint16 product) const;
    QList<QPair<QString, QString>> keys(quint16 vendor, quint16 product) const;

private:
    Step m_step = Step::Release;
    QByteArray m_first; // the first report seen: a pedal pressed
    QByteArray m_released;
    std::optional<int> m_byte;
    quint8 m_play = 0;
    quint8 m_rwd = 0;
    quint8 m_fwd = 0;
    bool m_waitingForRelease = false;
};

} // namespace tervio
