// Any bytes as the dictation a download brings to the player: the decoder either refuses it with a reason or
// gives a length in whole frames, and reading it (as heard at 100 % and stretched at 75 %, from the start and
// from a seek) never crashes, hangs or hands over more sound at 100 % than the length it announced.
#include "Mp3TempoSource.h"

#include <QBuffer>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

qint64 ReadAll(tervio::Mp3TempoSource& source, std::vector<char>& buffer)
{
    qint64 total = 0;
    // Far more reads than any honest input of this size needs: a source that never ends is a fault.
    for (int reads = 0; !source.atEnd(); ++reads) {
        if (reads > 100000)
            std::abort();
        const qint64 got = source.read(buffer.data(), qint64(buffer.size()));
        if (got < 0 || got % (2 * source.channels()) != 0)
            std::abort();
        if (got == 0 && !source.atEnd())
            std::abort();
        total += got;
    }
    return total;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto input = std::make_unique<QBuffer>();
    input->setData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    input->open(QIODevice::ReadOnly);
    QString error;
    const std::unique_ptr<tervio::Mp3TempoSource> source = tervio::Mp3TempoSource::open(std::move(input), &error);
    if (!source) {
        if (error.isEmpty())
            std::abort();
        return 0;
    }
    const qint64 length = source->lengthBytes();
    if (length <= 0 || length % (2 * source->channels()) != 0 || source->sampleRate() <= 0)
        std::abort();
    std::vector<char> buffer(4096);
    if (!source->seek(0) || ReadAll(*source, buffer) > length)
        std::abort();
    if (source->seek(length / 2) && ReadAll(*source, buffer) > length - length / 2 + 2 * source->channels())
        std::abort();
    source->setTempo(75);
    if (source->seek(length / 3))
        ReadAll(*source, buffer);
    return 0;
}
