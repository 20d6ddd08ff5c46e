// Any bytes as a download request's reply: the stored-dictation test on its first bytes, and the MP3
// decoder into the recording format never crash; when the decoder says it made a WAV, that WAV is a
// complete 11025 Hz mono 16-bit file holding exactly the samples it reports.
#include "Mp3Decoder.h"
#include "StudyList.h"
#include "WavFile.h"

#include <QBuffer>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    (void)tervio::StudyList::IsStoredDictation(input.left(3));
    (void)tervio::ReadWavInfo(input);

    QBuffer in(&input);
    in.open(QIODevice::ReadOnly);
    QByteArray output;
    QBuffer out(&output);
    out.open(QIODevice::WriteOnly);
    const tervio::Mp3DecodeResult result = tervio::DecodeMp3ToDictationWav(in, out);
    if (!result.ok) {
        if (result.error.isEmpty())
            std::abort();
        return 0;
    }
    const auto info = tervio::ReadWavInfo(output);
    if (!info || info->formatTag != 1 || info->channels != 1 || info->sampleRate != 11025 ||
        info->bitsPerSample != 16 || info->dataOffset != 44 || info->dataSize != result.samples * 2 ||
        output.size() != 44 + info->dataSize)
        std::abort();
    return 0;
}
