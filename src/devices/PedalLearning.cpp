/*
 * Learns an unknown pedal's layout from its raw reports, one step at a time: first the report sent
 * at rest, then the bits of play, rewind and forward. Each report is fed to report(), which
 * returns true when it moves to the next step, and the instruction then changes with it. The
 * results come out as a section name and keys for the ini.
 */
#include "PedalLearning.h"

#include <QRegularExpression>

namespace tervio {

namespace {

// The width is a minimum, padded with zeros: 0xAB at width 4 gives "00AB", and at width 1 "AB".
QString Hex(quint32 value, int width)
{
    return QStringLiteral("%1").arg(value, width, 16, QLatin1Char('0')).toUpper();
}

} // namespace

QString PedalLearning::instruction() const
{
    switch (m_step) {
    case Step::Release:
        return QStringLiteral("Pise cualquier pedal y suéltelo.");
    case Step::Play:
        return QStringLiteral("Pise el pedal de reproducir y suéltelo.");
    case Step::Rewind:
        return QStringLiteral("Pise el pedal de retroceder y suéltelo.");
    case Step::Forward:
        return QStringLiteral("Pise el pedal de avanzar y suéltelo.");
    case Step::Done:
        break;
    }
    return QStringLiteral("Listo.");
}

bool PedalLearning::report(const QByteArray& data)
{
    if (m_step == Step::Done)
        return false;
    if (m_step == Step::Release) {
        // A press and its release: the report that ends it is what the device sends with nothing down.
        if (m_first.isNull() || data == m_first) {
            // A null m_first means that no report has come yet, so a null report is stored as
            // empty but not null. With reports 01, 01, 00, the repeat is ignored and 00 becomes
            // the rest state.
            m_first = data.isNull() ? QByteArray("") : data;
            return false;
        }
        m_released = data;
        m_step = Step::Play;
        return true;
    }
    if (data == m_released) {
        m_waitingForRelease = false;
        return false;
    }
    // Until the rest report comes back, a pedal still held cannot answer the next step as well.
    if (m_waitingForRelease || data.size() != m_released.size())
        return false;
    int at = m_byte.value_or(-1);
    if (at < 0) {
        for (int i = 0; i < data.size(); ++i) {
            if (data.at(i) != m_released.at(i)) {
                at = i;
                break;
            }
        }
    }
    if (at < 0)
        return false;
    // Keeps the bits that are set now and were clear at rest: rest 80 and pressed 82 give 02. A
    // byte that only loses bits gives 0 and is ignored.
    const auto on = static_cast<quint8>(static_cast<quint8>(data.at(at)) & ~static_cast<quint8>(m_released.at(at)));
    if (on == 0)
        return false;
    // Fixed by the first accepted press; later steps look at this byte alone.
    m_byte = at;
    m_waitingForRelease = true;
    if (m_step == Step::Play) {
        m_play = on;
        m_step = Step::Rewind;
    } else if (m_step == Step::Rewind) {
        m_rwd = on;
        m_step = Step::Forward;
    } else {
        m_fwd = on;
        m_step = Step::Done;
    }
    return true;
}

void PedalLearning::skip()
{
    // Release cannot be skipped, as the later steps compare against the rest report. A skipped
    // pedal's mask stays as it was.
    switch (m_step) {
    case Step::Play:
        m_step = Step::Rewind;
        break;
    case Step::Rewind:
        m_step = Step::Forward;
        break;
    case Step::Forward:
        m_step = Step::Done;
        break;
    default:
        break;
    }
}

QString PedalLearning::sectionName(const QString& deviceName, quint16 vendor, quint16 product) const
{
    QString name = deviceName.simplified();
    // These characters have a meaning in ini syntax and would break the section header.
    name.remove(QRegularExpression(QStringLiteral("[\\[\\]=;]")));
    if (name.isEmpty())
        name = QStringLiteral("Pedal");
    return name + QLatin1Char(' ') + Hex(vendor, 4) + QLatin1Char(':') + Hex(product, 4);
}

QList<QPair<QString, QString>> PedalLearning::keys(quint16 vendor, quint16 product) const
{
    return {{QStringLiteral("vendor"), Hex(vendor, 4)},
            {QStringLiteral("product"), Hex(product, 4)},
            {QStringLiteral("byte"), QString::number(m_byte.value_or(0))},
            {QStringLiteral("play"), Hex(m_play, 1)},
            {QStringLiteral("rwd"), Hex(m_rwd, 1)},
            {QStringLiteral("fwd"), Hex(m_fwd, 1)}};
}

} // namespace tervio
