#include "EventSoundPlayer.h"

#include "WavFile.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMediaDevices>
#include <QTimer>

namespace tervio {

namespace {

QAudioFormat::SampleFormat sampleFormatFor(int bits)
{
    switch (bits) {
    case 8:
        return QAudioFormat::UInt8;
    case 16:
        return QAudioFormat::Int16;
    case 32:
        return QAudioFormat::Int32;
    default:
        return QAudioFormat::Unknown;
    }
}

} // namespace

IEventSoundPlayer::Result EventSoundPlayer::playWavImage(const QByteArray& image)
{
    const std::optional<WavInfo> info = ReadWavInfo(image);
    if (!info || info->formatTag != 1 || info->channels < 1 || info->channels > 8 || info->sampleRate < 1000 ||
        info->sampleRate > 384000 || sampleFormatFor(info->bitsPerSample) == QAudioFormat::Unknown)
        return Result::BadImage;

    QAudioFormat format;
    format.setSampleRate(info->sampleRate);
    format.setChannelCount(info->channels);
    format.setSampleFormat(sampleFormatFor(info->bitsPerSample));
    const int frameBytes = format.bytesPerFrame();
    QByteArray pcm = image.mid(info->dataOffset, info->dataSize - info->dataSize % frameBytes);
    if (pcm.isEmpty())
        return Result::Played;

    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull())
        return Result::NoOutput;

    QBuffer source(&pcm);
    source.open(QIODevice::ReadOnly);
    QAudioSink sink(device, format);
    sink.start(&source); // pull mode
    if (sink.error() != QAudio::NoError || sink.state() == QAudio::StoppedState)
        return Result::NoOutput;

    const qint64 lengthUs = format.durationForBytes(static_cast<qint32>(pcm.size()));
    const qint64 limitMs = lengthUs / 1000 + m_marginMs;
    QElapsedTimer clock;
    clock.start();
    // Qt reads ahead of what is heard: the data is used up (Idle) before the sound ends, so the played
    // time decides, with the bound above for a server that stops answering.
    const auto ended = [&] {
        if (sink.state() == QAudio::StoppedState)
            return true;
        return sink.state() == QAudio::IdleState && sink.processedUSecs() >= lengthUs;
    };
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (ended() || clock.elapsed() > limitMs)
            loop.quit();
    });
    QObject::connect(&sink, &QAudioSink::stateChanged, &loop, [&] {
        if (ended())
            loop.quit();
    });
    tick.start();
    if (!ended())
        loop.exec();
    const bool failed = sink.error() == QAudio::OpenError || sink.error() == QAudio::FatalError;
    sink.stop();
    return failed ? Result::NoOutput : Result::Played;
}

} // namespace tervio
