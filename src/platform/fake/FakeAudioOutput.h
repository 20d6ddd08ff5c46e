#pragma once

#include "IAudioOutput.h"

#include <QFile>
#include <QtEndian>

namespace tervio {

// A playback device without sound hardware: the test moves the sound on with advance(); the end of the
// file closes it as the real device does. Reads the length from a plain 44-byte WAV header.
class FakeAudioOutput final : public IAudioOutput
{
public:
    QString playError; // non-empty: play() fails with it
    QString lastFile;
    qint64 startedAtMs = -1; // the position sound began from at the last play()
    int plays = 0;

    void setEvents(Events events) override { m_events = std::move(events); }

    bool play(const QString& file, QString* error) override
    {
        ++plays;
        stop();
        QFile in(file);
        if (!playError.isEmpty() || !in.open(QIODevice::ReadOnly)) {
            if (error)
                *error = playError.isEmpty() ? in.errorString() : playError;
            return false;
        }
        const QByteArray h = in.read(44);
        const qint64 rate = h.size() == 44 ? qFromLittleEndian<quint32>(h.constData() + 28) : 0;
        const qint64 data =
            qMin<qint64>(h.size() == 44 ? qFromLittleEndian<quint32>(h.constData() + 40) : 0, in.size() - 44);
        m_lengthMs = rate > 0 ? data * 1000 / rate : 0;
        m_positionMs = 0;
        m_paused = false;
        m_active = true;
        lastFile = file;
        if (m_events.activate)
            m_events.activate();
        startedAtMs = m_positionMs;
        return true;
    }
    bool isActive() const override { return m_active; }
    bool isPaused() const override { return m_paused; }
    void setPaused(bool paused) override
    {
        if (!m_active || paused == m_paused)
            return;
        m_paused = paused;
        if (paused && m_events.pause)
            m_events.pause();
        if (!paused && m_events.resume)
            m_events.resume();
    }
    qint64 positionMs() const override { return m_positionMs; }
    void setPositionMs(qint64 ms) override
    {
        if (m_active)
            m_positionMs = qBound<qint64>(0, ms, m_lengthMs);
    }
    qint64 positionBytes() const override { return m_positionMs * 22050 / 1000 / 2 * 2; }
    qint64 lengthMs() const override { return m_active ? m_lengthMs : 0; }
    void stop() override
    {
        if (!m_active)
            return;
        m_active = false;
        m_paused = false;
        m_positionMs = 0;
        if (m_events.deactivate)
            m_events.deactivate();
    }

    // `ms` of sound heard: level events every 100 ms; the end of the file closes the device.
    void advance(qint64 ms)
    {
        while (ms > 0 && m_active && !m_paused) {
            const qint64 step = qMin<qint64>(ms, 100);
            m_positionMs = qMin(m_positionMs + step, m_lengthMs);
            ms -= step;
            if (m_events.level)
                m_events.level(1000);
            if (m_positionMs >= m_lengthMs)
                stop();
        }
    }

private:
    Events m_events;
    qint64 m_lengthMs = 0;
    qint64 m_positionMs = 0;
    bool m_active = false;
    bool m_paused = false;
};

} // namespace tervio
