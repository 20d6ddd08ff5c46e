/*
 * Simulates a recorder synchronously: events are raised inside the calls that cause them, on the
 * caller's thread. A start opens the file and sets m_active, which record(), pause(), stop() and
 * fail() check before doing anything. Sound passed to record() goes straight to the file while
 * m_bytes tallies it, and stop() needs that tally for the final header.
 */
#pragma once

#include "IAudioInput.h"

#include <QByteArray>
#include <QFile>
#include <QtEndian>
#include <cstring>

namespace tervio {

// A recording device without sound hardware: start() writes a WAV header, record() adds sound as the
// real device would, stop() completes the header.
class FakeAudioInput final : public IAudioInput
{
public:
    static constexpr int BytesPerSecond = 22050; // 11025 Hz, mono, 16 bit

    // What start() answers: empty = it starts; otherwise it fails with this text.
    QString startError;
    QString lastFile;
    // Counts failed attempts too, whereas stops counts only calls that closed an open recording.
    int starts = 0;
    int stops = 0;

    void setEvents(Events events) override { m_events = std::move(events); }

    bool start(const QString& file, QString* error) override
    {
        ++starts;
        // Completes a take still running, so its deactivate is raised even if this start then
        // fails.
        stop();
        if (!startError.isEmpty()) {
            if (error)
                *error = startError;
            return false;
        }
        m_file.setFileName(file);
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            if (error)
                *error = m_file.errorString();
            return false;
        }
        // Reserves the 44 header bytes with a data size of 0; stop() overwrites them in place once
        // the size is known.
        m_file.write(Header(0));
        m_bytes = 0;
        m_active = true;
        lastFile = file;
        if (m_events.activate)
            m_events.activate();
        return true;
    }
    bool isActive() const override { return m_active; }
    void stop() override
    {
        if (!m_active)
            return;
        ++stops;
        m_file.seek(0);
        m_file.write(Header(static_cast<quint32>(m_bytes)));
        m_file.close();
        // Cleared before deactivate is raised, so a handler sees an inactive device and a closed
        // file, and may call start() again.
        m_active = false;
        m_paused = false;
        if (m_events.deactivate)
            m_events.deactivate();
    }
    void pause() override { m_paused = m_active; }
    void resume() override { m_paused = false; }
    bool isPaused() const override { return m_paused; }

    // `ms` of sound whose samples all hold `value`.
    void record(qint64 ms, qint16 value = 1000)
    {
        if (!m_active || m_paused)
            return;
        // Two bytes per sample, hence 2000: 100 ms gives 100 * 22050 / 2000 = 1102 samples,
        // rounded down, or 2204 bytes.
        const qint64 samples = ms * BytesPerSecond / 2000;
        QByteArray pcm(samples * 2, Qt::Uninitialized);
        for (qint64 i = 0; i < samples; ++i)
            qToLittleEndian<qint16>(value, pcm.data() + 2 * i);
        m_file.write(pcm);
        m_bytes += pcm.size();
        if (m_events.level)
            m_events.level(value < 0 ? -value : value);
    }
    // The device stops by itself, as when the sound server goes away.
    void fail(const QString& error)
    {
        if (!m_active)
            return;
        if (m_events.failed)
            m_events.failed(error);
        stop();
    }

    static QByteArray Header(quint32 dataSize)
    {
        QByteArray h(44, '\0');
        std::memcpy(h.data(), "RIFF", 4);
        // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, so 2204 data bytes give
        // 2240.
        qToLittleEndian<quint32>(36 + dataSize, h.data() + 4);
        std::memcpy(h.data() + 8, "WAVEfmt ", 8);
        qToLittleEndian<quint32>(16, h.data() + 16);
        qToLittleEndian<quint16>(1, h.data() + 20);
        qToLittleEndian<quint16>(1, h.data() + 22);
        qToLittleEndian<quint32>(11025, h.data() + 24);
        qToLittleEndian<quint32>(BytesPerSecond, h.data() + 28);
        qToLittleEndian<quint16>(2, h.data() + 32);
        qToLittleEndian<quint16>(16, h.data() + 34);
        std::memcpy(h.data() + 36, "data", 4);
        qToLittleEndian<quint32>(dataSize, h.data() + 40);
        return h;
    }

private:
    Events m_events;
    QFile m_file;
    qint64 m_bytes = 0;
    bool m_active = false;
    bool m_paused = false;
};

} // namespace tervio
