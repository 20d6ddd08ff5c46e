// Any bytes as a WAV file whose length the splice checks read: WaveDurationMs answers a length that is
// never negative, or throws its error; it never crashes, hangs or reads past the file.
#include "WaveDuration.h"

#include <QFile>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // One scratch file per fuzzing process, removed when it ends.
    static const struct Scratch
    {
        QString path = QStringLiteral("/tmp/fuzz_wave_duration.%1.wav").arg(::getpid());
        ~Scratch() { QFile::remove(path); }
    } scratch;
    const QString& path = scratch.path;
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    try {
        if (tervio::WaveDurationMs(path) < 0)
            std::abort();
    } catch (const std::runtime_error&) {
        // A clear error is the right answer to a broken file.
    }
    return 0;
}
